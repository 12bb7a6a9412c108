#pragma once

#include <QString>

class QPixmap;

// The handle image of a fader through the pixmap cache: with transparent,
// a half-opaque copy cached under "transparent_" followed by the file name.
void loadFaderHandle(const QString &fileName, bool transparent, QPixmap &handle);
