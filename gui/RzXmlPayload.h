#pragma once

#include <QByteArray>
#include <QDomDocument>

// XML from outside (a drop from any program, a skin file) parsed with the
// checks every reader needs: more than kRzXmlPayloadMaxBytes, a document
// type declaration (which could expand entities) or text that does not
// parse all give an empty document and false.
constexpr int kRzXmlPayloadMaxBytes = 1024 * 1024;

bool rzParseXmlPayload(const QByteArray &bytes, bool namespaceProcessing, QDomDocument &document);
