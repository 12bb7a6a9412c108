#pragma once

#include <QString>

class QIODevice;

// The compiled-in style sheet of the whole program.
extern const char *const kRzStyleSheetPath;

// The device's remaining bytes read as Latin-1 text up to the first NUL
// byte (all of them when there is none).
QString readStyleSheet(QIODevice *device);

// Opens the file read-only and, when it opens, makes its text (as
// readStyleSheet gives it) the application's style sheet. Answers whether
// the file opened; nothing changes otherwise. Main thread only.
bool applyStyleSheetFile(const QString &fileName);
