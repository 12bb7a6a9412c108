#pragma once

#include <QString>

class QWidget;

// Small desktop services of the program. Main thread only.

// Brings the program to the front when it is not the active application:
// raises and activates its active or first visible window. Answers whether
// a window was brought forward.
bool activateApplication();

// Shows the folder that holds the file, through the URL opener.
bool revealInFileManager(const QString &path);

// The about box: "Duolane Rozivozod", "1.3.0", "64 Bit" and the legal
// notice of the setting "app/legalNotice" (empty unless set), shown through
// the program's box function. The setting is shown as plain text.
extern const char *const kRzLegalNoticeSetting;
QString aboutText();
void showAboutBox(QWidget *parent = nullptr);

// The critical box "Error" with the text; always true.
bool showErrorAlert(const QString &text);

// Path helpers, on the text alone (nothing is read from the disk).
QString homeFolder();
// The path without its last component: "/a/b.tar.gz" -> "/a", "/" -> "/",
// "name" and "" -> "".
QString parentFolder(const QString &path);
// The last component's extension: "/a/b.tar.gz" -> "gz"; none -> "".
QString fileExtension(const QString &path);
// The last component without its extension: "/a/b.tar.gz" -> "b.tar".
QString fileBaseName(const QString &path);

// Writes "Message : <text>" to the system log.
void logMessage(const QString &text);
// Writes the calling thread to the system log.
void logCurrentThread();
// The line logCurrentThread writes.
QString currentThreadDescription();
