#pragma once

#include "audio/RzAudioProcess.h"
#include "audio/RzMediaDevice.h"

#include <QList>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class RzAbstractAudio;
class RzAudioBus;
class RzPerformanceDisplayer;

// The open audio device as the processing graph and the media-device
// registry see it. Describes the driver's channels as bus records, opens the
// bus processes that serve them on request, and runs one processing cycle per
// driver callback: it advances the cycle counter, pulls every open output bus
// and writes the buses' blocks into the driver's output channels. Two buses
// on one driver channel are summed; a channel that no open bus feeds is
// silent.
//
// The callback never walks a list that the main thread changes: opening and
// closing an output bus publishes a new immutable table of the open output
// buses and their channels, which the callback reads; the previous table is
// freed on the main thread once the callback no longer holds it. Each table
// keeps its buses alive.
class RzAudioDevice : public RzAudioProcess, public RzMediaDevice
{
    Q_OBJECT

public:
    RzAudioDevice(RzAbstractAudio *driver, RzObject *parent = nullptr);
    ~RzAudioDevice() override;

    using RzAudioProcess::name;
    using RzAudioProcess::setName;
    using RzMediaDevice::label;
    using RzMediaDevice::removeBus;

    // The device is driven by the callback, not pulled: answers true.
    bool process() override; // audio thread
    // For an input pin the driver's input array of the pin's channel.
    float *pinBuffer(const RzPinNode *pin) const override; // audio thread
    // Also prepares the carry arrays of the fixed-block path.
    void bufferSizeChanged() override;

    // Opens the record of that name ("Device: " in front is accepted); the
    // same record answers the same bus. Null when no record has the name.
    virtual RzAudioBus *createInputBus(const QString &name);
    virtual RzAudioBus *createOutputBus(const QString &name);
    virtual void removeBus(RzAudioBus *bus);

    RzBus *openInputBus(const QString &busName) override;
    RzBus *openOutputBus(const QString &busName) override;
    void closeBus(RzBus *bus) override;

    // One processing cycle; the driver calls it once per period.
    void processCallback(); // audio thread
    // Fills the driver's period from blocks of a fixed size, carrying what
    // does not fit over to the next period.
    void processFixedBlock(int64_t frames); // audio thread

    void setOutputMuted(bool muted);
    bool isOutputMuted() const { return m_outputMuted.load(std::memory_order_relaxed); }
    RzAbstractAudio *driver() const { return m_driver; }
    int64_t driverBufferSize() const; // audio thread
    QList<RzAudioBus *> inputBuses() const { return m_inputBuses; }
    QList<RzAudioBus *> outputBuses() const { return m_outputBuses; }
    // Tables the callback may still hold; freed by the next bus change.
    int retiredTables() const { return int(m_retired.size()); }

    // Number of carry arrays of the fixed-block path: output pins beyond it
    // are not carried.
    static constexpr int kCarryArrays = 16;
    // Driver channels 0 to 1023 are summed when several buses feed them.
    static constexpr int64_t kSummedChannels = 1024;

private:
    struct OutputPin
    {
        int64_t index;   // channel of the bus block
        int64_t channel; // driver output channel
    };
    struct OutputBus
    {
        RzAudioBus *bus; // holds a reference while the table exists
        std::vector<OutputPin> pins;
    };
    // What the callback reads: never changed once published.
    struct OutputTable
    {
        std::vector<OutputBus> buses;
        std::vector<int64_t> unmapped; // driver channels no open bus feeds
        size_t pinCount = 0;
    };

    void buildRecords();
    RzAudioBus *openBus(const QString &name, uint32_t type);
    void publishOutputs();
    void reclaimTables(bool all);
    static void freeTable(const OutputTable *table);
    const OutputTable *acquireTable();                                       // audio thread
    void releaseTable();                                                     // audio thread
    void silenceOutputs(const OutputTable *table, int64_t frames);           // audio thread
    void writeOutputs(const OutputTable *table, int64_t frames, bool muted); // audio thread
    void prepareCarry(int64_t frames);
    void freeCarry();

    QList<RzAudioBus *> m_inputBuses;
    QList<RzAudioBus *> m_outputBuses;
    RzAbstractAudio *m_driver;
    float *m_carry[kCarryArrays] = {};
    RzPerformanceDisplayer *m_loadMeter;
    std::atomic<int64_t> m_fixedBlockSize{0};
    int64_t m_carryFrames = 0;
    int64_t m_carryStart = 0;
    std::array<bool, kSummedChannels> m_written{};
    std::atomic<bool> m_outputMuted{false};

    std::vector<int64_t> m_outputChannels; // every driver channel of an output record
    std::atomic<const OutputTable *> m_table{nullptr};
    std::atomic<const OutputTable *> m_tableInUse{nullptr};
    std::vector<const OutputTable *> m_retired;
};
