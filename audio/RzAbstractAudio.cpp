/*
 * Supplies the defaults that a platform driver builds on. Selection by name is turned into an
 * index and passed to the virtual index-based selector, so a driver that replaces the lists and
 * index methods gets the name methods with them. Device callbacks enter at processBlock(), which
 * counts itself in m_inFlight and runs the node in m_device only when it is alone and not
 * suspended; otherwise the block is silenced. setSuspended() watches the same count, so the node
 * can be exchanged in between: suspend, delete, create, tell the client, resume.
 */
#include "audio/RzAbstractAudio.h"

#include "audio/IAudioClient.h"
#include "audio/RzAudioDevice.h"
#include "foundation/RzUtilities.h"

#include <cstring>

namespace {

// First index of name in names, compared case-sensitively; -1 when absent.
int64_t indexOfName(const QStringList &names, const QString &name)
{
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i) == name)
            return i;
    }
    return -1;
}

// An index outside the list, such as 0 on an empty list, gives an empty string, which
// selectDriver() takes as "no such driver".
QString nameAt(const QStringList &names, int64_t index)
{
    if (index < 0 || index >= names.size())
        return QString();
    return names.at(int(index));
}

// The wait allows 3 s of driver time, or 201 sleeps of 20 ms, about 4 s, when that time does not
// advance.
constexpr double kSuspendWaitNanoseconds = 3000000000.0;
constexpr int kSuspendSleepMilliseconds = 20;
constexpr int kSuspendMaxSleeps = 201;
constexpr int kMaxRateTableEntries = 1000;
// Most output channels a block of silence is written to.
constexpr int32_t kMaxSilencedChannels = 1024;

} // namespace

const double RzAbstractAudio::kDefaultSampleRates[14] = {11025, 22050,  32000,  44100,  48000,  64000,  88200,
                                                         96000, 128000, 176400, 192000, 352800, 384000, 0.0};

RzAbstractAudio::RzAbstractAudio(IAudioClient *client) : m_client(client) {}

RzAbstractAudio::~RzAbstractAudio()
{
    // The pointer is taken out before the node is destroyed, so m_device never refers to a node
    // being deleted. Unlike deleteDevice(), this does not tell the client.
    if (RzAudioDevice *device = m_device.exchange(nullptr))
        RzObject::destroy(static_cast<RzAudioProcess *>(device));
}

bool RzAbstractAudio::isOpen() const
{
    return false;
}

bool RzAbstractAudio::hasSeparateInputDriver() const
{
    return false;
}

bool RzAbstractAudio::selectDefaultDriver()
{
    return selectDriverByName(QStringLiteral("Built-In Output"));
}

QStringList RzAbstractAudio::driverNames() const
{
    return m_driverNames;
}

QString RzAbstractAudio::driverName() const
{
    return nameAt(driverNames(), driverIndex());
}

int64_t RzAbstractAudio::driverIndex() const
{
    return 0;
}

bool RzAbstractAudio::selectDriver(int64_t index)
{
    const QString name = nameAt(driverNames(), index);
    if (name.isEmpty())
        return false;
    // Choosing the current driver again keeps its node. The answer comes from isOpen(), so it is
    // false here even after a replacement unless a driver overrides that method.
    if (name != driverName())
        replaceDevice();
    return isOpen();
}

void RzAbstractAudio::replaceDevice()
{
    // Suspending comes first because a callback inside the graph would still be using the node
    // that deleteDevice() destroys. The client hears of the new node before callbacks may run it.
    setSuspended(true);
    deleteDevice();
    createDevice();
    if (m_client != nullptr)
        m_client->audioDeviceChanged();
    setSuspended(false);
}

bool RzAbstractAudio::selectDriverByName(const QString &name)
{
    const int64_t index = indexOfName(driverNames(), name);
    return index >= 0 && selectDriver(index);
}

bool RzAbstractAudio::selectDefaultInputDriver()
{
    return selectInputDriverByName(QStringLiteral("Built-In Input"));
}

QStringList RzAbstractAudio::inputDriverNames() const
{
    return m_inputDriverNames;
}

QString RzAbstractAudio::inputDriverName() const
{
    return nameAt(inputDriverNames(), inputDriverIndex());
}

int64_t RzAbstractAudio::inputDriverIndex() const
{
    return 0;
}

bool RzAbstractAudio::selectInputDriver(int64_t)
{
    return false;
}

bool RzAbstractAudio::selectInputDriverByName(const QString &name)
{
    const int64_t index = indexOfName(inputDriverNames(), name);
    return index >= 0 && selectInputDriver(index);
}

bool RzAbstractAudio::isInputChannelActive() const
{
    return true;
}

bool RzAbstractAudio::setInputChannelActive(int32_t, bool)
{
    return true;
}

float *RzAbstractAudio::inputBuffer(int32_t) const
{
    return nullptr;
}

QStringList RzAbstractAudio::inputChannelNames() const
{
    return m_inputChannelNames;
}

QString RzAbstractAudio::inputStereoName() const
{
    return m_inputStereoName;
}

bool RzAbstractAudio::isOutputChannelActive() const
{
    return true;
}

bool RzAbstractAudio::setOutputChannelActive(int32_t, bool)
{
    return true;
}

float *RzAbstractAudio::outputBuffer(int32_t) const
{
    return nullptr;
}

QList<BusInfo> RzAbstractAudio::outputGroups() const
{
    return m_outputGroups;
}

QStringList RzAbstractAudio::clockSourceNames() const
{
    return QStringList();
}

int RzAbstractAudio::clockSourceCount() const
{
    return 0;
}

bool RzAbstractAudio::clockCapability() const
{
    return false;
}

int RzAbstractAudio::clockSourceIndex() const
{
    return 0;
}

QStringList RzAbstractAudio::sampleRateNames() const
{
    QStringList names;
    // Six significant digits print every default rate in full, for example "44100" and "384000"; a
    // rate of 1000000 would become "1e+06".
    for (int64_t rate : m_sampleRates)
        names << QStringLiteral("%1").arg(double(rate), 0, 'g', 6);
    return names;
}

int RzAbstractAudio::updateSampleRates()
{
    // The 0.0 terminator ends the loop after 13 rates. They are appended to what the list already
    // holds, and the result is the size of the whole list.
    for (int i = 0; i < kMaxRateTableEntries && i < 14 && kDefaultSampleRates[i] != 0.0; ++i)
        m_sampleRates.append(int64_t(kDefaultSampleRates[i]));
    return m_sampleRates.size();
}

double RzAbstractAudio::sampleRate() const
{
    return m_sampleRate.load(std::memory_order_relaxed);
}

bool RzAbstractAudio::setSampleRate(double hz)
{
    // The rate is kept although the answer is false, so sampleRate() reports it from now on.
    m_sampleRate.store(hz, std::memory_order_relaxed);
    return false;
}

int64_t RzAbstractAudio::sampleRateIndex() const
{
    const double rate = sampleRate();
    // The comparison is exact: with the default table 48000 gives 4, while a rate that is not
    // listed gives 0, the same answer as for the first entry.
    for (int i = 0; i < m_sampleRates.size(); ++i) {
        if (double(m_sampleRates.at(i)) == rate)
            return i;
    }
    return 0;
}

double RzAbstractAudio::sampleRateAt(int64_t index) const
{
    if (index < 0 || index >= m_sampleRates.size())
        return 0.0;
    return double(m_sampleRates.at(int(index)));
}

int32_t RzAbstractAudio::inputLatency() const
{
    return 0;
}

int32_t RzAbstractAudio::outputLatency() const
{
    return 0;
}

int RzAbstractAudio::timingQueryA() const
{
    return 0;
}

int RzAbstractAudio::timingQueryB() const
{
    return 0;
}

double RzAbstractAudio::samplePosition() const
{
    return 0.0;
}

double RzAbstractAudio::timeNanoseconds() const
{
    return 0.0;
}

void RzAbstractAudio::setSuspended(bool on)
{
    // Suspensions do not add up: a second setSuspended(true) returns at once, and a single
    // setSuspended(false) resumes.
    if (on == m_suspended.load())
        return;
    if (!on) {
        // A callback still inside finishes; its decrement stops at 0.
        m_inFlight.store(0);
        // The flag is cleared after the count is zeroed, so the first callback allowed in counts
        // 1; a leftover count would make it look nested and silence it.
        m_suspended.store(false);
        return;
    }
    m_suspended.store(true);
    if (m_inFlight.load() <= 0)
        return;
    // Wait for the callback in flight, bounded by driver time and by the
    // number of sleeps (driver time may stand still when callbacks stop).
    const double limit = timeNanoseconds() + kSuspendWaitNanoseconds;
    // With the default clock, fixed at 0, the time test always holds and the sleep limit ends the
    // loop. When either limit is reached the flag stays set and the caller goes on, even if the
    // callback has not left.
    for (int sleeps = 1; timeNanoseconds() <= limit; ++sleeps) {
        pause(kSuspendSleepMilliseconds);
        if (m_inFlight.load() <= 0 || sleeps >= kSuspendMaxSleeps)
            break;
    }
}

bool RzAbstractAudio::hasBufferSizes() const
{
    return false;
}

bool RzAbstractAudio::selectDefaultBufferSize()
{
    return selectBufferSizeByName(QStringLiteral("1024"));
}

QStringList RzAbstractAudio::bufferSizeNames() const
{
    return QStringList();
}

QString RzAbstractAudio::bufferSizeName() const
{
    return nameAt(bufferSizeNames(), bufferSizeIndex());
}

int64_t RzAbstractAudio::bufferSizeIndex() const
{
    return 0;
}

bool RzAbstractAudio::setBufferSizeIndex(int64_t)
{
    return false;
}

bool RzAbstractAudio::selectBufferSizeByName(const QString &name)
{
    const int64_t index = indexOfName(bufferSizeNames(), name);
    return index >= 0 && setBufferSizeIndex(index);
}

void RzAbstractAudio::announceDeviceChange()
{
    if (m_client != nullptr)
        m_client->audioDeviceWillChange();
}

int RzAbstractAudio::spareQuery() const
{
    return 0;
}

int64_t RzAbstractAudio::bufferSize() const
{
    return m_bufferSize.load(std::memory_order_relaxed);
}

void RzAbstractAudio::processBlock()
{
    // fetch_add() returns the previous count, so 1 means that no other callback is inside.
    const int64_t count = m_inFlight.fetch_add(1) + 1;
    if (count == 1 && !m_suspended.load()) {
        RzAudioDevice *device = m_device.load();
        if (device == nullptr) {
            // This return skips the decrement at the end, so the count is given back here.
            m_inFlight.store(0);
            silenceOutputs(false);
            return;
        }
        runDevice(device);
    } else {
        silenceOutputs(count > 1);
    }
    int64_t current = m_inFlight.load();
    // Decrements only while the count is positive. If setSuspended(false) zeroed it meanwhile, a
    // plain subtraction would leave -1, and the next callback would count 0 and be silenced. A
    // failed exchange reloads current.
    while (current > 0 && !m_inFlight.compare_exchange_weak(current, current - 1)) {
    }
}

void RzAbstractAudio::silenceOutputs(bool nested)
{
    if (nested)
        return;
    const int64_t frames = bufferSize();
    if (frames <= 0)
        return;
    // Output channels are numbered from 0 without gaps.
    for (int32_t channel = 0; channel < kMaxSilencedChannels; ++channel) {
        // The first null array ends the loop, so the default outputBuffer() means nothing is
        // written.
        float *out = outputBuffer(channel);
        if (out == nullptr)
            break;
        std::memset(out, 0, size_t(frames) * sizeof(float));
    }
}

void RzAbstractAudio::runDevice(RzAudioDevice *device)
{
    device->processCallback();
}

void RzAbstractAudio::pause(int milliseconds)
{
    sleepMilliseconds(milliseconds);
}

void RzAbstractAudio::deleteDevice()
{
    RzAudioDevice *device = m_device.load();
    if (device == nullptr)
        return;
    // The client is told while audioDevice() still returns the old node. The pointer is then
    // cleared before the node is destroyed, so a callback that loads it afterwards finds null.
    if (m_client != nullptr)
        m_client->audioDeviceWillChange();
    m_device.store(nullptr);
    RzObject::destroy(static_cast<RzAudioProcess *>(device));
}

void RzAbstractAudio::createDevice(RzObject *parent)
{
    // This overwrites the pointer without deleting an earlier node, so deleteDevice() has to come
    // first when there is one.
    m_device.store(new RzAudioDevice(this, parent));
}
