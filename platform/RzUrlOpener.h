#pragma once

#include <QUrl>

// The one way the program opens a file or a link: the desktop's handler for
// "file", "http" and "https" URLs. Every other scheme (and an empty or
// invalid URL) is refused with a log line naming the scheme only; nothing is
// ever run through a shell or as a process. Main thread only.

using RzUrlOpenFunction = bool (*)(const QUrl &url);

// Whether the URL may be opened at all.
bool isOpenableUrl(const QUrl &url);

// Opens an openable URL through the installed function (by default the
// desktop's handler) and answers its result; a refused URL answers false
// and reaches no function.
bool openUrl(const QUrl &url);

// Installs the function that opens accepted URLs (null restores the
// desktop's handler) and answers the one installed before.
RzUrlOpenFunction setUrlOpenFunction(RzUrlOpenFunction function);
