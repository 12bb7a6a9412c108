#pragma once

// Text that came from a peer (a studio name, a studio key, a text message) is
// made safe for a log line here: cut to 200 characters, with every control
// character (C0, DEL, C1, and the Unicode line and paragraph separators) and
// the backslash escaped, so a peer can neither flood the log nor forge lines.

#include <QString>

class RzPeerText
{
public:
    static const int MaxLength = 200;

    // The first 200 characters (followed by "..." when cut), escaped:
    // "\\" for a backslash, "\n", "\r", "\t", and "\xNN" or "\uNNNN" otherwise.
    static QString forLog(const QString &text);
};
