#pragma once

// Free functions shared by every layer: the monotonic clocks, the short
// blocking sleep, warning boxes, program and data folders, text eliding and a
// few path, file and byte helpers.

#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// Clocks. Both count from an arbitrary fixed point (CLOCK_MONOTONIC) and never
// follow changes of the wall clock. Safe on every thread, the audio thread
// included: no allocation, no lock.
double nowNanoseconds();  // audio thread
qint64 nowMilliseconds(); // audio thread

// Truncation toward zero that stays defined for NaN (0) and for values beyond
// the 64-bit range (the nearest limit).
qint64 truncToInt64(double value); // audio thread

// Blocks the calling thread for ms milliseconds, measured against an absolute
// monotonic deadline so that interrupted sleeps resume for the remainder.
void sleepMilliseconds(int ms);

// Message boxes. Every modal box of the program is shown through one
// replaceable function, so tests (and headless runs) can answer boxes without
// blocking.
struct RzMessageBoxRequest
{
    QMessageBox::Icon icon;
    QWidget *parent;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};
using RzMessageBoxFunction = int (*)(const RzMessageBoxRequest &request);

// The modal box a request shows. Its texts are plain text, never markup: a
// text may carry words a peer sent.
std::unique_ptr<QMessageBox> makeMessageBox(const RzMessageBoxRequest &request);

// Installs the function that shows boxes (null restores the real modal box)
// and returns the one installed before. Main thread only.
RzMessageBoxFunction setMessageBoxFunction(RzMessageBoxFunction function);

// Shows a warning box and returns the pressed button; a negative result comes
// back as QMessageBox::Cancel.
int warningBox(QWidget *parent, const QString &title, const QString &text,
               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// The same box; its result is returned unchanged.
int warningMessage(QWidget *parent, const QString &title, const QString &text,
                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// An information box; its result is returned unchanged.
int informationMessage(QWidget *parent, const QString &title, const QString &text,
                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A critical box; its result is returned unchanged.
int criticalMessage(QWidget *parent, const QString &title, const QString &text,
                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A question box with up to three button codes (QMessageBox::StandardButton
// values, optionally combined with QMessageBox::Default or QMessageBox::Escape);
// a negative button2 means no third button.
int questionBox(QWidget *parent, const QString &title, const QString &text, int button0, int button1,
                int button2 = 0);

// Folders.
QString bundleContentsPath(); // the program's own folder
QString bundlePath();         // the same folder
QString bundleResourcesPath();
QString bundleParentDir();
QString applicationParentDir();
QString resourcesDir();
QString dataLocation();      // writable data folder, created when missing
QString documentsLocation(); // writable documents folder
QString presetsFolder();
QString plugInsFolder();
QString applicationSupportFolder();
QString resourcePath(const QString &name);
bool ensureDirectory(const QString &path);
bool removeDirectoryTree(const QString &path);

qint64 cpuCount();

// Opening files and web pages with the desktop's default application. Paths
// (beginning with "/") open as local files; other texts must be URLs of the
// file, http or https scheme. Never runs a shell. Returns whether the request
// was handed on.
bool openWithSystem(const QString &path);
// Shows the folder that holds the path in the desktop's file manager.
bool revealInFinder(const QString &path);

// Texts.
// Shortens text longer than maxLength by replacing its middle with "...";
// a maxLength of 7 or less leaves the text whole.
QString elideMiddle(const QString &text, qint64 maxLength);
// As elideMiddle, but shortens for any maxLength above 3.
QString elideMiddleCompact(const QString &text, qint64 maxLength);
QString normalisePath(const QString &path);
// Tidies the last component of a path for use as a file name. It keeps the
// folder part as given: not a guard against paths from outside.
QString sanitiseFileName(const QString &path);

// Adds the widget's offsets up its parent chain, counting positions within
// scroll areas positively and all others negatively.
QPoint offsetToScrollArea(QWidget *widget, const QPoint &point);

// A pop-up menu at the mouse pointer, through RzMenuRunner; returns the
// chosen index or -1.
qint64 popupStringMenu(const QStringList &strings, QWidget *parent);

// Appends one line (optionally time-stamped) to a file in the support folder.
void appendToLogFile(const QString &text, bool withTimestamp, const QString &fileName);

// In-place byte swaps of 32-bit quantities held in longs and of 16-bit values.
// The upper half of a 64-bit long is cleared.
void swapLongBytes(long *value);
void swapLongPair(long *values);
void swapShortBytes(quint16 *value);
