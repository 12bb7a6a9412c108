#pragma once

#include "audio/IAudioSoloClient.h"
#include "audio/RzAudioValueContainer.h"

#include <QList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class QGuiValue;

// A channel strip of the mixer: sums its sources, applies volume and pan
// per channel, keeps a peak per channel for its meters and answers "no
// signal" while muted. Mute and solo requests go through the solo server,
// which the strip serves as a client. Channel type 1 is an input strip, 2 an
// output strip, anything else an ordinary strip; only ordinary strips take
// part in solo.
class RzAudioChannel : public RzAudioValueContainer, public IAudioSoloClient
{
    Q_OBJECT

public:
    // Per-channel state covers the widest bus type a strip can take.
    static constexpr int kMaxChannels = 64;
    static constexpr double kDefaultMeterDecay = 0.04;

    enum ValueId : quint64 {
        kVolumeId = 1,
        kPanId = 2,
        kMuteId = 3,
        kSoloId = 4,
        kNameId = 5,
        kKpxId = 6,
        kPairVolumeId = 8, // 8..15: channels 2k and 2k+1
        kPairPanId = 16,   // 16..23
        kPairMuteId = 24,  // 24..31
        kPairCount = 8,
    };

    RzAudioChannel(int32_t channelType, RzObject *parent);
    ~RzAudioChannel() override;

    bool process() override; // audio thread
    void setName(const QString &name) override;
    void setBusType(uint32_t type) override;
    // "Mute" as an attribute (ordinary strips), then the persistent values.
    bool writeProperties(const QDomNode &node, QDomElement &properties) override;

    virtual void setMuteValue(bool mute);
    virtual void setSoloValue(bool on);
    QList<QGuiValue *> getMeterValues(const QString &name, qint32 count) override;
    virtual void setMetering(bool on);
    virtual bool isMetering() const;
    // Lets the peaks fall by decay (0.04 when not above 0) and publishes them.
    virtual void decayMeters(float decay);
    virtual void setChannelType(int32_t type);
    virtual int32_t channelType() const;
    virtual void followChannel(RzAudioChannel *leader);
    virtual void unfollowChannel(RzAudioChannel *leader);
    // Makes this strip a source of the mixer's default output channel.
    virtual void routeToDefaultOutput();

    void applyMute(bool mute) override { setMuteValue(mute); }
    void showSolo(bool on) override { setSoloValue(on); }

    // Null when the index is negative or not below the channel count.
    QGuiValue *meterValue(int64_t index) const;
    QList<QGuiValue *> meterValueList() const;
    QList<QGuiValue *> spareValueList() const;

    // The gain a pass applies to a channel (volume times pan); 0 outside the state.
    double channelGain(int64_t index) const;
    float peak(int64_t index) const;

public slots:
    void valueChanged(QGuiValue *value) override;
    void editorClosed();

private:
    // Channels of the block that have per-channel state.
    int64_t stateChannels() const;
    void setPairVolume(int64_t first, double value);
    void setPairPan(int64_t first, double value);
    void setWithoutNotification(QGuiValue *value, double number);
    void createSoloValue();
    void createPairValues();

    std::array<std::atomic<double>, kMaxChannels> m_volumeGain;
    std::array<std::atomic<double>, kMaxChannels> m_panGain;
    std::array<std::atomic<float>, kMaxChannels> m_peak;
    std::array<std::unique_ptr<QGuiValue>, kMaxChannels> m_meterValues;
    std::array<std::unique_ptr<QGuiValue>, kMaxChannels> m_spareValues;
    int32_t m_channelType;
    std::array<std::atomic<bool>, kMaxChannels> m_newPeak;
    std::atomic<bool> m_metering{false};
    std::array<bool, kMaxChannels> m_pairMute{};
    // The "Mute" value, read once per pass; it lives as long as the strip.
    QGuiValue *m_muteValue = nullptr;
};
