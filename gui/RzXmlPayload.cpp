#include "gui/RzXmlPayload.h"

#include <QXmlStreamReader>

namespace {
// Whether the bytes declare a document type anywhere before the root element.
bool hasDocumentType(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return true;
        if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::Invalid)
            break;
    }
    // A declaration the reader could not tokenise is refused as well.
    return bytes.contains("<!DOCTYPE") || bytes.contains("<!doctype") || bytes.contains("<!ENTITY");
}
} // namespace

bool rzParseXmlPayload(const QByteArray &bytes, bool namespaceProcessing, QDomDocument &document)
{
    document = QDomDocument();
    if (bytes.size() > kRzXmlPayloadMaxBytes || hasDocumentType(bytes))
        return false;
    QDomDocument parsed;
    if (!parsed.setContent(bytes, namespaceProcessing))
        return false;
    document = parsed;
    return true;
}
