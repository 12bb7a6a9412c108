#pragma once

#include <QImage>
#include <QString>

struct RzSkinAsset;

// Draws the skin's images with QPainter, the same pixels on every run (no
// randomness, one font). Needs a QGuiApplication (offscreen is enough).

// The font family every caption is drawn in.
extern const char *const kRzSkinArtFont;

// True when kRzSkinArtFont is what the font database really gives; the
// captions would change otherwise. On false, reason says what was found.
bool skinArtFontAvailable(QString *reason);

// The image of one table row, in the row's size and format.
QImage drawSkinAsset(const RzSkinAsset &asset);

// Writes every row of the table under root (root + "/images/..."), making
// folders as needed. False, with reason, when a file cannot be written or
// the font is missing.
bool writeSkinArtwork(const QString &root, QString *reason);
