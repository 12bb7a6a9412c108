#include "audio/RzAuAudio.h"

#include "audio/IAudioClient.h"
#include "audio/RzAuCoreAudio.h"
#include "audio/RzAuDevice.h"
#include "audio/RzAuDeviceList.h"
#include "audio/RzAudioDevice.h"
#include "foundation/RzReplaceableClock.h"
#include "platform/pal/Host.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

RzAuAudio::RzAuAudio(RzObject *parent, IAudioClient *client, std::shared_ptr<pal::Host> host)
    : RzAbstractAudio(client), RzObject(parent), m_host(host ? std::move(host) : pal::sharedHost())
{
    setClassName("RzAuAudio");
    m_inputDeviceList = new RzAuDeviceList(this, *m_host, true);
    m_outputDeviceList = new RzAuDeviceList(this, *m_host, false);
    for (RzAuDevice *device : m_outputDeviceList->devices())
        m_driverNames << device->name();
    for (RzAuDevice *device : m_inputDeviceList->devices())
        m_inputDriverNames << device->name();
    m_core.store(new RzAuCoreAudio(this, *m_host, m_inputDeviceList->defaultDevice(),
                                   m_outputDeviceList->defaultDevice(), kSelectionFrames, kSelectionRate));
    if (QCoreApplication::instance() != nullptr) {
        m_watch = std::make_unique<QTimer>();
        m_watch->setInterval(kWatchIntervalMs);
        QObject::connect(m_watch.get(), &QTimer::timeout, [this] { checkDevice(); });
        m_watch->start();
    }
}

namespace {

// True when the device offers the rate, or names none (and may take any).
bool offersRate(const RzAuDevice *device, int64_t rate)
{
    return device->rateRanges().empty() || device->supportsRate(float(rate));
}

} // namespace

void RzAuAudio::checkDevice()
{
    RzAuCoreAudio *core = m_core.load();
    if (core == nullptr)
        return;
    if (!m_lost) {
        if (!core->hasStoppedByItself())
            return;
        markLost("stopped (unplugged, or its sound server went away)");
        return;
    }
    const qint64 now = RzReplaceableClock::now();
    if (now < m_nextReopen)
        return;
    m_nextReopen = now + kReopenIntervalMs;
    ++m_reopenAttempts;
    RzAuDevice *input = inputDevice();
    RzAuDevice *output = outputDevice();
    if (input == nullptr || output == nullptr)
        return;
    const int32_t frames = core->bufferFrames();
    const int64_t wanted = m_wantedRate > 0 ? m_wantedRate : int64_t(core->sampleRate());
    // What the users see stays as it is until a pair runs.
    const int64_t shownFrames = bufferSize();
    const double shownRate = sampleRate();
    const int64_t shownPosition = m_frameCounter.load();
    const double shownTime = m_time.load();

    // At the rate last asked for, else the one it ran at, else one both
    // offer now. A try that fails may have shown that the device now runs
    // at other rates (a sound server started again at another rate tells its
    // rate when a stream of ours reaches it): then they are read once more.
    QList<int64_t> tried;
    bool runs = false;
    for (int pass = 0; pass < 2 && !runs; ++pass) {
        const bool inputChanged = input->rereadRates(*m_host);
        const bool outputChanged = output->rereadRates(*m_host);
        if (pass > 0 && !inputChanged && !outputChanged)
            break;
        for (int64_t rate : {wanted, m_ranRate, RzAuCoreAudio::lowestCommonRate(input, output)}) {
            if (rate <= 0 || tried.contains(rate) || !offersRate(input, rate) || !offersRate(output, rate))
                continue;
            tried << rate;
            if ((runs = openPair(input, output, frames, rate)))
                break;
        }
    }
    if (!runs) {
        m_bufferSize.store(shownFrames);
        m_sampleRate.store(shownRate);
        m_frameCounter.store(shownPosition);
        m_time.store(shownTime);
        return;
    }
    deleteDevice();
    announcePair();
    pairRuns();
    say(QStringLiteral("audio: the device \"%1\" is back; the graph runs again at %2 Hz")
            .arg(m_lostName)
            .arg(qint64(m_core.load()->sampleRate())));
}

// The pair should run and does not: the graph stays suspended, so the outputs
// are silent, and checkDevice tries the pair again every kReopenIntervalMs.
void RzAuAudio::markLost(const char *why)
{
    m_lostName = driverName().isEmpty() && outputDevice() != nullptr ? outputDevice()->name() : driverName();
    if (m_lost)
        return; // said once, until a pair runs again
    m_lost = true;
    m_reopenAttempts = 0;
    m_nextReopen = RzReplaceableClock::now() + kReopenIntervalMs;
    setSuspended(true); // no cycle runs the graph: the outputs are silent
    say(QStringLiteral("audio: the device \"%1\" %2; outputs silenced, trying to reopen it every %3 s")
            .arg(m_lostName, QLatin1String(why))
            .arg(kReopenIntervalMs / 1000));
}

void RzAuAudio::say(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
    if (m_client != nullptr)
        m_client->audioDeviceNotice(line);
}

RzAuAudio::~RzAuAudio()
{
    m_watch.reset();
    setSuspended(true);
    if (RzAuCoreAudio *core = m_core.exchange(nullptr))
        core->release();
    m_inputDeviceList->release();
    m_outputDeviceList->release();
}

bool RzAuAudio::isOpen() const
{
    RzAuCoreAudio *core = m_core.load();
    return core != nullptr && core->isOpen();
}

bool RzAuAudio::hasSeparateInputDriver() const
{
    return false;
}

int64_t RzAuAudio::driverIndex() const
{
    return m_driverIndex;
}

bool RzAuAudio::selectDriver(int64_t index)
{
    if (index == m_driverIndex)
        return false;
    const QList<RzAuDevice *> outputs = m_outputDeviceList->devices();
    if (index < 0 || index >= outputs.size())
        return false;
    RzAuDevice *output = outputs.at(int(index));

    // The input whose name contains the output's name (the last one), else the
    // last system default input, else the input the pair has now.
    RzAuDevice *input = nullptr;
    const QList<RzAuDevice *> inputs = m_inputDeviceList->devices();
    for (RzAuDevice *candidate : inputs) {
        if (candidate->name().contains(output->name(), Qt::CaseSensitive))
            input = candidate;
    }
    if (input == nullptr) {
        for (RzAuDevice *candidate : inputs) {
            if (candidate->isDefault())
                input = candidate;
        }
    }
    if (input == nullptr)
        input = inputDevice();
    if (input == nullptr)
        return false;
    return rebuild(input, output, kSelectionFrames, kSelectionRate, Selection::Driver, index);
}

int64_t RzAuAudio::inputDriverIndex() const
{
    return m_inputDriverIndex;
}

bool RzAuAudio::selectInputDriver(int64_t index)
{
    if (index == m_inputDriverIndex || outputDevice() == nullptr)
        return false;
    const QList<RzAuDevice *> inputs = m_inputDeviceList->devices();
    if (index < 0 || index >= inputs.size())
        return false;
    return rebuild(inputs.at(int(index)), outputDevice(), kSelectionFrames, kSelectionRate,
                   Selection::InputDriver, index);
}

bool RzAuAudio::isInputChannelActive() const
{
    return true;
}

bool RzAuAudio::setInputChannelActive(int32_t, bool)
{
    return true;
}

float *RzAuAudio::inputBuffer(int32_t channel) const
{
    RzAuCoreAudio *core = m_core.load();
    return core != nullptr ? core->inputBuffer(channel) : nullptr;
}

bool RzAuAudio::isOutputChannelActive() const
{
    return true;
}

bool RzAuAudio::setOutputChannelActive(int32_t, bool)
{
    return true;
}

float *RzAuAudio::outputBuffer(int32_t channel) const
{
    RzAuCoreAudio *core = m_core.load();
    return core != nullptr ? core->outputBuffer(channel) : nullptr;
}

QStringList RzAuAudio::clockSourceNames() const
{
    return QStringList{QStringLiteral("Internal")};
}

int RzAuAudio::clockSourceCount() const
{
    return 1;
}

bool RzAuAudio::clockCapability() const
{
    return true;
}

int RzAuAudio::clockSourceIndex() const
{
    return 0;
}

int RzAuAudio::updateSampleRates()
{
    m_sampleRates.clear();
    if (RzAuCoreAudio *core = m_core.load())
        m_sampleRates = core->sampleRates();
    return m_sampleRates.size();
}

bool RzAuAudio::setSampleRate(double hz)
{
    RzAuDevice *input = inputDevice();
    RzAuDevice *output = outputDevice();
    if (input == nullptr || output == nullptr)
        return false;
    if (!(hz >= 1.0 && hz <= 1e9))
        return false; // not a rate (NaN, negative, absurd)
    const int64_t asked = int64_t(hz);
    // A pair that names its rates and not this one is not touched: it goes
    // on as it runs. One that names none is tried.
    if (!offersRate(input, asked) || !offersRate(output, asked))
        return false;
    // A lost pair is not opened here: the watch reopens it, at this rate.
    if (m_lost) {
        m_wantedRate = asked;
        return false;
    }
    RzAuCoreAudio *core = m_core.load();
    const int64_t previous = int64_t(core->sampleRate());
    // One that does not run at the rate runs on at its own.
    if (!rebuild(input, output, core->bufferFrames(), asked, Selection::SampleRate, -1, previous)) {
        m_wantedRate = asked; // it runs at neither: lost, and back at this rate
        return false;
    }
    return int64_t(m_core.load()->sampleRate()) == asked;
}

int32_t RzAuAudio::inputLatency() const
{
    RzAuCoreAudio *core = m_core.load();
    return core != nullptr ? core->inputLatency() : 0;
}

int32_t RzAuAudio::outputLatency() const
{
    RzAuCoreAudio *core = m_core.load();
    return core != nullptr ? core->outputLatency() : 0;
}

int RzAuAudio::timingQueryA() const
{
    return 0;
}

int RzAuAudio::timingQueryB() const
{
    return 0;
}

double RzAuAudio::samplePosition() const
{
    return double(m_frameCounter.load(std::memory_order_relaxed));
}

double RzAuAudio::timeNanoseconds() const
{
    return m_time.load(std::memory_order_relaxed);
}

bool RzAuAudio::hasBufferSizes() const
{
    return true;
}

QStringList RzAuAudio::bufferSizeNames() const
{
    QStringList names;
    if (RzAuCoreAudio *core = m_core.load()) {
        for (int64_t size : core->bufferSizes())
            names << QStringLiteral("%1").arg(size);
    }
    return names;
}

int64_t RzAuAudio::bufferSizeIndex() const
{
    return m_bufferSizeIndex;
}

bool RzAuAudio::setBufferSizeIndex(int64_t index)
{
    if (index == m_bufferSizeIndex || inputDevice() == nullptr || outputDevice() == nullptr)
        return false;
    const QList<int64_t> sizes = m_core.load()->bufferSizes();
    if (index < 0 || index >= sizes.size())
        return false;
    return rebuild(inputDevice(), outputDevice(), int32_t(sizes.at(int(index))), kSelectionRate,
                   Selection::BufferSize, index);
}

void RzAuAudio::processBlock()
{
    // Single writer: only the output callback of the running pair counts.
    const int64_t frames = bufferSize();
    const double rate = sampleRate();
    // The cycle runs first: while it runs, the frame counter and the time are
    // those of the block's first frame, so every process reads the transport
    // at the block it renders. Then they move on past the block.
    RzAbstractAudio::processBlock();
    m_frameCounter.store(m_frameCounter.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
    if (rate > 0)
        m_time.store(m_time.load(std::memory_order_relaxed) + double(frames) * 1e9 / rate,
                     std::memory_order_relaxed);
}

RzAuDevice *RzAuAudio::inputDevice() const
{
    RzAuCoreAudio *core = m_core.load();
    return core != nullptr ? core->inputDevice() : nullptr;
}

RzAuDevice *RzAuAudio::outputDevice() const
{
    RzAuCoreAudio *core = m_core.load();
    return core != nullptr ? core->outputDevice() : nullptr;
}

// Replaces the device pair, the names and the device node. Every change of
// device, rate or size comes through here. A pair that does not run at the
// rate, whether it cannot be set up at it or does not start at it (backends
// refuse a rate they listed at either point), is set up and started at
// `fallbackRate` (when not 0) before its users hear of it, so they hear once,
// of the pair that runs. A pair that runs at neither is lost: the watch
// reopens it. Answers whether the new pair runs, so that a caller can go on
// to another device.
bool RzAuAudio::rebuild(RzAuDevice *input, RzAuDevice *output, int32_t frames, int64_t rate,
                        Selection selection, int64_t index, int64_t fallbackRate)
{
    setSuspended(true);
    deleteDevice();

    bool runs = openPair(input, output, frames, rate);
    if (!runs && fallbackRate > 0 && fallbackRate != rate) {
        runs = openPair(input, output, frames, fallbackRate);
        if (runs)
            say(QStringLiteral("audio: the device \"%1\" would not run at %2 Hz; it runs at %3 Hz")
                    .arg(output->name())
                    .arg(rate)
                    .arg(fallbackRate));
    }

    switch (selection) {
    case Selection::Driver:
        m_driverIndex = index;
        break;
    case Selection::InputDriver:
        m_inputDriverIndex = index;
        break;
    case Selection::BufferSize:
        m_bufferSizeIndex = index;
        break;
    case Selection::SampleRate:
        break;
    }
    announcePair();
    if (!runs) {
        if (selection != Selection::SampleRate)
            m_wantedRate = rate; // a new choice comes back as chosen
        markLost("did not start (unplugged, or in use by another program)");
        return false;
    }
    pairRuns();
    return true;
}

bool RzAuAudio::openPair(RzAuDevice *input, RzAuDevice *output, int32_t frames, int64_t rate)
{
    // The devices outlive the old pair: the lists hold them.
    if (RzAuCoreAudio *old = m_core.exchange(nullptr))
        old->release(); // stops both units before their buffers go
    auto *core = new RzAuCoreAudio(this, *m_host, input, output, frames, rate);
    m_core.store(core);
    // Size, rate and counters of the new pair before its first callback.
    refreshFromCore();
    if (core->status() != pal::kOk)
        return false;
    core->start();
    return isOpen();
}

void RzAuAudio::announcePair()
{
    buildChannelNames();
    createDevice(this);
    // Pins are offered as "Audio Device: <record>", whichever device pair is open.
    if (RzAudioDevice *node = audioDevice())
        node->RzMediaDevice::setName(QStringLiteral("Audio Device"));
    if (m_client != nullptr)
        m_client->audioDeviceChanged();
}

void RzAuAudio::pairRuns()
{
    RzAuCoreAudio *core = m_core.load();
    m_lost = false; // whichever pair runs replaces a lost one
    m_wantedRate = int64_t(core->sampleRate());
    m_ranRate = m_wantedRate;
    setSuspended(false);
    std::fprintf(stderr, "audio: opened output \"%s\" and input \"%s\" at %.0f Hz, %d frames (%s)\n",
                 qPrintable(core->outputDevice()->name()), qPrintable(core->inputDevice()->name()),
                 core->sampleRate(), int(core->bufferFrames()), m_host->backendName());
    std::fflush(stderr);
}

void RzAuAudio::buildChannelNames()
{
    m_inputChannelNames.clear();
    m_outputGroups.clear();
    m_inputStereoName.clear();
    RzAuDevice *input = inputDevice();
    RzAuDevice *output = outputDevice();

    if (input != nullptr) {
        const QString prefix = inputDriverName();
        const int32_t n = input->channelCount();
        if (n > 1)
            m_inputStereoName = prefix + QStringLiteral(" Stereo");
        for (int32_t i = 0; i < n && i < RzAuCoreAudio::kMaxChannels; ++i)
            m_inputChannelNames << prefix + QString::asprintf(" %02d", i + 1);
    }

    if (output == nullptr)
        return;
    const QString d = driverName();
    const int32_t m = std::min(output->channelCount(), RzAuCoreAudio::kMaxChannels);
    auto mono = [this, &d](int32_t channel, const QString &label) {
        BusInfo group(QStringLiteral("Mono"), 2, 1);
        group.setLabel(label.isNull() ? d + QStringLiteral(" %1").arg(channel + 1) : label);
        group.setFirstChannel(channel);
        m_outputGroups.append(group);
    };
    if (m == 1) {
        mono(0, d + QStringLiteral(" Mono"));
        return;
    }
    int32_t k = 0;
    for (; k + 1 < m; k += 2) {
        const QString name = d + QStringLiteral(" Stereo") + QStringLiteral(" %1+%2").arg(k + 1).arg(k + 2);
        BusInfo stereo(name, 2, 2);
        stereo.setLabel(name);
        stereo.setFirstChannel(k);
        stereo.channelNames << d + QStringLiteral(" Left %1").arg(k + 1)
                            << d + QStringLiteral(" Right %1").arg(k + 2);
        m_outputGroups.append(stereo);
        mono(k, QString());
        mono(k + 1, QString());
    }
    // The last channel of an odd count gets a mono group of its own.
    if (k < m && m > 1)
        mono(k, QString());
}

void RzAuAudio::refreshFromCore()
{
    RzAuCoreAudio *core = m_core.load();
    m_bufferSize.store(core->bufferFrames());
    m_sampleRate.store(core->sampleRate());
    m_frameCounter.store(0);
    m_time.store(0.0);
}
