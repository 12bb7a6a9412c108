#pragma once

#include "foundation/RzObject.h"
#include "foundation/RzSingleton.h"

#include <QList>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>

#include <cstdint>

class QTimerEvent;
class RzAudioBus;
class RzAudioChannel;
class RzAudioDevice;
class RzAudioProcess;
class RzBusNode;
class RzTransport;

// Keeps the channel strips of the audio engine and knows which strip is
// the default stereo input and which the default stereo output. It connects
// those two to the buses of the audio device, moves the default output to
// another output pin on request and names the pin it feeds. A 50 ms timer
// of the main thread lets the channel meters fall; the mixer's own thread
// calls the background hook of registered processes every 35 ms.
// Everything runs on the main thread except threadWork (mixer thread).
class RzAudioMixer : public QThread, public RzObject, public RzSingleton<RzAudioMixer>
{
    Q_OBJECT

public:
    // Channel types of RzAudioChannel::channelType.
    enum ChannelType : int32_t {
        kInputChannel = 1,
        kOutputChannel = 2,
    };

    static constexpr int kMeterIntervalMs = 50;
    static constexpr int kSlowIntervalMs = 3000;
    static constexpr int kThreadWorkIntervalMs = 35;
    static constexpr int kStopWaitMs = 3000;

    explicit RzAudioMixer(RzObject *parent = nullptr);
    ~RzAudioMixer() override;

    // The RzObject parent; the QObject one stays reachable qualified.
    using RzObject::parent;
    using RzObject::setParent;

    RzAudioChannel *createChannel(int32_t type, RzObject *parent);
    // Registers the channel, making one of that type when none is given.
    RzAudioChannel *addChannel(RzAudioChannel *channel, int32_t type, RzObject *parent);
    void removeChannel(RzAudioChannel *channel);
    // Lists the channel and takes one reference, unless it is listed.
    void registerChannel(RzAudioChannel *channel);
    // Inserts before the index-th listed channel of the same type (appends
    // when there are fewer).
    void insertChannel(RzAudioChannel *channel, int index);
    QList<RzAudioChannel *> channels() const;

    RzAudioChannel *defaultOutputChannel() const;
    RzAudioChannel *defaultInputChannel() const;
    void setDefaultOutputChannel(RzAudioChannel *channel);
    void setDefaultInputChannel(RzAudioChannel *channel);

    // The two halves of the default routing: an input bus feeds the default
    // input channel, the default output channel feeds an output bus.
    enum class Side { Input, Output };

    // Attaches the default channels to the first pins of the audio device;
    // the audio system calls it after every device change.
    virtual void reconnectDevice();
    void createDefaultStereoOutput();
    void createDefaultStereoInput();
    // Moves the default output channel to the output bus of the pin named
    // "Device: Pin"; answers the bus it then feeds, or null when the pin
    // cannot be served.
    RzAudioBus *connectDefaultOutput(const QString &pinName);
    RzAudioBus *connectDefaultInput(const QString &pinName);
    // "Device: Pin" of the pin the default output feeds; empty when none.
    QString defaultOutputName() const;
    QString defaultInputName() const;
    RzBusNode *defaultOutputBusRecord() const;
    RzBusNode *defaultInputBusRecord() const;

    void setDefaultOutputBus(RzAudioBus *bus);
    void releaseDefaultOutputBus();
    bool hasDefaultOutputBus() const;
    RzAudioBus *defaultOutputBus() const { return m_defaultOutputBus; }
    void setDefaultInputBus(RzAudioBus *bus);
    void releaseDefaultInputBus();
    bool hasDefaultInputBus() const;
    RzAudioBus *defaultInputBus() const { return m_defaultInputBus; }

    void addClient(RzAudioProcess *process);
    void removeClient(RzAudioProcess *process);
    // As threadWork, but only while the transport follows an external position.
    void externalThreadWork();
    void adaptChannelBusTypes();
    void selectChannel(RzAudioChannel *channel);
    RzAudioChannel *selectedChannel() const;
    RzAudioChannel *channelOfSource(RzAudioProcess *process) const;

    // Quits the thread's event loop and waits up to 3 s; whether it ended.
    bool stopThread();
    void setMeterInterval(int milliseconds);
    void setSlowTimerInterval(int milliseconds);
    void setMeterFallRate(float perSecond);

    double meterDecay() const { return m_meterDecay; }
    float meterFallRate() const { return m_meterFallRate; }
    float meterFallPerTick() const { return m_meterFallPerTick; }
    int meterInterval() const { return m_meterInterval; }
    int slowInterval() const { return m_slowInterval; }
    RzAudioDevice *audioDevice() const;

signals:
    void mixerChannelsHaveChanged();
    void mixerDefaultOutputChannelChanged();

public slots:
    // One pass of background work (mixer thread).
    void threadWork();

protected:
    // The meter tick (main thread).
    void timerEvent(QTimerEvent *event) override;
    void run() override;

private:
    // The default-channel rule for a newly listed channel; whether the
    // default output changed.
    void adoptAsDefault(RzAudioChannel *channel);
    void callClients();
    RzAudioChannel *defaultChannelOf(Side side) const;
    RzAudioBus *defaultBusOf(Side side) const;
    void setDefaultBus(Side side, RzAudioBus *bus);
    void reconnectDefault(RzAudioDevice *device, Side side);
    void createDefaultStereo(Side side);
    RzAudioBus *connectDefault(const QString &pinName, Side side);
    RzBusNode *defaultBusRecord(Side side) const;

    QList<RzAudioChannel *> m_channels;
    QList<RzAudioProcess *> m_clients;
    double m_meterDecay = 0.04;
    float m_meterFallRate = 20.0f;
    float m_meterFallPerTick = 1.0f;
    int m_meterTimerId = 0;
    int m_slowTimerId = 0;
    int m_meterInterval = kMeterIntervalMs;
    int m_slowInterval = kSlowIntervalMs;
    mutable QRecursiveMutex m_mutex;
    QPointer<RzAudioChannel> m_defaultInputChannel;
    QPointer<RzAudioChannel> m_defaultOutputChannel;
    QPointer<RzAudioDevice> m_audioDevice;
    RzTransport *m_transport = nullptr;
    RzAudioBus *m_defaultOutputBus = nullptr;
    RzAudioBus *m_defaultInputBus = nullptr;
};
