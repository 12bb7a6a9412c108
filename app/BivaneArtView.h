#pragma once

#include "app/RzGenericPlugView.h"
#include "audio/IRzAudioSysListener.h"

#include <QBasicTimer>

// The performer's main window: a fixed 992 x 586 window that listens to the
// audio system and tells the performer when the driver fell back to another
// sample rate. The panels, the audio process and the studio connection are
// not built yet.
class BivaneArtView : public RzGenericPlugView, public IRzAudioSysListener
{
    Q_OBJECT
public:
    // Never null.
    static RzGenericPlugView *create(RzObject *parent);

    explicit BivaneArtView(RzObject *parent);
    ~BivaneArtView() override;

    void audioSysChanged() override;

    bool sampleRateChangePending() const { return m_sampleRateChanged; }
    // The window's periodic work (every 56 ms).
    void tick();

protected:
    void timerEvent(QTimerEvent *event) override;
    // Whether a studio is connected; a connected studio suppresses the
    // sample-rate notice. No studio can be connected yet.
    virtual bool studioConnected() const { return false; }

private:
    QBasicTimer m_timer;
    bool m_sampleRateChanged = false;
};
