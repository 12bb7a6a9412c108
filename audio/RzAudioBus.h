#pragma once

#include "audio/RzAudioProcess.h"

#include <QList>

#include <cstdint>

class RzAudioDevice;
class RzBusNode;
class RzPinNode;

// The process that serves one bus record of the audio device. An input bus
// is a leaf of the graph: its pass copies the driver's input channels of its
// pins into its block. An output bus pulls its sources like any process; the
// device then writes its block into the driver's output channels.
class RzAudioBus : public RzAudioProcess
{
    Q_OBJECT

public:
    RzAudioBus(RzMediaDevice *ownerDevice, RzAudioDevice *device, RzBusNode *record, RzObject *parent);
    ~RzAudioBus() override;

    bool process() override; // audio thread
    // Takes the layout from the pin count (1, 2, 6, 8 or 16 pins); only widens.
    void adaptBusType() override;

    // The device is going away: the bus forgets it and the record's pins, so
    // a bus that someone still holds answers "no signal" from then on.
    void detachFromDevice();

    // The record's pins as they were at construction (owned by the record).
    const QList<RzPinNode *> &pins() const { return m_pins; }
    RzAudioDevice *device() const { return m_device; }
    uint32_t direction() const { return m_direction; }

private:
    QList<RzPinNode *> m_pins;
    RzAudioDevice *m_device;
    uint32_t m_direction;
};
