/*
 * Free functions that keep no state between calls: they bring a window forward, open a folder,
 * fill message boxes, split paths and write to the system log. The path functions share one
 * reading of a path, in which trailing slashes are dropped before the last component is sought, so
 * "/a/b/" and "/a/b" give the same result.
 */
#include "platform/RzDesktop.h"

#include "foundation/RzUtilities.h"
#include "platform/RzUrlOpener.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <syslog.h>

const char *const kRzLegalNoticeSetting = "app/legalNotice";

bool activateApplication()
{
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return false;
    QWidget *window = QApplication::activeWindow();
    if (window == nullptr) {
        // Without an active window, the first visible one in Qt's list is taken; hidden windows
        // are not brought up.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isWindow() && !w->isHidden()) {
                window = w;
                break;
            }
        }
    }
    if (window == nullptr)
        return false;
    window->raise();
    window->activateWindow();
    return true;
}

bool revealInFileManager(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    // absolutePath() drops the last component, so "/a/b.txt" opens "/a". A relative path is
    // resolved against the current directory first.
    return openUrl(QUrl::fromLocalFile(file.absolutePath()));
}

QString aboutText()
{
    QString text = QStringLiteral("Duolane Rozivozod\nVersion 1.3.0 (64 Bit)");
    // A setting that is not there reads as an empty string, and the text then ends after the
    // version line.
    const QString notice = QSettings().value(QString::fromLatin1(kRzLegalNoticeSetting)).toString();
    if (!notice.isEmpty())
        text += QStringLiteral("\n\n") + notice;
    return text;
}

void showAboutBox(QWidget *parent)
{
    // The notice is a setting, outside input: the box shows it as plain text,
    // so markup in it reads as typed.
    informationMessage(parent, QStringLiteral("About Duolane Rozivozod"), aboutText());
}

bool showErrorAlert(const QString &text)
{
    criticalMessage(nullptr, QStringLiteral("Error"), text);
    return true;
}

QString homeFolder()
{
    return QDir::homePath();
}

QString parentFolder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString p = path;
    // The size check keeps the root: "//" shrinks to "/" and not to an empty string.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return p;
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    // For "/name" the slash is at 0, and left(0) would give an empty string instead of the root.
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

namespace {

QString lastComponent(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return QString();
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole name.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// The dot that starts the extension, or -1; a leading dot names a hidden
// file and starts none.
int extensionDot(const QString &name)
{
    // A dot at the very end starts no extension either: "name." has none and keeps its dot in the
    // base name.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1 ? dot : -1;
}

} // namespace

QString fileExtension(const QString &path)
{
    const QString name = lastComponent(path);
    const int dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString fileBaseName(const QString &path)
{
    const QString name = lastComponent(path);
    const int dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

void logMessage(const QString &text)
{
    const QByteArray line = QStringLiteral("Message : %1").arg(text).toUtf8();
    // The text goes in as an argument, not as the format, so a percent sign in it is logged as it
    // stands.
    syslog(LOG_NOTICE, "%s", line.constData());
}

QString currentThreadDescription()
{
    QThread *thread = QThread::currentThread();
    QString name = thread != nullptr ? thread->objectName() : QString();
    // The main thread is recognised by being the one the application object lives in; a name set
    // on the thread takes precedence.
    if (name.isEmpty() && thread != nullptr && QCoreApplication::instance() != nullptr &&
        thread == QCoreApplication::instance()->thread())
        name = QStringLiteral("main");
    return QStringLiteral("Thread 0x%1 (%2)")
        .arg(quintptr(QThread::currentThreadId()), 0, 16)
        .arg(name.isEmpty() ? QStringLiteral("unnamed") : name);
}

void logCurrentThread()
{
    const QByteArray line = currentThreadDescription().toUtf8();
    syslog(LOG_NOTICE, "%s", line.constData());
}
