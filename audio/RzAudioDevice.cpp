/*
 * Connects audio buses to the channels of a driver. buildRecords describes the driver's channels
 * as named bus records; opening a name creates a bus for its record, and closing undoes that. Open
 * output buses reach the callback through a table that publishOutputs swaps in and reclaimTables
 * frees once the callback has let go of it. processCallback writes bus blocks straight into the
 * driver's buffers when block size and period agree, and otherwise cuts fixed blocks to the
 * period, keeping the remainder in carry arrays for the next call.
 */
#include "audio/RzAudioDevice.h"

#include "audio/RzAbstractAudio.h"
#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioBus.h"
#include "audio/RzAudioSys.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzPinNode.h"
#include "foundation/RzPerformanceDisplayer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Bus record layouts a driver describes its output groups with.
constexpr int32_t kLayoutMono = 1;
constexpr int32_t kLayoutStereo = 2;
constexpr int32_t kLayout16 = 6;

constexpr int kChannelsOf16 = 16;

// Pins carry 64-bit channel numbers while the driver takes 32-bit ones. This guards the narrowing
// cast, which could otherwise turn a large number into a different channel.
bool isDriverChannel(int64_t channel)
{
    return channel >= 0 && channel <= std::numeric_limits<int32_t>::max();
}

// audio thread
void clearSamples(float *out, int64_t frames)
{
    if (out != nullptr && frames > 0)
        std::memset(out, 0, size_t(frames) * sizeof(float));
}

} // namespace

RzAudioDevice::RzAudioDevice(RzAbstractAudio *driver, RzObject *parent)
    : RzAudioProcess(nullptr, parent), RzMediaDevice(QStringLiteral("AUDIO"), kMediaAudio), m_driver(driver),
      m_loadMeter(RzPerformanceDisplayer::instance())
{
    setClassName("RzAudioDevice");
    setName(QStringLiteral("AUDIO Device"));
    if (driver != nullptr)
        RzMediaDevice::setName(driver->driverName());
    setLabel(QStringLiteral("AUDIO"));
    buildRecords();
    // The records must exist by now: with no bus open yet, each of their output channels goes on
    // the table's unmapped list, so the callback clears them from the start.
    publishOutputs();
    if (audioSys() != nullptr && audioSys()->blockSize() > 0)
        prepareCarry(audioSys()->blockSize());
    // Registration comes last, so whoever finds the device in the registry sees its records, table
    // and carry arrays in place.
    if (RzMediaDevices *registry = RzMediaDevices::instance())
        registry->addDevice(this);
}

RzAudioDevice::~RzAudioDevice()
{
    if (RzMediaDevices *registry = RzMediaDevices::instance())
        registry->removeDevice(this);
    freeCarry();
    // A bus that outlives the device (its holders keep a reference) must not
    // reach the device or the records' pins any more.
    for (const RzBusNode *record : buses()) {
        if (auto *bus = dynamic_cast<RzAudioBus *>(record->bus()))
            bus->detachFromDevice();
    }
    // The member list is emptied before the references go, so code reached from a release finds no
    // bus in it. Each entry accounts for one release.
    const QList<RzAudioBus *> inputs = m_inputBuses;
    m_inputBuses.clear();
    for (RzAudioBus *bus : inputs)
        bus->release();
    const QList<RzAudioBus *> outputs = m_outputBuses;
    m_outputBuses.clear();
    for (RzAudioBus *bus : outputs)
        bus->release();
    // No callback runs any more: the driver removed this device first.
    freeTable(m_table.exchange(nullptr));
    // Passing true frees even a table marked in use, which is right only because the callback has
    // ended.
    reclaimTables(true);
    // The records go while the device is still whole: they release the
    // buses, whose teardown reaches every process of the audio system.
    removeBuses(0);
    teardown();
}

// ---- bus records ----------------------------------------------------------------

void RzAudioDevice::buildRecords()
{
    if (m_driver == nullptr)
        return;
    const QString audio = QStringLiteral("AUDIO");

    const QStringList inputs = m_driver->inputChannelNames();
    const QString stereoName = sanitiseName(m_driver->inputStereoName());
    const int n = inputs.size();
    for (int i = 0; i < n; ++i) {
        const QString name = sanitiseName(inputs.at(i));
        // Each input gets a mono record, and each even index with a right-hand neighbour gets a
        // stereo record just before it. Three inputs give one pair and three mono records, so the
        // last input is mono only.
        if (i % 2 == 0 && i + 1 < n) {
            QString pairName = stereoName.isEmpty() ? QStringLiteral("Stereo") : stereoName;
            // Up to three inputs yield at most one pair, which needs no numbers to be told apart.
            // With four, indexes 0 and 2 give the suffixes 1+2 and 3+4.
            if (n > 3)
                pairName += QStringLiteral(" %1+%2").arg(i + 1).arg(i + 2);
            RzBusNode *pair = addBus(pairName, kBusInput);
            pair->setLabel(audio);
            RzPinNode *left = pair->addPin(QStringLiteral("Left"), 0);
            left->setChannel(i);
            left->setLabel(name);
            RzPinNode *right = pair->addPin(QStringLiteral("Right"), 1);
            right->setChannel(i + 1);
            right->setLabel(sanitiseName(inputs.at(i + 1)));
        }
        RzBusNode *mono = addBus(name, kBusInput);
        mono->setLabel(audio);
        RzPinNode *pin = mono->addPin(QStringLiteral("In %1 - ").arg(i + 1) + inputs.at(i), 0);
        pin->setChannel(i);
        pin->setLabel(name);
    }

    const QList<BusInfo> groups = m_driver->outputGroups();
    for (const BusInfo &group : groups) {
        const int64_t first = group.firstChannel();
        // Any other layout gets no record, so its channels can't be opened by name and don't enter
        // m_outputChannels through it.
        switch (group.layout()) {
        case kLayoutStereo: {
            RzBusNode *record =
                addBus(group.label().isEmpty() ? QStringLiteral("Stereo") : group.label(), kBusOutput);
            record->setLabel(audio);
            RzPinNode *left = record->addPin(QStringLiteral("Left"), 0);
            left->setChannel(first);
            left->setLabel(group.channelName(0));
            RzPinNode *right = record->addPin(QStringLiteral("Right"), 1);
            right->setChannel(first + 1);
            right->setLabel(group.channelName(1));
            break;
        }
        case kLayout16: {
            RzBusNode *record = addBus(QStringLiteral("16 Channel"), kBusOutput);
            record->setLabel(audio);
            // Pin names count from 0 here, unlike the mono names: with first at 8, pin 15 is
            // "Channel 15" and drives driver channel 23.
            for (int k = 0; k < kChannelsOf16; ++k) {
                RzPinNode *pin = record->addPin(QStringLiteral("Channel %1").arg(k), k);
                pin->setChannel(first + k);
                pin->setLabel(group.channelName(k));
            }
            break;
        }
        case kLayoutMono: {
            RzBusNode *record = addBus(group.label(), kBusOutput);
            RzPinNode *pin = record->addPin(QStringLiteral("Out %1 - ").arg(first + 1) + group.label(), 0);
            pin->setChannel(first);
            pin->setLabel(sanitiseName(group.name()));
            break;
        }
        default:
            break;
        }
    }

    for (const RzBusNode *record : buses()) {
        if (record->type() != kBusOutput)
            continue;
        for (const RzPinNode *pin : record->pins()) {
            // Several records can name the same channel; it is listed once, so that the callback
            // doesn't clear it repeatedly.
            if (std::find(m_outputChannels.begin(), m_outputChannels.end(), pin->channel()) ==
                m_outputChannels.end())
                m_outputChannels.push_back(pin->channel());
        }
    }
}

// ---- opening and closing buses ------------------------------------------------------

RzAudioBus *RzAudioDevice::createInputBus(const QString &name)
{
    return openBus(name, kBusInput);
}

RzAudioBus *RzAudioDevice::createOutputBus(const QString &name)
{
    return openBus(name, kBusOutput);
}

RzAudioBus *RzAudioDevice::openBus(const QString &name, uint32_t type)
{
    RzBusNode *record = findBusByName(name, type, true);
    if (record == nullptr)
        return nullptr;
    // A name that is already open yields the existing bus, so callers that open the same name
    // share it.
    if (record->bus() != nullptr)
        return dynamic_cast<RzAudioBus *>(record->bus());

    auto *bus = new RzAudioBus(this, this, record, RzObject::parent(true));
    bus->setName(name);
    if (type == kBusInput)
        bus->RzObject::setName((QStringLiteral("Input: ") + name).toUtf8());
    record->setBus(bus);
    (type == kBusInput ? m_inputBuses : m_outputBuses).append(bus);
    bus->addRef();
    if (m_driver != nullptr) {
        for (const RzPinNode *pin : record->pins()) {
            if (!isDriverChannel(pin->channel()))
                continue;
            if (type == kBusInput)
                m_driver->setInputChannelActive(int32_t(pin->channel()), true);
            else
                m_driver->setOutputChannelActive(int32_t(pin->channel()), true);
        }
    }
    // Input buses aren't in the callback's table, so only an output calls for a new one. Its
    // channels were activated above, before the callback can see the bus.
    if (type == kBusOutput)
        publishOutputs();
    // This cancels the addRef above, so the caller is handed no reference of its own. removeBus
    // and the destructor release once per list entry.
    bus->release();
    return bus;
}

void RzAudioDevice::removeBus(RzAudioBus *bus)
{
    if (bus == nullptr)
        return;
    // Looked up before the releases below, since they may drop the last reference and leave the
    // pointer dangling.
    RzBusNode *record = findBusByOwner(bus);
    const int inputs = m_inputBuses.removeAll(bus);
    const int outputs = m_outputBuses.removeAll(bus);
    // The callback stops seeing the bus before its references go.
    if (outputs > 0)
        publishOutputs();
    for (int i = 0; i < inputs + outputs; ++i)
        bus->release();
    // A bus without a record has still left the lists and the table; there are just no pins whose
    // channels could be switched off.
    if (record == nullptr)
        return;
    if (m_driver != nullptr) {
        for (const RzPinNode *pin : record->pins()) {
            if (!isDriverChannel(pin->channel()))
                continue;
            if (record->type() == kBusInput)
                m_driver->setInputChannelActive(int32_t(pin->channel()), false);
            else
                m_driver->setOutputChannelActive(int32_t(pin->channel()), false);
        }
    }
    // openBus hands out the record's bus for as long as one is set, so the record must let go of
    // this one before the name can be opened afresh.
    record->resetBus();
}

RzBus *RzAudioDevice::openInputBus(const QString &busName)
{
    return createInputBus(busName);
}

RzBus *RzAudioDevice::openOutputBus(const QString &busName)
{
    return createOutputBus(busName);
}

void RzAudioDevice::closeBus(RzBus *bus)
{
    // A bus of another kind casts to null, which removeBus ignores.
    removeBus(dynamic_cast<RzAudioBus *>(bus));
}

// ---- the table the callback reads ------------------------------------------------------

void RzAudioDevice::publishOutputs()
{
    // Each change builds a complete new table, and nothing edits it after the exchange, so the
    // callback can read it without a lock.
    auto *table = new OutputTable;
    std::vector<int64_t> mapped;
    for (RzAudioBus *bus : m_outputBuses) {
        OutputBus entry{bus, {}};
        for (const RzPinNode *pin : bus->pins()) {
            entry.pins.push_back({pin->index(), pin->channel()});
            mapped.push_back(pin->channel());
        }
        // Counted before the entry is moved into the table, which takes its pins away.
        table->pinCount += entry.pins.size();
        // The table's own reference keeps the bus alive while the callback may still be reading a
        // replaced table; freeTable gives it back.
        bus->addRef();
        table->buses.push_back(std::move(entry));
    }
    for (int64_t channel : m_outputChannels) {
        // With output channels 0 to 3 and one stereo bus on 0 and 1, channels 2 and 3 end up in
        // this list.
        if (std::find(mapped.begin(), mapped.end(), channel) == mapped.end())
            table->unmapped.push_back(channel);
    }
    const OutputTable *old = m_table.exchange(table);
    if (old != nullptr)
        m_retired.push_back(old);
    // A replaced table that the callback holds right now stays in m_retired until a later publish
    // or the destructor.
    reclaimTables(false);
}

// Tables are deleted and their bus references released here rather than in the callback, which
// only sets and clears the in-use mark. m_retired has no lock, so publishing and reclaiming must
// stay on one thread at a time.
void RzAudioDevice::reclaimTables(bool all)
{
    auto it = m_retired.begin();
    while (it != m_retired.end()) {
        // A table that is no longer published and not marked in use can no
        // longer be picked up by the callback.
        if (all || m_tableInUse.load() != *it) {
            freeTable(*it);
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

void RzAudioDevice::freeTable(const OutputTable *table)
{
    if (table == nullptr)
        return;
    for (const OutputBus &entry : table->buses)
        entry.bus->release();
    delete table;
}

// Marks the current table as in use and returns it, possibly null. There is a single mark, so the
// caller must hold one table at a time and end with releaseTable.
const RzAudioDevice::OutputTable *RzAudioDevice::acquireTable()
{
    const OutputTable *table = m_table.load();
    for (;;) {
        // The table could be replaced and freed between the load and this mark, so the pointer is
        // loaded again afterwards. If it is unchanged, a later reclaim sees the mark; if not, the
        // newer table is tried. The mark must come before the second load, an order the default
        // memory ordering of atomics keeps.
        m_tableInUse.store(table);
        const OutputTable *again = m_table.load();
        if (again == table)
            return table;
        table = again;
    }
}

void RzAudioDevice::releaseTable()
{
    // Without a mark, the next reclaimTables can free the table if it has been replaced, so the
    // callback must not touch it after this.
    m_tableInUse.store(nullptr);
}

// ---- one cycle --------------------------------------------------------------------

bool RzAudioDevice::process()
{
    // Does no audio work; the device's cycle runs from processCallback.
    return true;
}

float *RzAudioDevice::pinBuffer(const RzPinNode *pin) const
{
    // Only input pins are read from the driver. Output pins, a missing driver and channels outside
    // its range all give null.
    if (pin == nullptr || pin->direction() != kBusInput || m_driver == nullptr ||
        !isDriverChannel(pin->channel()))
        return nullptr;
    return m_driver->inputBuffer(int32_t(pin->channel()));
}

int64_t RzAudioDevice::driverBufferSize() const
{
    // Zero without a driver makes both callback paths return before they use m_driver.
    return m_driver != nullptr ? m_driver->bufferSize() : 0;
}

void RzAudioDevice::setOutputMuted(bool muted)
{
    m_outputMuted.store(muted, std::memory_order_relaxed);
}

void RzAudioDevice::processCallback()
{
    const int64_t frames = driverBufferSize();
    if (frames <= 0)
        return;
    const bool muted = m_outputMuted.load(std::memory_order_relaxed);
    const int64_t block = audioSys() != nullptr ? audioSys()->blockSize() : 0;
    const OutputTable *table = acquireTable();
    const bool anyBus = table != nullptr && !table->buses.empty();
    // A block of 256 against a period of 480 takes the fixed-block path. Silence and a device with
    // no open bus need no blocks cut to size, so they stay on the direct path whatever the sizes
    // are.
    if (!muted && block > 0 && block != frames && anyBus) {
        // processFixedBlock acquires the table itself and may get a newer one, so this hold ends
        // first.
        releaseTable();
        processFixedBlock(block);
        return;
    }
    if (table != nullptr) {
        if (m_loadMeter != nullptr)
            m_loadMeter->beginMeasurement();
        // The system's cycle also advances when no output bus is open, but not while muted.
        if (!muted && audioSys() != nullptr)
            audioSys()->nextCycle();
        writeOutputs(table, frames, muted);
        if (m_loadMeter != nullptr)
            m_loadMeter->endMeasurement();
    }
    releaseTable();
}

// Runs each bus and places its block in the driver's buffers. m_written records which channels
// already hold this period's sound, which decides between copying, adding and clearing. The caller
// must hold the table and have a driver.
void RzAudioDevice::writeOutputs(const OutputTable *table, int64_t frames, bool muted)
{
    // All flags are reset before the first bus writes; resetting them bus by bus would make a
    // second bus on the same channel overwrite the first.
    for (const OutputBus &entry : table->buses) {
        for (const OutputPin &pin : entry.pins) {
            if (pin.channel >= 0 && pin.channel < kSummedChannels)
                m_written[size_t(pin.channel)] = false;
        }
    }
    for (const OutputBus &entry : table->buses) {
        if (!muted)
            entry.bus->process();
        const RzAudioBuffer *block = entry.bus->buffer();
        // Never more than the block holds; the rest of the period is silent.
        const int64_t count = block != nullptr ? std::min(frames, block->frameCount()) : 0;
        for (const OutputPin &pin : entry.pins) {
            if (!isDriverChannel(pin.channel))
                continue;
            float *out = m_driver->outputBuffer(int32_t(pin.channel));
            if (out == nullptr)
                continue;
            // Only channels below kSummedChannels have a flag; for higher ones each block is
            // copied, not added.
            const bool tracked = pin.channel < kSummedChannels;
            if (muted) {
                clearSamples(out, frames);
                if (tracked)
                    m_written[size_t(pin.channel)] = true;
                continue;
            }
            const float *samples = block != nullptr ? block->channel(pin.index) : nullptr;
            // The flag stays unset here, so a tracked channel can still take a later bus or be
            // cleared by the last loop.
            if (samples == nullptr)
                continue;
            // The first bus on a channel replaces the old contents and clears the tail, later ones
            // add to it. With a period of 512 and a block of 480, the first copies 480 samples and
            // clears 32; a second adds to the first 480 only.
            if (tracked && m_written[size_t(pin.channel)]) {
                for (int64_t f = 0; f < count; ++f)
                    out[f] += samples[f];
            } else {
                std::memcpy(out, samples, size_t(count) * sizeof(float));
                clearSamples(out + count, frames - count);
            }
            if (tracked)
                m_written[size_t(pin.channel)] = true;
        }
    }
    // A mapped channel that received nothing, and every channel no open bus
    // feeds, is silent rather than repeating an old block.
    for (const OutputBus &entry : table->buses) {
        for (const OutputPin &pin : entry.pins) {
            if (pin.channel < 0 || pin.channel >= kSummedChannels || m_written[size_t(pin.channel)])
                continue;
            clearSamples(m_driver->outputBuffer(int32_t(pin.channel)), frames);
            m_written[size_t(pin.channel)] = true;
        }
    }
    silenceOutputs(table, frames);
}

void RzAudioDevice::silenceOutputs(const OutputTable *table, int64_t frames)
{
    for (int64_t channel : table->unmapped) {
        if (isDriverChannel(channel))
            clearSamples(m_driver->outputBuffer(int32_t(channel)), frames);
    }
}

// ---- fixed-block path ------------------------------------------------------------

void RzAudioDevice::bufferSizeChanged()
{
    RzAudioProcess::bufferSizeChanged();
    const int64_t block = audioSys() != nullptr ? audioSys()->blockSize() : 0;
    // An unchanged block size keeps the arrays and the samples waiting in them; preparing them
    // again would drop those samples.
    if (block > 0 && block != m_fixedBlockSize.load())
        prepareCarry(block);
}

void RzAudioDevice::prepareCarry(int64_t frames)
{
    // Runs on the main thread while processing is suspended, so the callback
    // never allocates: it finds the arrays ready for the block size it uses.
    m_fixedBlockSize.store(0);
    freeCarry();
    // The reference lets the loop store each pointer in m_carry, and the empty parentheses fill
    // the array with zeros.
    for (float *&carry : m_carry)
        carry = new float[size_t(frames)]();
    m_carryFrames = 0;
    m_carryStart = 0;
    // Stored last, because processFixedBlock uses the arrays only when its block size equals this
    // value.
    m_fixedBlockSize.store(frames);
}

void RzAudioDevice::freeCarry()
{
    for (float *&carry : m_carry) {
        delete[] carry;
        // Null pointers make a repeated call harmless, as when the destructor follows an earlier
        // prepareCarry.
        carry = nullptr;
    }
}

// Fills one driver period from blocks of a fixed size. With a block of 256 and a period of 480,
// the first call runs two cycles, uses 256 + 224 samples and carries 32. The next call starts with
// those 32, takes 256 and then 192, and carries 64.
void RzAudioDevice::processFixedBlock(int64_t size)
{
    const int64_t frames = driverBufferSize();
    if (frames <= 0)
        return;
    const OutputTable *table = acquireTable();
    if (table == nullptr) {
        releaseTable();
        return;
    }
    if (size <= 0 || size != m_fixedBlockSize.load()) {
        // No carry arrays for this size: silence rather than allocating here.
        for (const OutputBus &entry : table->buses) {
            for (const OutputPin &pin : entry.pins) {
                if (isDriverChannel(pin.channel))
                    clearSamples(m_driver->outputBuffer(int32_t(pin.channel)), frames);
            }
        }
        silenceOutputs(table, frames);
        releaseTable();
        return;
    }

    int64_t filled = 0;
    while (filled < frames) {
        // Carried samples are older than anything a new cycle makes, so they go out first. With a
        // block of 512 and a period of 128, one cycle leaves 384 samples, which serve the next
        // three calls without running another.
        if (m_carryFrames > 0) {
            const int64_t n = std::min(m_carryFrames, frames - filled);
            // k numbers the pins across all buses in table order. It advances even for a pin
            // without a driver buffer, so that this loop and the one that fills the arrays agree
            // on which array belongs to a pin.
            size_t k = 0;
            for (const OutputBus &entry : table->buses) {
                for (const OutputPin &pin : entry.pins) {
                    float *out =
                        isDriverChannel(pin.channel) ? m_driver->outputBuffer(int32_t(pin.channel)) : nullptr;
                    if (out != nullptr) {
                        // There are kCarryArrays arrays; pins beyond that number are silent for
                        // this stretch.
                        if (k < size_t(kCarryArrays))
                            std::memcpy(out + filled, m_carry[k] + m_carryStart, size_t(n) * sizeof(float));
                        else
                            clearSamples(out + filled, n);
                    }
                    ++k;
                }
            }
            // Moved once after all pins, since they share one read position. From 384 waiting
            // samples, a period of 128 leaves 256, starting at 128.
            m_carryStart += n;
            m_carryFrames -= n;
            filled += n;
            continue;
        }

        // One system cycle goes with each block, so a long period advances the system several
        // times and a period served from the carry not at all.
        if (audioSys() != nullptr)
            audioSys()->nextCycle();
        if (m_loadMeter != nullptr)
            m_loadMeter->beginMeasurement();
        for (const OutputBus &entry : table->buses)
            entry.bus->process();
        // The last block of a period may be used in part: with 256 of 480 frames filled, n is 224.
        const int64_t n = std::min(size, frames - filled);
        size_t k = 0;
        for (const OutputBus &entry : table->buses) {
            const RzAudioBuffer *block = entry.bus->buffer();
            // A block shorter than the fixed size counts as silence, because the copies below read
            // size samples in all and would run past its end.
            const bool whole = block != nullptr && block->frameCount() >= size;
            for (const OutputPin &pin : entry.pins) {
                const float *samples = whole ? block->channel(pin.index) : nullptr;
                float *out =
                    isDriverChannel(pin.channel) ? m_driver->outputBuffer(int32_t(pin.channel)) : nullptr;
                if (out != nullptr) {
                    if (samples != nullptr)
                        std::memcpy(out + filled, samples, size_t(n) * sizeof(float));
                    else
                        clearSamples(out + filled, n);
                }
                // The unused tail is kept even when the driver has no buffer for the pin. A
                // missing block clears the array, so that the next call doesn't replay old
                // samples.
                if (n < size && k < size_t(kCarryArrays)) {
                    if (samples != nullptr)
                        std::memcpy(m_carry[k], samples + n, size_t(size - n) * sizeof(float));
                    else
                        clearSamples(m_carry[k], size - n);
                }
                ++k;
            }
        }
        // When the whole block was used nothing has to be reset: this point is reached only with
        // m_carryFrames at 0.
        if (n < size) {
            m_carryFrames = size - n;
            m_carryStart = 0;
        }
        if (m_loadMeter != nullptr)
            m_loadMeter->endMeasurement();
        filled += n;
    }
    // The loops above visit only mapped pins, so the channels without an open bus are cleared once
    // for the whole period.
    silenceOutputs(table, frames);
    releaseTable();
}
