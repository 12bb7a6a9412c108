/*
 * Joins one bus record of the audio device to the processing graph. For an output bus the pass is
 * the plain one of the base class. For an input bus it first runs the device, then copies the
 * driver array of each pin into the block and runs the insert chain over the result. Every input
 * pass that beginProcess() opens is closed by endProcess(), also when the device is gone or gives
 * no signal.
 */
#include "audio/RzAudioBus.h"

#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzBusNode.h"
#include "audio/RzPinNode.h"

#include <algorithm>
#include <cstring>

RzAudioBus::RzAudioBus(RzMediaDevice *ownerDevice, RzAudioDevice *device, RzBusNode *record, RzObject *parent)
    : RzAudioProcess(ownerDevice, parent), m_device(device),
      m_direction(record != nullptr ? record->type() : 0)
{
    setClassName("RzAudioBus");
    setName(QStringLiteral("RzAudioBus"));
    if (device != nullptr) {
        setName(device->RzAudioProcess::name());
        setAuxFlag1(device->auxFlag1());
        setAuxFlag2(device->auxFlag2());
    }
    if (record != nullptr)
        m_pins = record->pins();
    adaptBusType();
}

RzAudioBus::~RzAudioBus()
{
    m_pins.clear();
}

void RzAudioBus::detachFromDevice()
{
    m_device = nullptr;
    m_pins.clear();
    setOwnerDevice(nullptr);
}

void RzAudioBus::adaptBusType()
{
    const int n = m_pins.size();
    // A block with at least as many channels as pins keeps its layout, and so does one whose pin
    // count has no case below, such as 4.
    if (n <= channelCount() || n > 16)
        return;
    uint32_t type = 0;
    switch (n) {
    case 1:
        type = kBusTypeMono;
        break;
    case 2:
        type = kBusTypeStereo;
        break;
    case 6:
        type = kBusType51;
        break;
    case 8:
        type = kBusType71;
        break;
    case 16:
        type = kBusType16;
        break;
    default:
        return;
    }
    setBusType(type);
}

bool RzAudioBus::process()
{
    if (m_direction == kBusOutput)
        return RzAudioProcess::process();

    if (!beginProcess())
        return hasSignal();
    if (m_device == nullptr)
        return endProcess(false);
    bool signal = m_device->process();
    if (!signal)
        return endProcess(false);
    RzAudioBuffer *block = buffer();
    if (block != nullptr) {
        // Never more than the block holds or the driver's arrays carry.
        const int64_t frames = std::min({bufferSize(), block->frameCount(), m_device->driverBufferSize()});
        if (frames > 0) {
            for (int i = 0; i < m_pins.size(); ++i) {
                const RzPinNode *pin = m_pins.at(i);
                const float *data = m_device->pinBuffer(pin);
                // Pins are placed by their own index, not by their position in the list; one whose
                // index the block lacks gets a null target and is skipped.
                float *target = block->channel(pin->index());
                if (data != nullptr && target != nullptr)
                    std::memcpy(target, data, size_t(frames) * sizeof(float));
            }
        }
    }
    signal = runInsertChain(signal);
    return endProcess(signal);
}
