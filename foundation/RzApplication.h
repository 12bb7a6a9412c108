#pragma once

#include "foundation/QGuiValue.h"
#include "foundation/RzObject.h"
#include "foundation/RzProgressHandler.h"

#include <QString>

class RzBlowfish;
class RzGarbageCollector;

// Application-level mix-in of the main window: the process-wide application
// object, special-folder look-ups, the progress sink, a pending message, the
// deferred-deletion queue and the cipher.
class RzApplication : public RzProgressHandler, public RzObject
{
public:
    // Settings key of the cipher key (letters and digits, at most 56 bytes).
    static const char *const CipherKeySetting;

    explicit RzApplication(RzObject *parent = nullptr);
    ~RzApplication() override;

    // The one application object, or null while there is none.
    static RzApplication *instance();

    bool progress(const QString &text, double fraction) override;
    // Sets the progress from value / total (a total of 0 or less counts as
    // complete), the status text when the event has one, then lets the main
    // thread process its pending events once. Deletes the event and answers
    // the cancelled flag.
    bool handleProgressEvent(RzProgressEvent *event) override;

    virtual RzGarbageCollector *garbageCollector() const { return m_garbageCollector; }
    virtual RzBlowfish *cipher() const { return m_cipher; }
    virtual double progressFraction() const { return m_progressValue.value(); }
    virtual void setStatusText(const QString &text) { m_statusText = text; }
    // The folder of the given kind; the base knows "Program Files" only and
    // answers an empty text for every other kind.
    virtual QString specialFolder(const QString &kind, const QString &name);

    QString statusText() const { return m_statusText; }
    // The progress (0..1) as a named value, for displays to follow.
    QGuiValue *progressValue() { return &m_progressValue; }

    void setMessage(const QString &text) { m_pendingMessage = text; }
    QString pendingMessage() const { return m_pendingMessage; }
    // Shows the pending message in a modal warning box, then clears it.
    void showPendingMessage();

    // The skin the main window loads; 0.
    qint64 skinIndex() const { return m_skinIndex; }

private:
    QString m_statusText;
    QString m_pendingMessage;
    QGuiValue m_progressValue;
    RzGarbageCollector *m_garbageCollector = nullptr;
    RzBlowfish *m_cipher = nullptr;
    qint64 m_skinIndex = 0;
};
