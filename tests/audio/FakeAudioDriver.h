#pragma once

#include "audio/IAudioClient.h"
#include "audio/RzAbstractAudio.h"

#include <QSet>
#include <QStringList>

#include <functional>

// A scripted driver: output devices and buffer sizes by name, some of which
// fail to open; every selection rebuilds like a platform driver does and
// answers whether the device opened.
class FakeAudioDriver : public RzAbstractAudio
{
public:
    explicit FakeAudioDriver(IAudioClient *client) : RzAbstractAudio(client) {}

    QStringList outputs;
    QSet<QString> failingOutputs;
    QStringList sizes;
    QSet<QString> failingSizes;
    QStringList selections; // "driver:<name>" and "size:<name>" in call order
    int64_t index = -1;
    int64_t sizeIndex = -1;
    bool open = false;
    // Whether an opened device gets a device node.
    bool makesNode = true;

    // Driver time and wait steps of the suspension.
    double timeNow = 0.0;
    double timeStep = 0.0;
    int pauses = 0;
    std::function<void(int)> onPause;

    bool isOpen() const override { return open; }
    QStringList driverNames() const override { return outputs; }
    int64_t driverIndex() const override { return index; }
    bool selectDriver(int64_t i) override
    {
        if (i < 0 || i >= outputs.size())
            return false;
        const QString name = outputs.at(int(i));
        selections << "driver:" + name;
        setSuspended(true);
        deleteDevice();
        index = i;
        open = !failingOutputs.contains(name);
        m_bufferSize.store(512);
        m_sampleRate.store(44100.0);
        if (open && makesNode)
            createDevice();
        if (m_client != nullptr)
            m_client->audioDeviceChanged();
        setSuspended(false);
        return open;
    }
    bool hasBufferSizes() const override { return !sizes.isEmpty(); }
    QStringList bufferSizeNames() const override { return sizes; }
    int64_t bufferSizeIndex() const override { return sizeIndex; }
    bool setBufferSizeIndex(int64_t i) override
    {
        if (i < 0 || i >= sizes.size())
            return false;
        const QString name = sizes.at(int(i));
        selections << "size:" + name;
        if (failingSizes.contains(name))
            return false;
        sizeIndex = i;
        m_bufferSize.store(name.toLongLong());
        return open;
    }
    double timeNanoseconds() const override { return timeNow; }

    void setBufferSizeForTest(int64_t frames) { m_bufferSize.store(frames); }
    void setSampleRateForTest(double hz) { m_sampleRate.store(hz); }

protected:
    void pause(int milliseconds) override
    {
        ++pauses;
        timeNow += timeStep;
        if (onPause)
            onPause(milliseconds);
    }
};
