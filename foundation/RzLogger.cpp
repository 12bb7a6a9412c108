#include "foundation/RzLogger.h"

#include "foundation/RzUtilities.h"

#include <QLocale>
#include <QMutexLocker>
#include <QTextCursor>
#include <QTimerEvent>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Creates a new, empty file readable and writable by its owner only. A link
// or file planted at the path is removed first, never followed.
std::unique_ptr<QFile> createOwnerOnlyFile(const QString &path)
{
    QFile::remove(path);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

} // namespace

RzLogger::RzLogger(QWidget *parent, const QString &fileName) : QTextEdit(parent)
{
    const QString name = fileName.isEmpty() ? QStringLiteral("log.txt") : fileName;
    const QString folder = dataLocation();
    // Without a data folder there is no file; the window still shows the lines.
    if (!folder.isEmpty()) {
        m_path = folder + QLatin1Char('/') + name;
        m_file = createOwnerOnlyFile(m_path);
        if (m_file)
            m_stream.setDevice(m_file.get());
    }
    setFocusPolicy(Qt::NoFocus);
    setReadOnly(true);
    // The window is for reading the recent past: no edit history, and the
    // oldest lines leave as new ones come, shown or hidden.
    setUndoRedoEnabled(false);
    document()->setMaximumBlockCount(MaxWindowLines);

    m_startTime = QDateTime::currentDateTime();
    const QString first = startText(m_startTime);
    if (m_file) {
        m_stream << first << "\r\n";
        m_stream.flush();
    }
    appendLine(first);
    m_startMark = nowMilliseconds();

    resize(600, 800);
    m_timerId = startTimer(333, Qt::CoarseTimer);
}

RzLogger::~RzLogger()
{
    killTimer(m_timerId);
    // The last lines of a run (the teardown of the network side) reach the file.
    writeQueued(false);
    m_stream.setDevice(nullptr);
    m_file.reset();
}

void RzLogger::log(const QString &text)
{
    const qint64 now = nowMilliseconds();
    QMutexLocker lock(&m_queueMutex);
    m_queue.append({text, now});
}

QString RzLogger::startText(const QDateTime &startTime)
{
    // Qt's text date form, with English names whatever the system's locale.
    return QLocale::c().toString(startTime, QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
}

QString RzLogger::stampText(const QDateTime &startTime, qint64 elapsedMs)
{
    return QLocale::c().toString(startTime.addMSecs(elapsedMs), QStringLiteral("dd-MMM-yyyy hh:mm:ss.zzz"));
}

void RzLogger::timerEvent(QTimerEvent *event)
{
    if (event && event->timerId() != m_timerId) {
        QTextEdit::timerEvent(event);
        return;
    }
    writeQueued(true);
}

void RzLogger::writeQueued(bool toView)
{
    QList<RzLogEntry> entries;
    {
        // Writers wait only for the hand-over, not for the file.
        QMutexLocker lock(&m_queueMutex);
        entries.swap(m_queue);
    }
    for (const RzLogEntry &entry : qAsConst(entries)) {
        const QString line =
            stampText(m_startTime, entry.time - m_startMark) + QStringLiteral(": ") + entry.text;
        if (m_file) {
            m_stream << line << "\r\n";
            m_stream.flush();
        }
        if (toView)
            appendLine(line);
    }
}

void RzLogger::appendLine(const QString &line)
{
    // Always plain text: a message is never read as markup.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
}
