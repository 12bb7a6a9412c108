/*
 * Implements free functions on top of Qt and the POSIX monotonic clock, most of them independent
 * of each other. Two groups share state: sleeping goes through an atomically replaceable clock,
 * and the message boxes funnel through showBox() into one replaceable function pointer, whose
 * default shows nothing on the offscreen platform. The folder functions build on one another, from
 * a base location down to a sub-folder, and several create the folder they return. The byte swaps
 * work in place on the caller's memory.
 */
#include "foundation/RzUtilities.h"

#include "foundation/RzMenuRunner.h"
#include "foundation/RzSleepClock.h"

#include <QGuiApplication>

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

// ---------------------------------------------------------------- clocks

double nowNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A double holds whole nanoseconds exactly up to 2^53, about 104 days on this clock; beyond
    // that the result is rounded to steps of 2 ns or more.
    return double(ts.tv_sec) * 1000000000.0 + double(ts.tv_nsec);
}

qint64 nowMilliseconds()
{
    return qint64(nowNanoseconds() * 0.000001);
}

qint64 truncToInt64(double value)
{
    // NaN is the one value that differs from itself; casting it to an integer would be undefined.
    if (!(value == value))
        return 0;
    // Lies just inside the 64-bit limit of about 9.223e18, so the cast at the end is defined for
    // whatever reaches it. Values from here on saturate: 9.21e18 already gives the maximum.
    constexpr double kLimit = 9.2e18;
    if (value >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (value <= -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(value));
}

namespace {

void monotonicNow(timespec *time)
{
    clock_gettime(CLOCK_MONOTONIC, time);
}

bool monotonicWaitUntil(const timespec &deadline)
{
    // clock_nanosleep() returns its error number instead of setting errno. Only EINTR yields false
    // and asks for another wait; other errors count as done, which keeps the loop in
    // sleepMilliseconds() from spinning on a deadline that can never be met.
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != EINTR;
}

const RzSleepClock kMonotonicSleepClock{&monotonicNow, &monotonicWaitUntil};
// Null stands for the monotonic clock above. An installed clock is held by pointer only, so it
// must outlive every sleep that may still use it.
std::atomic<const RzSleepClock *> g_sleepClock{nullptr};

} // namespace

// Returns the pointer installed before, null for the built-in clock, so a caller can put it back
// afterwards.
const RzSleepClock *setSleepClock(const RzSleepClock *clock)
{
    return g_sleepClock.exchange(clock);
}

void sleepMilliseconds(int ms)
{
    if (ms <= 0)
        return;
    // Loaded once, so the deadline and the waits for it use the same clock even when another one
    // is installed during the sleep.
    const RzSleepClock *installed = g_sleepClock.load();
    const RzSleepClock &clock = installed != nullptr ? *installed : kMonotonicSleepClock;
    timespec deadline;
    clock.now(&deadline);
    // Seconds and nanoseconds are added apart and then normalised, because tv_nsec must stay below
    // 1000000000. Example: 1500 ms after 10 s 700000000 ns gives 11 s 1200000000 ns, carried to 12
    // s 200000000 ns. Two parts below one second each need at most one carry.
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (!clock.waitUntil(deadline)) {
    }
}

// ---------------------------------------------------------------- boxes

std::unique_ptr<QMessageBox> makeMessageBox(const RzMessageBoxRequest &r)
{
    auto box = std::make_unique<QMessageBox>(r.icon, r.title, r.text, r.buttons, r.parent);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(r.defaultButton);
    return box;
}

namespace {

int showModalBox(const RzMessageBoxRequest &r)
{
    // On the offscreen platform nobody can see or answer a box: waiting for a
    // click would hang the program, so the box answers with its default.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // Without a default the answer is Ok when the box offers it and Cancel otherwise, even
        // when Cancel is not among the buttons: a Yes/No box without a default answers Cancel.
        if (r.defaultButton != QMessageBox::NoButton)
            return int(r.defaultButton);
        return r.buttons.testFlag(QMessageBox::Ok) ? int(QMessageBox::Ok) : int(QMessageBox::Cancel);
    }
    const std::unique_ptr<QMessageBox> box = makeMessageBox(r);
    if (box->exec() == -1)
        return int(QMessageBox::Cancel);
    return int(box->standardButton(box->clickedButton()));
}

RzMessageBoxFunction g_messageBox = showModalBox;

int showBox(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return g_messageBox({icon, parent, title, text, buttons, defaultButton});
}

} // namespace

RzMessageBoxFunction setMessageBoxFunction(RzMessageBoxFunction function)
{
    RzMessageBoxFunction previous = g_messageBox;
    g_messageBox = function ? function : showModalBox;
    return previous;
}

int warningBox(QWidget *parent, const QString &title, const QString &text,
               QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    const int result = showBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
    return result < 0 ? int(QMessageBox::Cancel) : result;
}

int warningMessage(QWidget *parent, const QString &title, const QString &text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

int informationMessage(QWidget *parent, const QString &title, const QString &text,
                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

int criticalMessage(QWidget *parent, const QString &title, const QString &text,
                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

int questionBox(QWidget *parent, const QString &title, const QString &text, int button0, int button1,
                int button2)
{
    // Zero and negative codes are skipped in the loop, so a box may end up with fewer than three
    // buttons.
    if (button2 < 0)
        button2 = 0;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    for (int code : {button0, button1, button2}) {
        if (code <= 0)
            continue;
        // The mask strips the flag bits and leaves the plain button. Example: Yes with Default is
        // 0x4000 | 0x100 = 0x4100, which is added as 0x4000 and remembered as the default. When
        // several codes carry Default, the last one wins.
        const auto button = QMessageBox::StandardButton(code & QMessageBox::ButtonMask);
        buttons |= button;
        if (code & QMessageBox::Default)
            defaultButton = button;
    }
    return showBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

// ---------------------------------------------------------------- folders

namespace {

// Turns /opt/app into /opt. A path without a slash gives an empty text, and so does a folder
// directly below the root, such as /app.
QString cutBeforeLastSlash(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Creates the folder together with its missing parents. The path is returned even when that fails,
// so a caller that depends on the folder still has to handle errors when using it.
QString madeWhenMissing(const QString &path)
{
    if (!path.isEmpty() && !QDir(path).exists())
        QDir().mkpath(path);
    return path;
}

} // namespace

// The program is installed as one self-contained folder (the executable with
// its plugins, documentation and resources beside it), which plays the part
// of an application bundle.
QString bundleContentsPath()
{
    return QCoreApplication::applicationDirPath();
}

QString bundlePath()
{
    return bundleContentsPath();
}

QString bundleResourcesPath()
{
    const QString contents = bundleContentsPath();
    return contents.isEmpty() ? QString() : contents + QStringLiteral("/Resources");
}

QString bundleParentDir()
{
    return cutBeforeLastSlash(bundlePath());
}

QString applicationParentDir()
{
    return cutBeforeLastSlash(QCoreApplication::applicationDirPath());
}

QString resourcesDir()
{
    // Lies beside the program folder, whereas bundleResourcesPath() lies inside it: for a program
    // in /opt/app this is /opt/Resources, the other /opt/app/Resources.
    return applicationParentDir() + QStringLiteral("/Resources");
}

QString dataLocation()
{
    return madeWhenMissing(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString documentsLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString presetsFolder()
{
    const QString data = dataLocation();
    if (data.isEmpty())
        return QString();
    return madeWhenMissing(data + QStringLiteral("/Presets"));
}

QString plugInsFolder()
{
    const QString parent = applicationParentDir();
    // The parent is empty too when the program folder sits directly below the root; nothing is
    // created at the root then.
    if (parent.isEmpty())
        return QString();
    return madeWhenMissing(parent + QStringLiteral("/kpxplugins"));
}

QString applicationSupportFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return QString();
    return madeWhenMissing(base + QStringLiteral("/Duolane Rozivozod"));
}

QString resourcePath(const QString &name)
{
    // The prefix addresses Qt's resource system, so the result opens with Qt's file classes but is
    // no path on disk.
    return QStringLiteral(":/") + name;
}

bool ensureDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path);
}

// Works depth first and stops at the first failure, so a false result can leave the tree partly
// deleted.
bool removeDirectoryTree(const QString &path)
{
    const QFileInfo top(path);
    // A link is never followed: what it points to belongs to someone else.
    if (path.isEmpty() || top.isSymLink() || !top.isDir())
        return false;
    QDir dir(path);
    // Visible sub-folders; hidden ones stay and make the last step fail.
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : folders) {
        const QString entryPath = path + QLatin1Char('/') + entry.fileName();
        // A link to a folder is listed among the folders. Removing it as a file deletes the link
        // alone and leaves its target untouched.
        const bool ok = entry.isSymLink() ? QFile::remove(entryPath) : removeDirectoryTree(entryPath);
        if (!ok)
            return false;
    }
    // Hidden and System add dot files, broken links and special files such as sockets; one left
    // behind would make the final rmdir() fail, as that removes empty folders only.
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : files) {
        if (entry.isDir() && !entry.isSymLink())
            continue;
        if (!QFile::remove(path + QLatin1Char('/') + entry.fileName()))
            return false;
    }
    return QDir().rmdir(path);
}

qint64 cpuCount()
{
    // The result is at least 1, so callers can divide by it or size a pool with it.
    const int n = QThread::idealThreadCount();
    return n > 0 ? n : 1;
}

bool openWithSystem(const QString &path)
{
    if (path.isEmpty())
        return false;
    QUrl url;
    if (path.startsWith(QLatin1Char('/'))) {
        url = QUrl::fromLocalFile(path);
    } else {
        // Text without a scheme, such as a relative path, has an empty scheme here and is refused.
        url = QUrl(path, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("file") && scheme != QLatin1String("http") &&
                               scheme != QLatin1String("https")))
            return false;
    }
    return QDesktopServices::openUrl(url);
}

// For /a/b.txt this shows /a. A folder given without a trailing slash is treated the same way:
// /a/b shows /a, not its own content.
bool revealInFinder(const QString &path)
{
    if (path.isEmpty())
        return false;
    // The desktop's file manager shows the folder; selecting the item itself
    // has no portable form.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// ---------------------------------------------------------------- texts

QString elideMiddle(const QString &text, qint64 maxLength)
{
    if (text.size() <= maxLength)
        return text;
    // k is the room left beside the three dots, shared evenly by both ends. Example: 20 characters
    // with maxLength 10 give k = 7 and h = 3, so the result has 3 + 3 + 3 = 9 characters; an odd k
    // costs one.
    const qint64 k = maxLength - 3;
    if (k <= 4)
        return text;
    const int h = int(k / 2);
    return text.left(h) + QStringLiteral("...") + text.right(h);
}

QString elideMiddleCompact(const QString &text, qint64 maxLength)
{
    if (text.size() <= maxLength)
        return text;
    const qint64 k = maxLength - 3;
    if (k <= 0)
        return text;
    // For the smallest limits little remains: maxLength 4 gives h = 0 and just the dots, 5 gives
    // one character on each side.
    const int h = int(k / 2);
    return text.left(h) + QStringLiteral("...") + text.right(h);
}

namespace {

QString withoutLeadingBlanks(const QString &s)
{
    int i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return s.mid(i);
}

} // namespace

QString normalisePath(const QString &path)
{
    const QString trimmed = withoutLeadingBlanks(path);
    QString result;
    // Empty components (doubled, leading or trailing "/") are dropped; the
    // leading and trailing "/" of the input are restored below.
    for (const QString &component : trimmed.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Only leading blanks go, trailing ones stay part of the component. A component made of
        // blanks alone disappears with its slash.
        const QString clean = withoutLeadingBlanks(component);
        if (!clean.isEmpty())
            result += QLatin1Char('/') + clean;
    }
    // Each component was added with a slash before it, so both ends are matched to the input here.
    // Example: "/a// b/" is collected as "/a/b" and regains its end as "/a/b/"; the relative
    // "a//b" is also collected as "/a/b" and loses the first slash. A lone "/" collects nothing
    // and becomes "/" again.
    if (path.endsWith(QLatin1Char('/')) && !result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    if (!path.startsWith(QLatin1Char('/')) && result.startsWith(QLatin1Char('/')))
        result.remove(0, 1);
    return result;
}

QString sanitiseFileName(const QString &path)
{
    if (path.isEmpty())
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Without a slash the index is -1, so the folder is empty and the whole text is the name.
    const QString folder = path.left(slash + 1);
    QString name = path.mid(slash + 1);
    QChar previous = QLatin1Char(' ');
    for (int i = 0; i < name.size(); ++i) {
        if (name.at(i) == QLatin1Char('.') && previous == QLatin1Char('.'))
            name[i] = QLatin1Char('-');
        // Read back after the replacement, so a new dash interrupts the run of dots: "a...b"
        // becomes "a.-.b", which has no two dots side by side.
        previous = name.at(i);
    }
    // simplified() trims the name and reduces inner whitespace to single blanks. The fallback
    // applies only when folder and name are both empty, as for a text of blanks; "/a/ " gives
    // "/a/".
    const QString result = folder + name.simplified();
    return result.isEmpty() ? QStringLiteral("untitled") : result;
}

QPoint offsetToScrollArea(QWidget *widget, const QPoint &point)
{
    if (!widget)
        return point;
    QPoint result = point;
    for (QWidget *w = widget;;) {
        QWidget *parent = w->parentWidget();
        if (!parent) {
            // The top-level widget's own position is subtracted as well. Example: (0, 0) in a
            // widget at (5, 5) inside a window at (100, 50) gives (-105, -55).
            result -= w->pos();
            return result;
        }
        // Compares the exact class name, so a subclass with its own meta-object counts as an
        // ordinary parent.
        if (qstrcmp(parent->metaObject()->className(), "QScrollArea") == 0)
            result += w->pos();
        else
            result -= w->pos();
        w = parent;
    }
}

qint64 popupStringMenu(const QStringList &strings, QWidget *parent)
{
    if (strings.isEmpty())
        return -1;
    // The menu runs a nested event loop in which the parent, and the actions
    // with it, may go: the entries are told apart by address, and only those
    // still there are deleted.
    QList<QAction *> entries;
    // A QPointer turns null when its action is destroyed, and deleting null does nothing.
    QList<QPointer<QAction>> alive;
    QMenu menu;
    for (const QString &s : strings) {
        auto *action = new QAction(QStringLiteral("(%1) ").arg(1) + s, parent);
        entries.append(action);
        alive.append(action);
        menu.addAction(action);
    }
    QAction *chosen = RzMenuRunner::run(&menu);
    const qint64 index = chosen != nullptr ? entries.indexOf(chosen) : -1;
    // The menu does not own actions added this way. Without a parent nothing else would free them,
    // and with one they would pile up on it with each menu shown.
    for (const QPointer<QAction> &action : alive)
        delete action.data();
    return index;
}

void appendToLogFile(const QString &text, bool withTimestamp, const QString &fileName)
{
    // The name is one file inside the support folder, never a path.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QLatin1String("..") ||
        fileName == QLatin1String("."))
        return;
    const QString folder = applicationSupportFolder();
    if (folder.isEmpty())
        return;
    QFile file(folder + QLatin1Char('/') + fileName);
    // Logging is best effort: when the file cannot be opened, the line is dropped without notice
    // to the caller.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QString line;
    // The C locale keeps the month abbreviation in English whatever the user's language is.
    if (withTimestamp)
        line = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("dd.MMM yyyy hh:mm:ss "));
    line += text + QStringLiteral("\r\n");
    file.write(line.toLocal8Bit());
}

// ---------------------------------------------------------------- bytes

void swapLongBytes(long *value)
{
    *value = long(qbswap(quint32(*value)));
}

// Reverses all eight bytes of a quantity held as two 32-bit halves: first the bytes within each
// half, then the order of the halves. Example: 0x01020304, 0x05060708 becomes 0x08070605,
// 0x04030201.
void swapLongPair(long *values)
{
    swapLongBytes(&values[0]);
    swapLongBytes(&values[1]);
    const long first = values[0];
    values[0] = values[1];
    values[1] = first;
}

void swapShortBytes(quint16 *value)
{
    *value = qbswap(*value);
}
