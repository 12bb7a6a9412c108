/*
 * Sets up the process-wide application object with its cipher, deletion queue and progress value,
 * and takes them down again. Progress reports arrive through progress or handleProgressEvent,
 * update the value and status text, and let the event loop run, so other code can be entered
 * during such a call. The answer tells the caller whether to stop.
 */
#include "foundation/RzApplication.h"

#include "foundation/RzBlowfish.h"
#include "foundation/RzGarbageCollector.h"
#include "foundation/RzProgressEvent.h"
#include "foundation/RzUtilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QMetaType>
#include <QSettings>
#include <QTextCursor>

namespace {
RzApplication *s_instance = nullptr;

// Used while the settings hold no usable key.
const char kDefaultCipherKey[] = "qluwWYTpHINL8fvxzHFahoOhpTqWjv0Q4eX1QoOSmtIC7XZb1wpp";
// The longest key Blowfish defines: 448 bits.
const int kMaxCipherKey = 56;

QByteArray configuredCipherKey()
{
    // Characters outside Latin-1 turn into '?', which the letters-and-digits test below rejects,
    // so such a key falls back to the default as a whole.
    const QByteArray key = QSettings().value(RzApplication::CipherKeySetting).toString().toLatin1();
    bool usable = !key.isEmpty() && key.size() <= kMaxCipherKey;
    for (char c : key)
        usable = usable && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    return usable ? key : QByteArray(kDefaultCipherKey);
}
} // namespace

const char *const RzApplication::CipherKeySetting = "security/cipherKey";

RzApplication::RzApplication(RzObject *parent) : RzProgressHandler(), RzObject(parent), m_progressValue(0)
{
    // The object constructed last is the one instance() answers.
    s_instance = this;
    {
        QByteArray key = configuredCipherKey();
        // The cipher reads the key up to its terminating zero and derives its own tables, so the
        // local copy can be overwritten right afterwards.
        m_cipher = new RzBlowfish(key.constData());
        key.fill('\0');
    }
    m_garbageCollector = new RzGarbageCollector();
    // Needed for queued signals that carry a QTextCursor.
    qRegisterMetaType<QTextCursor>("QTextCursor");
    QCoreApplication::setApplicationName(QStringLiteral("Duolane Rozivozod"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orbelline"));
}

RzApplication::~RzApplication()
{
    // The queue goes first, while the cipher and the progress value still exist.
    delete m_garbageCollector;
    m_garbageCollector = nullptr;
    delete m_cipher;
    m_cipher = nullptr;
    // An older object must not clear the pointer when a newer one has replaced it.
    if (s_instance == this)
        s_instance = nullptr;
}

RzApplication *RzApplication::instance()
{
    return s_instance;
}

bool RzApplication::progress(const QString &text, double fraction)
{
    // handleProgressEvent takes over the new event and deletes it.
    return handleProgressEvent(makeProgressEvent(text, fraction));
}

bool RzApplication::handleProgressEvent(RzProgressEvent *event)
{
    if (!event)
        return isCancelled();
    // 3 of 4 gives 0.75. A total of 0 would divide by zero, so it counts as complete.
    const double fraction =
        event->total > 0 ? static_cast<double>(event->value) / static_cast<double>(event->total) : 1.0;
    // QGuiValue::setValue passes even an equal number on to followers; the test spares them that.
    if (m_progressValue.value() != fraction)
        m_progressValue.setValue(fraction);
    if (!event->text.isEmpty())
        setStatusText(event->text);
    delete event;
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Read after the events were processed, so a cancel handled among them already counts in this
    // answer.
    return isCancelled();
}

void RzApplication::showPendingMessage()
{
    if (m_pendingMessage.isEmpty())
        return;
    warningMessage(nullptr, QCoreApplication::translate("RzApplication", "Message"), m_pendingMessage,
                   QMessageBox::Ok, QMessageBox::NoButton);
    m_pendingMessage.clear();
}

QString RzApplication::specialFolder(const QString &kind, const QString &name)
{
    Q_UNUSED(name);
    if (kind != QLatin1String("Program Files"))
        return QString();
    const QString fallback = QStringLiteral("c:/program files");
#ifdef Q_OS_WIN
    QSettings registry(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                       QSettings::NativeFormat);
    const QString folder = registry.value(QStringLiteral("ProgramFilesDir"), fallback).toString();
    // An entry that exists but is empty also yields the fallback. Backslashes become slashes, as
    // in the fallback path.
    return folder.isEmpty() ? fallback : QDir::fromNativeSeparators(folder);
#else
    // No registry here: the default, without touching any settings file.
    return fallback;
#endif
}
