#pragma once

#include "audio/IAudioClient.h"
#include "audio/RzAbstractAudio.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// A driver with plain input and output arrays that a test fills and reads,
// configurable channel names and output groups, and an open() that rebuilds
// the device node the way a platform driver does.
class FakeGraphDriver : public RzAbstractAudio
{
public:
    explicit FakeGraphDriver(IAudioClient *client) : RzAbstractAudio(client) {}

    QString name = QStringLiteral("Test Out");
    double rate = 44100.0; // of the next configure()
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    QList<std::pair<int32_t, bool>> inputActivations;
    QList<std::pair<int32_t, bool>> outputActivations;

    // Channel names, stereo name and groups of the next open().
    void configure(const QStringList &inputNames, const QString &stereoName, const QList<BusInfo> &groups,
                   int outputChannels, int64_t frames)
    {
        m_inputChannelNames = inputNames;
        m_inputStereoName = stereoName;
        m_outputGroups = groups;
        m_bufferSize.store(frames);
        m_sampleRate.store(rate);
        inputs.assign(size_t(inputNames.size()), std::vector<float>(size_t(frames), 0.0f));
        outputs.assign(size_t(outputChannels), std::vector<float>(size_t(frames), 0.0f));
    }

    void open() { replaceDevice(); }

    void fillOutputs(float value)
    {
        for (auto &channel : outputs)
            std::fill(channel.begin(), channel.end(), value);
    }

    bool isOpen() const override { return audioDevice() != nullptr; }
    QString driverName() const override { return name; }
    float *inputBuffer(int32_t channel) const override
    {
        return channel >= 0 && size_t(channel) < inputs.size()
                   ? const_cast<float *>(inputs[size_t(channel)].data())
                   : nullptr;
    }
    float *outputBuffer(int32_t channel) const override
    {
        return channel >= 0 && size_t(channel) < outputs.size()
                   ? const_cast<float *>(outputs[size_t(channel)].data())
                   : nullptr;
    }
    bool setInputChannelActive(int32_t channel, bool on) override
    {
        inputActivations.append({channel, on});
        return true;
    }
    bool setOutputChannelActive(int32_t channel, bool on) override
    {
        outputActivations.append({channel, on});
        return true;
    }
};

// An output group as a driver describes it.
inline BusInfo outputGroup(int32_t layout, const QString &name, const QString &label, int32_t firstChannel,
                           const QStringList &channelNames = {})
{
    BusInfo info(name, 2, layout);
    info.setLabel(label);
    info.setFirstChannel(firstChannel);
    info.channelNames = channelNames;
    return info;
}
