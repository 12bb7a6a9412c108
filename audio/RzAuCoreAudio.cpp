/*
 * Runs one capture unit and one render unit as a pair and carries samples between them and the
 * owner's audio cycle. The constructor opens and binds the units, works out which buffer sizes and
 * rates the devices share, and ends in configure, which sets the formats and lays out the sample
 * memory. The outcome stays in m_status, which start and isOpen consult. While running,
 * inputCallback fills and publishes a slot of m_input; renderCallback takes the input, runs the
 * owner's processBlock and copies the result out. RzAuAudio builds a new object for another rate
 * or size.
 */
#include "audio/RzAuCoreAudio.h"

#include "audio/RzAuAudio.h"
#include "audio/RzAuDevice.h"
#include "audio/RzAudioSys.h"
#include "platform/pal/Denormals.h"
#include "platform/pal/Host.h"
#include "platform/pal/Unit.h"

#include <algorithm>
#include <cstring>

namespace {

// Smallest size offered for selection, however small a device may go.
constexpr int64_t kSmallestOfferedSize = 64;

// A host that hands back no unit yet reports kOk gets kErrNoUnit here, so callers may dereference
// the unit on the status alone.
std::unique_ptr<pal::Unit> openUnit(pal::Host &host, pal::Status &status)
{
    std::unique_ptr<pal::Unit> unit = host.openUnit(status);
    if (!unit && status == pal::kOk)
        status = pal::kErrNoUnit;
    return unit;
}

} // namespace

// Never throws a failure at the caller: the first step that fails leaves its code in m_status, the
// later steps are skipped, and the object stays as a pair that start refuses.
RzAuCoreAudio::RzAuCoreAudio(RzAuAudio *owner, pal::Host &host, RzAuDevice *inputDevice,
                             RzAuDevice *outputDevice, int32_t bufferFrames, int64_t sampleRate)
    : RzObject(owner), m_owner(owner), m_host(host), m_inputDevice(inputDevice), m_outputDevice(outputDevice),
      m_bufferFrames(bufferFrames), m_sampleRate(sampleRate)
{
    setClassName("RzAuCoreAudio");
    // These references last until the destructor releases them, so the devices stay valid for as
    // long as the units are bound to them.
    if (m_inputDevice != nullptr)
        m_inputDevice->addRef();
    if (m_outputDevice != nullptr)
        m_outputDevice->addRef();

    // The capture unit: opened always, set up only for a full pair.
    m_inputUnit = openUnit(m_host, m_status);
    if (m_status == pal::kOk && m_inputDevice != nullptr && m_outputDevice != nullptr) {
        m_status = m_inputUnit->bind(m_inputDevice->deviceId(), pal::Dir::In);
        if (m_status == pal::kOk)
            m_status = m_inputUnit->setCaptureCallback(&RzAuCoreAudio::inputCallback, this);
        if (m_status == pal::kOk)
            m_status = m_inputUnit->initialize();
    }

    // The render unit.
    if ((m_status == pal::kOk || m_inputDevice == nullptr) && m_outputDevice != nullptr) {
        m_outputUnit = openUnit(m_host, m_status);
        if (m_status == pal::kOk)
            m_status = m_outputUnit->bind(m_outputDevice->deviceId(), pal::Dir::Out);
        if (m_status == pal::kOk)
            m_status = m_outputUnit->setRenderCallback(&RzAuCoreAudio::renderCallback, this);
        if (m_status == pal::kOk)
            m_status = m_outputUnit->initialize();
    }

    if (m_inputDevice == nullptr || m_outputDevice == nullptr || m_status != pal::kOk)
        return;

    // The buffer sizes both devices take.
    double inMin = 0, inMax = 0, outMin = 0, outMax = 0;
    m_status = m_host.bufferFrameRange(m_inputDevice->deviceId(), inMin, inMax);
    if (m_status == pal::kOk)
        m_status = m_host.bufferFrameRange(m_outputDevice->deviceId(), outMin, outMax);
    if (m_status != pal::kOk)
        return;
    const double smallest = std::max(inMin, outMin);
    const double largest = std::min(inMax, outMax);
    // Ranges of 32 to 4096 and 15 to 2048 overlap at 32 to 2048, which offers 64, 128 and so on up
    // to 2048, if kMaxBufferFrames allows that much. Doubling starts at the minimum when that is
    // above 64, so a minimum of 100 offers 100, 200, 400. Without an overlap the list stays empty
    // and configure still tries the asked size.
    if (smallest >= 0 && smallest <= largest && smallest <= kMaxBufferFrames) {
        m_minBufferSize = int64_t(smallest);
        m_maxBufferSize = largest < kMaxBufferFrames ? int64_t(largest) : kMaxBufferFrames;
        for (int64_t size = std::max(m_minBufferSize, kSmallestOfferedSize); size <= m_maxBufferSize;
             size *= 2)
            m_bufferSizes.append(size);
    }

    querySampleRates();
    m_status = configure();
}

// The units stop and go before the members are destroyed, because their callbacks hold a pointer
// to this object and use its sample memory. Either unit may be null after a failed construction.
RzAuCoreAudio::~RzAuCoreAudio()
{
    stop();
    if (m_inputUnit)
        m_inputUnit->uninitialize();
    if (m_outputUnit)
        m_outputUnit->uninitialize();
    m_inputUnit.reset();
    m_outputUnit.reset();
    if (m_inputDevice != nullptr)
        m_inputDevice->release();
    if (m_outputDevice != nullptr)
        m_outputDevice->release();
}

// Stays true when a unit ends by itself, since only stop clears m_started; hasStoppedByItself
// tells that case apart.
bool RzAuCoreAudio::isOpen() const
{
    return m_status == pal::kOk && m_started;
}

double RzAuCoreAudio::sampleRateAt(int index) const
{
    if (index < 0 || index >= m_sampleRates.size())
        return 0.0;
    return double(m_sampleRates.at(index));
}

// Lists a rate only where both devices name an identical range, and takes the range's minimum. A
// failed query leaves the list as it was and does not touch m_status, so the pair can still open.
void RzAuCoreAudio::querySampleRates()
{
    std::vector<pal::RateRange> in;
    std::vector<pal::RateRange> out;
    if (m_host.nominalRates(m_inputDevice->deviceId(), pal::Dir::In, in) != pal::kOk ||
        m_host.nominalRates(m_outputDevice->deviceId(), pal::Dir::Out, out) != pal::kOk)
        return;
    m_sampleRates.clear();
    for (const pal::RateRange &a : in) {
        for (const pal::RateRange &b : out) {
            if (a.min == b.min && a.max == b.max && a.min >= 1 && a.min <= 1e9)
                m_sampleRates.append(int64_t(a.min));
        }
    }
}

// Intersects each input range with each output range and keeps the lowest start: 44100 to 48000
// against 48000 to 96000 gives 48000. The answer is 0 when nothing overlaps or a device names no
// ranges, and callers must treat that as no rate.
int64_t RzAuCoreAudio::lowestCommonRate(const RzAuDevice *input, const RzAuDevice *output)
{
    bool found = false;
    float lowest = 0;
    for (const auto &a : input->rateRanges()) {
        for (const auto &b : output->rateRanges()) {
            const float lo = std::max(a.first, b.first);
            const float hi = std::min(a.second, b.second);
            if (lo <= hi && lo >= 1 && (!found || lo < lowest)) {
                lowest = lo;
                found = true;
            }
        }
    }
    return found && lowest <= 1e9f ? int64_t(lowest) : 0;
}

// The asked rate when both devices run at it, otherwise the lowest rate both
// support; the asked rate when they have none in common (setting it then fails).
int64_t RzAuCoreAudio::chooseSampleRate(int64_t asked) const
{
    const float rate = float(asked);
    if (m_inputDevice->supportsRate(rate) && m_outputDevice->supportsRate(rate))
        return asked;
    const int64_t lowest = lowestCommonRate(m_inputDevice, m_outputDevice);
    return lowest > 0 ? lowest : asked;
}

pal::Status RzAuCoreAudio::configure()
{
    const int64_t chosen = chooseSampleRate(m_sampleRate);
    // The constructor is still running here and the owner has not stored this pair yet, so its
    // core() answers null to a listener that asks now.
    if (chosen != m_sampleRate) {
        m_sampleRate = chosen;
        if (RzAudioSys::instance() != nullptr)
            RzAudioSys::instance()->notifyListeners();
    }
    const int32_t inChannels = m_inputDevice->channelCount();
    const int32_t outChannels = m_outputDevice->channelCount();
    // Checked before the counts are cast to unsigned and sized into memory. A device with zero
    // channels passes here and is turned down by start.
    if (inChannels > kMaxChannels || outChannels > kMaxChannels || m_bufferFrames < 1 ||
        m_bufferFrames > kMaxBufferFrames)
        return pal::kErrBadArgument;

    const double rate = double(m_sampleRate);
    if (pal::Status s = m_inputUnit->setFormat(uint32_t(inChannels), rate))
        return s;
    if (pal::Status s = m_outputUnit->setFormat(uint32_t(outChannels), rate))
        return s;
    if (pal::Status s = m_host.setNominalRate(m_inputDevice->deviceId(), rate))
        return s;
    if (pal::Status s = m_host.setNominalRate(m_outputDevice->deviceId(), rate))
        return s;
    if (pal::Status s = m_host.setBufferFrames(m_inputDevice->deviceId(), uint32_t(m_bufferFrames)))
        return s;
    if (pal::Status s = m_host.setBufferFrames(m_outputDevice->deviceId(), uint32_t(m_bufferFrames)))
        return s;

    const size_t frames = size_t(m_bufferFrames);
    m_inputChannels = inChannels;
    // One block holds three slots, each with its channels end to end. With 2 channels of 512
    // frames that is 3072 floats, and slot 2, channel 1 begins at (2 * 2 + 1) * 512 = 2560. The
    // tables point into this vector, so resizing it later would leave them dangling.
    m_inputStorage.assign(3 * size_t(inChannels) * frames, 0.0f);
    for (int s = 0; s < 3; ++s) {
        std::vector<float *> &table = m_input.slot(s);
        table.resize(size_t(inChannels));
        for (int32_t c = 0; c < inChannels; ++c)
            table[size_t(c)] = m_inputStorage.data() + (size_t(s) * size_t(inChannels) + size_t(c)) * frames;
    }
    m_input.reset();
    m_outputChannels = outChannels;
    m_outputStorage.assign(size_t(outChannels) * frames, 0.0f);
    m_outputBuffers.resize(size_t(outChannels));
    for (int32_t c = 0; c < outChannels; ++c)
        m_outputBuffers[size_t(c)] = m_outputStorage.data() + size_t(c) * frames;
    return pal::kOk;
}

// The pointer belongs to the slot in front now; fetch it again in each cycle, as takeInput may
// bring another slot forward.
float *RzAuCoreAudio::inputBuffer(int32_t channel) const
{
    if (channel < 0 || channel >= m_inputChannels)
        return nullptr;
    return m_input.front()[size_t(channel)];
}

float *RzAuCoreAudio::outputBuffer(int32_t channel) const
{
    if (channel < 0 || channel >= m_outputChannels)
        return nullptr;
    return m_outputBuffers[size_t(channel)];
}

// Called once per render callback, ahead of processBlock, so that the whole cycle reads the same
// captured block.
void RzAuCoreAudio::takeInput()
{
    m_input.update();
}

// A failure is kept in m_status, so calling this again returns the same code without another try;
// a retry needs a new object, which is what RzAuAudio::openPair makes.
pal::Status RzAuCoreAudio::start()
{
    if (m_inputUnit && m_inputUnit->isRunning())
        return pal::kOk;
    if (m_status != pal::kOk)
        return m_status;
    if (!m_inputUnit || !m_outputUnit || m_inputChannels == 0 || m_outputChannels == 0)
        return pal::kErrBadState;
    pal::Status s = m_inputUnit->start();
    if (s == pal::kOk) {
        s = m_outputUnit->start();
        if (s != pal::kOk)
            m_inputUnit->stop(); // leave nothing half running
    }
    // The status keeps a failed start too: the pair is open only when both run.
    m_status = s;
    m_started = s == pal::kOk;
    return s;
}

// Clearing m_started makes hasStoppedByItself answer false after a deliberate stop, so the owner's
// watch does not take it for a lost device.
void RzAuCoreAudio::stop()
{
    if (m_outputUnit && m_outputUnit->isRunning())
        m_outputUnit->stop();
    if (m_inputUnit && m_inputUnit->isRunning())
        m_inputUnit->stop();
    m_started = false;
}

bool RzAuCoreAudio::hasStoppedByItself() const
{
    if (!m_started)
        return false;
    return (m_inputUnit && m_inputUnit->hasStoppedByItself()) ||
           (m_outputUnit && m_outputUnit->hasStoppedByItself());
}

// One running unit is enough here, whereas isOpen needs both to have started.
bool RzAuCoreAudio::isRunning() const
{
    return (m_inputUnit && m_inputUnit->isRunning()) || (m_outputUnit && m_outputUnit->isRunning());
}

pal::Status RzAuCoreAudio::inputCallback(void *context, uint32_t frames)
{
    pal::ScopedFlushDenormals ftz;
    (void)frames; // the block always holds the configured frames; a short period is zero-filled
    auto *core = static_cast<RzAuCoreAudio *>(context);
    std::vector<float *> &block = core->m_input.back();
    const pal::Status s =
        core->m_inputUnit->renderInput(uint32_t(core->m_bufferFrames), block.data(), uint32_t(block.size()));
    // A failed read is not published, so its partly written slot does not reach the graph.
    if (s == pal::kOk)
        core->m_input.publish();
    return s;
}

pal::Status RzAuCoreAudio::renderCallback(void *context, uint32_t frames, float *const *out,
                                          uint32_t channels)
{
    pal::ScopedFlushDenormals ftz;
    auto *core = static_cast<RzAuCoreAudio *>(context);
    core->takeInput();
    // Runs even when there is no destination to write to, so the owner's frame counter and time
    // keep moving.
    core->m_owner->processBlock();
    if (out == nullptr)
        return pal::kOk;
    // A request for 700 frames against a block of 512 copies 512 and zeroes the remaining 188;
    // without the limit the copy would read past the channel's memory.
    const uint32_t n = std::min(frames, uint32_t(core->m_bufferFrames));
    for (uint32_t c = 0; c < channels; ++c) {
        float *dst = out[c];
        if (dst == nullptr)
            continue;
        if (c < core->m_outputBuffers.size()) {
            std::memcpy(dst, core->m_outputBuffers[c], n * sizeof(float));
            std::fill(dst + n, dst + frames, 0.0f);
        } else {
            // Device channels beyond the configured ones have no buffer behind them and are given
            // silence.
            std::fill(dst, dst + frames, 0.0f);
        }
    }
    return pal::kOk;
}
