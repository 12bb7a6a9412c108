#include "app/BivaneArtView.h"

#include "audio/RzAudioSys.h"
#include "foundation/RzUtilities.h"

#include <QTimerEvent>

RzGenericPlugView *BivaneArtView::create(RzObject *parent)
{
    return new BivaneArtView(parent);
}

BivaneArtView::BivaneArtView(RzObject *parent) : RzGenericPlugView(parent)
{
    setWindowTitle(QStringLiteral("Duolane Rozivozod"));
    setFixedSize(992, 586);
    if (RzAudioSys *audio = RzAudioSys::instance())
        audio->addListener(this);
    m_timer.start(56, Qt::CoarseTimer, this);
}

BivaneArtView::~BivaneArtView()
{
    m_timer.stop();
    if (RzAudioSys *audio = RzAudioSys::instance())
        audio->removeListener(this);
}

void BivaneArtView::audioSysChanged()
{
    if (!studioConnected())
        m_sampleRateChanged = true;
}

void BivaneArtView::tick()
{
    if (m_sampleRateChanged) {
        m_sampleRateChanged = false;
        RzAudioSys *audio = RzAudioSys::instance();
        const qint64 rate = audio != nullptr ? qint64(audio->sampleRate()) : 0;
        informationMessage(this, QStringLiteral("Info"),
                           QStringLiteral("The sample rate has changed to %1 Hz").arg(rate), QMessageBox::Ok,
                           QMessageBox::NoButton);
    }
}

void BivaneArtView::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event);
    tick();
}
