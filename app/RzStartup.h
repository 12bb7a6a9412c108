#pragma once

#include "platform/RzInstanceLock.h"

#include <QString>

class RzGenericPlugView;
class RzObject;
class RzSingleApplication;

// What the program's run may vary: the organisation domain (a configuration
// value), where the single-instance lock lives and how the main window is
// made. Tests replace the window maker and the lock file.
struct RzStartupOptions
{
    QString organisationDomain = QStringLiteral("orbelline.example");
    QString lockPath = RzInstanceLock::defaultPath();
    // Null: the performer's window.
    RzGenericPlugView *(*createWindow)(RzObject *parent) = nullptr;
};

// The whole run of the program after resource registration. Exit codes:
// 0 when another copy runs (nothing is started), 1 when no audio driver
// could be opened, -1 when no main window could be made, otherwise the
// event loop's result (0 after the main window was closed, also through
// SIGTERM, SIGHUP or SIGINT).
int runApplication(int &argc, char **argv, const RzStartupOptions &options = RzStartupOptions());

// The one stderr line of a copy started while another runs: that the
// program is already running, and whether its window was brought forward.
QString secondCopyText(bool raised);

// Gradient-frame defaults, the compiled-in style sheet, the program's folder
// as the current folder. Always true.
bool initApplicationLook(RzSingleApplication *application);

// Adds contentsPath + "/plugins" to Qt's library search path when that folder
// exists; returns whether it did.
bool addPluginFolder(const QString &contentsPath);
