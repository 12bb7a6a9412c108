#pragma once

#include "audio/RzAudioValueContainer.h"
#include "audio/dsp/RzClickGenerator.h"

class RzTransport;

// Clicks on the beats of the transport: an accent on the first beat of every
// bar and a plain click on the others, both placed by the transport's sample
// position alone, so they follow locating, tempo and time signature. The
// beat is one note of the signature's denominator (an eighth in 6/8) and the
// bar the signature's length. Values:
//   "Active"    id 1006  default 0     clicks sound when v > 0
//   "Volume Lo" id 1000  default 0.25  plain click gain 2 x v
//   "Volume Hi" id 1001  default 0.25  accent gain 2 x v
//   "Freq Lo"   id 1002  default 0.11  plain pitch max(40, 4000 x v) Hz
//   "Freq Hi"   id 1003  default 0.22  accent pitch, as above
//   "Length Lo" id 1004  default 0.05  plain length v / 2 s, at least 80 samples
//   "Length Hi" id 1005  default 0.05  accent length, as above
// The click tables are built for the audio system's rate (none, and silence,
// without an audio system) and rebuilt under the process lock whenever a
// pitch, a length or the rate changes.
class RzMetronome : public RzAudioValueContainer
{
    Q_OBJECT

public:
    enum ValueId : quint64 {
        kVolumeLoId = 1000,
        kVolumeHiId = 1001,
        kFreqLoId = 1002,
        kFreqHiId = 1003,
        kLengthLoId = 1004,
        kLengthHiId = 1005,
        kActiveId = 1006,
    };

    explicit RzMetronome(RzTransport *transport);
    ~RzMetronome() override;

    void valueChanged(QGuiValue *value) override;
    // Builds both click tables for the audio system's current rate.
    virtual void rebuildClickTables();
    void sampleRateChanged() override { rebuildClickTables(); }
    bool process() override; // audio thread

    // Keep the click settings in the application's settings store.
    virtual void saveSettings();
    virtual void loadSettings();
    virtual void restoreDefaults();

    qint64 loLength() const { return qint64(m_clicks.loTable().size()); }
    qint64 hiLength() const { return qint64(m_clicks.hiTable().size()); }
    const RzClickGenerator &clicks() const { return m_clicks; }
    RzTransport *transport() const { return m_transport; }

private:
    double number(quint64 id) const;

    RzClickGenerator m_clicks;
    bool m_building = true;
    RzTransport *m_transport;
    // Read once per pass; they live as long as the metronome.
    QGuiValue *m_active = nullptr;
    QGuiValue *m_volumeLo = nullptr;
    QGuiValue *m_volumeHi = nullptr;
};
