// The performer's audio process on the main thread: what each value change
// does, the pop-up menus of the eight menu values, the 56 ms tick (camera
// pictures, input re-selection, the studio's requests, meters and warnings)
// and the display texts of the menu values.

#include "app/BivaneArtAudioProcess.h"

#include "app/BivaneStudioRecords.h"
#include "audio/RzAbstractAudio.h"
#include "audio/RzAudioBus.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzBus.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzSimpleCompressor.h"
#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzMenuRunner.h"
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"
#include "media/RzCamera.h"

#include <QAction>
#include <QMenu>
#include <QTimerEvent>

#include <cmath>
#include <memory>

namespace {

constexpr qint64 kSlowPassMs = 100;

// Shows a menu of plain entries through the menu runner; the chosen entry's
// text, or an empty text when dismissed.
QString chooseFrom(const QStringList &entries, bool *chosen)
{
    QMenu menu;
    for (const QString &entry : entries)
        menu.addAction(entry);
    QAction *action = RzMenuRunner::run(&menu);
    *chosen = action != nullptr;
    return action != nullptr ? action->text() : QString();
}

} // namespace

void BivaneArtAudioProcess::valueChanged(QGuiValue *changed)
{
    if (changed == nullptr || !m_syncSocket)
        return;
    const quint64 id = changed->id();
    const double v = changed->value();

    if (applyEffectValue(id, v, false)) {
        sendValue(changed, 0);
        return;
    }
    if (requestSlot(id) >= 0) {
        // A menu value is a button: back to 0 (which ends here as a change
        // of its own), and a press opens the menu. Never sent as a record.
        changed->setValue(0.0);
        if (v > 0.0)
            menuButton(id);
        return;
    }
    if (v > 0.0) {
        // Instrument and Kpxi exclude each other; the cleared one is reported first.
        if (id == kInstrument) {
            if (QGuiValue *other = value(kKpxi))
                other->setValue(0.0);
        } else if (id == kKpxi) {
            if (QGuiValue *other = value(kInstrument))
                other->setValue(0.0);
        }
    }
    sendValue(changed, recordFlags(id));
}

void BivaneArtAudioProcess::menuButton(quint64 id)
{
    RzAudioSys *system = RzAudioSys::instance();
    RzMediaDevices *devices = RzMediaDevices::instance();
    RzAudioMixer *mixer = RzAudioMixer::instance();
    switch (id) {
    case kAudioDevice: {
        RzAbstractAudio *driver = system != nullptr ? system->driver() : nullptr;
        if (driver == nullptr)
            return;
        const QStringList names = driver->driverNames();
        bool chosen = false;
        const QString name = chooseFrom(names, &chosen);
        if (!chosen)
            return;
        const int index = names.indexOf(name);
        if (index >= 0)
            system->selectDriver(index);
        updateDisplays();
        return;
    }
    case kMicInput:
    case kInstrInput: {
        if (devices == nullptr)
            return;
        const bool mic = id == kMicInput;
        const QString current = mic ? micInputName : instrumentInputName;
        std::unique_ptr<QMenu> menu(devices->buildInputMenu(kMediaAudio, nullptr, {}, current));
        QAction *action = RzMenuRunner::run(menu.get());
        if (action == nullptr)
            return;
        const QString name = action->text();
        menu.reset();
        if (name == current) {
            // Nothing changes, but the performer has chosen: the input the
            // process put in place of an absent stored one is now the one
            // saved.
            (mic ? keptMicInputName : keptInstrumentInputName).clear();
            return;
        }
        chooseInput(id, name);
        updateDisplays();
        return;
    }
    case kAudioOutputs: {
        if (devices == nullptr || mixer == nullptr)
            return;
        const QString current = mixer->defaultOutputName();
        std::unique_ptr<QMenu> menu(devices->buildOutputMenu(kMediaAudio, nullptr, {}, current));
        QAction *action = RzMenuRunner::run(menu.get());
        if (action == nullptr)
            return;
        const QString name = action->text();
        menu.reset();
        if (name == mixer->defaultOutputName())
            return;
        mixer->connectDefaultOutput(name);
        updateDisplays();
        return;
    }
    case kArtistAudioUpstream:
    case kArtistVideoUpstream: {
        const bool audio = id == kArtistAudioUpstream;
        qint64 index = -1;
        const QString caption = popupMenu(&index, audio);
        if (caption.isEmpty() || index < 0)
            return;
        if (audio)
            m_syncSocket->setAudioBitrate(AudioUpstreamRates[size_t(index)]);
        else
            m_syncSocket->setVideoBitrate(VideoUpstreamRates[size_t(index)]);
        if (QGuiValue *shown = value(id))
            shown->setText(caption);
        updateDisplays();
        return;
    }
    case kArtistVideoDevice: {
        if (devices == nullptr)
            return;
        RzBus *bus = devices->pickInputBus(kMediaVideo, view.data(), {}, QString());
        if (bus == nullptr)
            return;
        const QString name = bus->displayName(false);
        videoDeviceIndex = videoDeviceNames.indexOf(name);
        if (QGuiValue *shown = value(id))
            shown->setText(name);
        return;
    }
    case kChannelMode: {
        const QStringList modes = BivaneArtRules::channelModeNames();
        bool chosen = false;
        const int index = modes.indexOf(chooseFrom(modes, &chosen));
        if (!chosen || index < 0 || index > 2)
            return;
        channelMode.store(index, std::memory_order_relaxed);
        updateDisplays();
        return;
    }
    default:
        return;
    }
}

QString BivaneArtAudioProcess::popupMenu(qint64 *index, bool audio)
{
    const QStringList captions = upstreamRateNames(audio);
    bool chosen = false;
    const QString caption = chooseFrom(captions, &chosen);
    if (!chosen)
        return QString();
    if (index != nullptr)
        *index = captions.indexOf(caption);
    return caption;
}

void BivaneArtAudioProcess::selectKeptOrFirstInputs(bool switched)
{
    RzMediaDevices *devices = RzMediaDevices::instance();
    const QStringList inputs = devices != nullptr ? devices->inputBusNames(kMediaAudio, {}) : QStringList();
    if (inputs.isEmpty())
        return;
    // A kept input comes back first: a stored one that was absent at start,
    // or the one the performer had before the rebuild.
    auto select = [&](QString &kept, RzAudioBus *(BivaneArtAudioProcess::*selectOne)(const QString &)) {
        if (inputs.contains(kept) && (this->*selectOne)(kept) != nullptr) {
            kept.clear();
            return;
        }
        (this->*selectOne)(inputs.first());
        if (switched)
            kept.clear(); // not an input of this device: the one in use is saved
    };
    select(keptMicInputName, &BivaneArtAudioProcess::selectMicInput);
    select(keptInstrumentInputName, &BivaneArtAudioProcess::selectInstrumentInput);
}

void BivaneArtAudioProcess::carryOutRequests(const int64_t (&requests)[kRequestSlots])
{
    RzAudioSys *system = RzAudioSys::instance();
    RzMediaDevices *devices = RzMediaDevices::instance();
    RzAudioMixer *mixer = RzAudioMixer::instance();
    // The displays and the option lists are refreshed once, after every
    // request of the pass is carried out.
    bool changed = false;

    if (const int64_t i = requests[kRequestAudioDevice]; i >= 0) {
        RzAbstractAudio *driver = system != nullptr ? system->driver() : nullptr;
        if (driver != nullptr && i < driver->driverNames().size()) {
            // The driver change chooses both inputs anew as it rebuilds the
            // device, so the studio's input requests of this pass come after
            // it and win.
            system->selectDriver(i);
            changed = true;
        }
    }
    if (const int64_t i = requests[kRequestAudioOutputs]; i >= 0 && devices != nullptr && mixer != nullptr) {
        const QStringList outputs = devices->outputBusNames(kMediaAudio, {});
        if (i < outputs.size()) {
            mixer->connectDefaultOutput(outputs.at(int(i)));
            changed = true;
        }
    }
    if (const int64_t i = requests[kRequestChannelMode]; i >= 0 && i <= DualMono) {
        channelMode.store(i, std::memory_order_relaxed);
        changed = true;
    }
    for (const int slot : {int(kRequestMicInput), int(kRequestInstrInput)}) {
        const int64_t i = requests[slot];
        if (i < 0 || devices == nullptr)
            continue;
        const QStringList inputs = devices->inputBusNames(kMediaAudio, {});
        if (i >= inputs.size())
            continue;
        chooseInput(slot == kRequestMicInput ? kMicInput : kInstrInput, inputs.at(int(i)));
        changed = true;
    }
    if (const int64_t i = requests[kRequestAudioUpstream]; i >= 0 && size_t(i) < AudioUpstreamRates.size()) {
        m_syncSocket->setAudioBitrate(AudioUpstreamRates[size_t(i)]);
        changed = true;
    }
    if (const int64_t i = requests[kRequestVideoUpstream]; i >= 0 && size_t(i) < VideoUpstreamRates.size()) {
        m_syncSocket->setVideoBitrate(VideoUpstreamRates[size_t(i)]);
        changed = true;
    }
    if (const int64_t i = requests[kRequestVideoDevice]; i >= 0) {
        // Kept even beyond the list: the display then says no camera.
        videoDeviceIndex = i;
        if (i < videoDeviceNames.size() && m_camera != nullptr)
            m_camera->openInputBus(videoDeviceNames.at(int(i)));
        changed = true;
    }
    if (changed)
        updateDisplays();
}

void BivaneArtAudioProcess::timerEvent(QTimerEvent *event)
{
    if (event == nullptr || event->timerId() != m_timerId) {
        RzAudioValueContainer::timerEvent(event);
        return;
    }
    // Arrays the cycle handed back are freed, and new ones made when a block
    // found none that fit.
    if (m_buffersWanted.exchange(false, std::memory_order_acq_rel))
        prepareBuffers();
    else
        m_buffers.reclaim();
    if (!m_syncSocket)
        return;

    flushLogLines();

    // The camera's picture to the encoder, on every tick.
    if (connected() && m_camera != nullptr) {
        if (QImage *picture = m_camera->currentFrame())
            m_syncSocket->encodeVideoFrame(picture, -1);
    }

    if (displaysStale)
        updateDisplays();

    double rate = 0.0;
    bool rateRequested = false;
    {
        std::lock_guard<std::mutex> guard(pendingMutex);
        rateRequested = sampleRateRequested;
        rate = requestedSampleRate;
        sampleRateRequested = false;
        requestedSampleRate = 0.0;
    }
    // prepareBuffers notes the new rate as the driver reports it.
    if (rateRequested)
        askForStudioRate(rate);

    const qint64 now = RzReplaceableClock::now();
    if (now <= m_nextSlowTick)
        return;
    m_nextSlowTick = now + kSlowPassMs;

    int64_t requests[kRequestSlots];
    {
        std::lock_guard<std::mutex> guard(pendingMutex);
        for (int i = 0; i < kRequestSlots; ++i) {
            requests[i] = remoteRequests[i];
            remoteRequests[i] = -1;
        }
    }
    carryOutRequests(requests);

    updateMeter(kArtistMeter, artistPeak);
    updateMeter(kInstrumentMeter, instrumentPeak);
    updateMeter(kMetronomeMeter, metronomePeak);
    updateMeter(kStudioMeter, studioPeak);
    updateMeter(kMasterMeter, masterPeak);

    if (QGuiValue *reduction = value(kGainReduction)) {
        if (m_compressor != nullptr)
            reduction->setValue(double(float(m_compressor->gainReduction())));
    }

    if (QGuiValue *ahead = value(kArtistMeterTimeBuffer)) {
        RzTransport *transport = RzTransport::instance();
        RzAudioSys *system = RzAudioSys::instance();
        const double position = m_syncSocket->hasAudioTimeBuffer() ? m_syncSocket->audioTimeBufferPosition() : 0.0;
        ahead->setValue(BivaneArtRules::bufferAheadLevel(
            position, transport != nullptr && transport->isPlaying(), connected(),
            transport != nullptr ? transport->positionSamples() : 0, system != nullptr ? system->sampleRate() : 0.0));
    }

    QStringList warnings;
    {
        std::lock_guard<std::mutex> guard(pendingMutex);
        warnings.swap(warningQueue);
    }
    if (!warnings.isEmpty()) {
        const QString title = tr("%1 Warning").arg(QStringLiteral("Duolane Rozivozod"));
        for (const QString &text : BivaneArtRules::warningsToShow(warnings))
            warningBox(view.data(), title, text, QMessageBox::Ok, QMessageBox::NoButton);
    }
}

QString BivaneArtAudioProcess::runningDevice()
{
    RzAudioSys *system = RzAudioSys::instance();
    RzAbstractAudio *driver = system != nullptr ? system->driver() : nullptr;
    if (driver == nullptr)
        return QString();
    return driver->driverName();
}

void BivaneArtAudioProcess::askForStudioRate(double rate)
{
    RzAudioSys *system = RzAudioSys::instance();
    if (system == nullptr || !std::isfinite(rate) || rate < 1.0)
        return;
    // The driver takes whole hertz.
    RzAbstractAudio *driver = system->driver();
    auto lost = [driver]() { return driver != nullptr && driver->isDeviceLost(); };
    auto runsAt = [system, rate, &lost]() {
        return !lost() && std::trunc(system->sampleRate()) == std::trunc(rate);
    };
    // A report that came before the device got there.
    if (runsAt())
        return;
    // The studio's audio reports the mismatch with every block it cannot
    // play. A device that does not offer the rate is left as it runs; one
    // that offers it but does not run at it runs on at its rate (rebuilt
    // once, and with it the inputs): the same device is not asked for the
    // same rate again.
    if (rate == m_unmetStudioRate && runningDevice() == m_unmetDevice && !lost())
        return;
    const bool opened = system->setSampleRate(rate);
    if (opened && runsAt()) {
        m_unmetStudioRate = 0.0;
        m_unmetDevice.clear();
        return;
    }
    // A device that runs at no rate now (unplugged, or taken by another
    // program) has not refused this one: the driver says so and reopens it
    // at this rate, and nothing is noted against it.
    if (lost())
        return;
    const double running = system->sampleRate();
    m_unmetStudioRate = rate;
    m_unmetDevice = runningDevice();
    if (rate == m_toldStudioRate && m_unmetDevice == m_toldDevice)
        return;
    m_toldStudioRate = rate;
    m_toldDevice = m_unmetDevice;
    // The performer's own audio goes on reaching the studio, at the rate
    // the device runs at; only the studio's cannot be played.
    const qint64 studioHz = qint64(rate);
    logLine(
        QStringLiteral("audio: the studio works at %1 Hz; the audio device \"%2\" runs at %3 Hz and cannot "
                       "run at that rate, so the studio's audio cannot be heard")
            .arg(studioHz)
            .arg(m_unmetDevice)
            .arg(qint64(running)));
    const QString text = tr("The studio works at %1 Hz; this audio device cannot run at that rate, so the "
                            "studio's audio cannot be heard.")
                             .arg(studioHz);
    std::lock_guard<std::mutex> guard(pendingMutex);
    warningQueue.append(text);
}

void BivaneArtAudioProcess::logLine(const QString &line)
{
    qWarning("%s", qPrintable(line));
    m_pendingLogLines.append(line);
}

void BivaneArtAudioProcess::audioDeviceNotice(const QString &line)
{
    m_pendingLogLines.append(line);
}

void BivaneArtAudioProcess::flushLogLines()
{
    while (!m_pendingLogLines.isEmpty() && m_syncSocket && m_syncSocket->logLine(m_pendingLogLines.first()))
        m_pendingLogLines.removeFirst();
}

void BivaneArtAudioProcess::updateDisplays()
{
    displaysStale = false;
    RzAudioSys *system = RzAudioSys::instance();
    RzAudioMixer *mixer = RzAudioMixer::instance();
    if (system == nullptr || mixer == nullptr || RzMediaDevices::instance() == nullptr || !m_syncSocket)
        return;
    auto show = [this](quint64 id, const QString &text) {
        if (QGuiValue *shown = value(id))
            shown->setText(text);
    };
    RzAbstractAudio *driver = system->driver();
    const QString driverName = driver != nullptr ? driver->driverName() : QString();
    show(kAudioDevice, driverName.isEmpty() ? tr("(NO AUDIO DEVICE)") : driverName);
    show(kMicInput, busPart(micInputName));
    show(kInstrInput, busPart(instrumentInputName));
    const QString output = mixer->defaultOutputName();
    show(kAudioOutputs, output.isEmpty() ? tr("(NO AUDIO OUTPUT)") : busPart(output));
    show(kArtistAudioUpstream, BivaneArtRules::rateDisplay(m_syncSocket->audioBitrate()));
    show(kArtistVideoUpstream, BivaneArtRules::rateDisplay(m_syncSocket->videoBitrate()));
    show(kArtistVideoDevice, videoDeviceIndex >= 0 && videoDeviceIndex < videoDeviceNames.size()
                                 ? videoDeviceNames.at(int(videoDeviceIndex))
                                 : tr("(No Video Device)"));
    const int64_t mode = channelMode.load(std::memory_order_relaxed);
    const QStringList modes = BivaneArtRules::channelModeNames();
    if (mode >= 0 && mode < modes.size())
        show(kChannelMode, modes.at(int(mode)));
    sendConfigLists();
}
