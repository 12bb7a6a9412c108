/*
 * Ties the platform driver, the stored settings and the audio processes together. The constructor
 * makes the driver and restores the saved choices; closing writes them back and deletes it. The
 * cached driver name, rate and buffer size are compared with the driver's current values, in
 * audioDeviceChanged and at the last resume, to decide which processes to tell. Suspends nest
 * through a count, so the driver restarts only when the outermost pair ends. Rounds of calls run
 * over copies of the lists, since a call may add or remove entries.
 */
#include "audio/RzAudioSys.h"

#include "audio/IRzAudioSysListener.h"
#include "audio/RzAbstractAudio.h"
#include "audio/RzAuAudio.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioProcess.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzTransport.h"

#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <functional>

namespace {

RzAbstractAudio *createPlatformDriver(RzAudioSys *system)
{
    return new RzAuAudio(system, system);
}

// Read when an audio system is constructed, so changing it does not touch a system that already
// has its driver.
RzAudioSys::DriverFactory g_driverFactory = createPlatformDriver;

// Names rather than list positions are stored under these keys, so a choice still matches after
// the order of the offered list changes.
const char kKeyDriver[] = "audio/driver";
const char kKeyInputDriver[] = "audio/inputdriver";
const char kKeyBufferSize[] = "audio/buffersize";

QSettings openSettings()
{
    // QSettings cannot be copied, so it has to be returned directly as an unnamed temporary.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orbelline"),
                     QStringLiteral("Duolane Rozivozod"));
}

// Restores one choice: the saved name when it is offered and opens, else the
// default, else the first offered name that opens; otherwise nothing changes.
void restoreChoice(const QString &saved, const QStringList &names,
                   const std::function<bool(const QString &)> &selectByName,
                   const std::function<bool()> &selectDefault)
{
    if (!saved.isEmpty()) {
        for (const QString &name : names) {
            if (name == saved) {
                if (selectByName(name))
                    return;
                // A saved name that is offered but fails to open leads to the default, not
                // straight to the other names.
                break;
            }
        }
    }
    if (selectDefault())
        return;
    // Tried in the offered order. With A, B and C offered and B saved, a failing B and a failing
    // default lead to A, then B once more, then C.
    for (const QString &name : names) {
        if (selectByName(name))
            return;
    }
}

// The saved name when it was not offered at start (a device that is
// unplugged or whose server is down) and the choice made instead is still the
// one in use: the user's own choice then survives the absence.
QString nameToSave(const QString &current, const QString &keptName, const QString &fallbackName)
{
    // With a saved "USB" absent at start and "Built-in" opened instead, closing on "Built-in"
    // writes "USB"; if the user has moved to "HDMI" meanwhile, "HDMI" is written.
    if (!keptName.isEmpty() && current == fallbackName)
        return keptName;
    return current;
}

// Empty means that there is nothing to keep: either no name was saved or the saved one is offered.
// A name that is offered but failed to open is therefore not kept.
QString absentSavedName(const QString &saved, const QStringList &names)
{
    return !saved.isEmpty() && !names.contains(saved) ? saved : QString();
}

// Tells the user once, on stderr, that the settings file could not be written.
void reportUnwritableSettings(const QSettings &settings)
{
    const QString path = settings.fileName();
    // The folder is checked before the file's own status, and the first condition that fits
    // supplies the reason; when none fits, the general "access denied" stands.
    QFileInfo folder(QFileInfo(path).absolutePath());
    QString reason = QStringLiteral("access denied");
    if (folder.exists() && !folder.isDir())
        reason = QStringLiteral("%1 is not a folder").arg(folder.absoluteFilePath());
    else if (folder.exists() && !folder.isWritable())
        reason = QStringLiteral("the folder %1 is read-only").arg(folder.absoluteFilePath());
    else if (settings.status() == QSettings::FormatError)
        reason = QStringLiteral("the file is malformed");
    std::fprintf(stderr, "settings: cannot save %s: %s\n", qPrintable(path), qPrintable(reason));
    std::fflush(stderr);
}

} // namespace

void RzAudioSys::setDriverFactory(DriverFactory factory)
{
    g_driverFactory = factory != nullptr ? factory : createPlatformDriver;
}

RzAudioSys::RzAudioSys(RzObject *parent, bool suspendFirst) : RzObject(parent), RzSingleton<RzAudioSys>(this)
{
    setClassName("RzAudioSys");
    RzPerformanceDisplayer::setBlockSource(&m_blockSource);
    // Has to be stored before the next two steps, which both reach the driver through driver().
    m_driver.store(g_driverFactory(this));
    // The transport follows the driver's frame counter from the first block on.
    RzTransport::installAudioClock(driver());
    loadSettingsAndOpenDriver(suspendFirst);
}

RzAudioSys::~RzAudioSys()
{
    // Closing comes first, while the lists and caches still exist, because the driver has this
    // system as its client.
    saveSettingsAndCloseDriver();
    // Withdraws only this system's own source, which is about to be destroyed; a source set by
    // someone else stays.
    if (RzPerformanceDisplayer::blockSource() == &m_blockSource)
        RzPerformanceDisplayer::setBlockSource(nullptr);
    // Neither list owns its entries, so clearing deletes nothing.
    m_listeners.clear();
    m_processes.clear();
}

bool RzAudioSys::isDriverOpen() const
{
    RzAbstractAudio *d = driver();
    return d != nullptr && d->isOpen();
}

void RzAudioSys::loadSettingsAndOpenDriver(bool suspendFirst)
{
    // Suspending before the selections keeps the driver suspended while devices are opened.
    // Nothing here resumes it, so the count stays raised until the caller calls resume().
    if (suspendFirst)
        suspend();
    RzAbstractAudio *d = driver();
    if (d == nullptr)
        return;
    if (!m_settingsDisabled && !m_settingsDisabled2) {
        QSettings settings = openSettings();
        const QString savedDriver = settings.value(kKeyDriver).toString();
        // Taken from the offered names before any selection, and used at closing to tell an absent
        // device from a deliberate change.
        m_keptDriver = absentSavedName(savedDriver, d->driverNames());
        restoreChoice(
            savedDriver, d->driverNames(),
            [d](const QString &name) { return d->selectDriverByName(name); },
            [d] { return d->selectDefaultDriver(); });
        // What actually runs now, whichever step of restoreChoice chose it. nameToSave later
        // compares the current name with this one.
        m_fallbackDriver = d->driverName();
        if (d->hasSeparateInputDriver()) {
            const QString savedInput = settings.value(kKeyInputDriver).toString();
            m_keptInputDriver = absentSavedName(savedInput, d->inputDriverNames());
            restoreChoice(
                savedInput, d->inputDriverNames(),
                [d](const QString &name) { return d->selectInputDriverByName(name); },
                [d] { return d->selectDefaultInputDriver(); });
            m_fallbackInputDriver = d->inputDriverName();
        }
        if (d->hasBufferSizes()) {
            // This opens the device a second time, and that is meant: the
            // start-up order selects the driver first, which opens it at the
            // selection's 512 frames, then applies the saved buffer size as a
            // step of its own (even an equal one) with its own fallback to the
            // default size. The driver choice thus never hangs on the size.
            restoreChoice(
                settings.value(kKeyBufferSize).toString(), d->bufferSizeNames(),
                [d](const QString &name) { return d->selectBufferSizeByName(name); },
                [d] { return d->selectDefaultBufferSize(); });
        }
    }
    // Records what was opened, so the first resume reports no false change of rate or size. The
    // driver name is not cached here: unless audioDeviceChanged has run meanwhile, the first
    // resume finds it different and calls that method once.
    m_sampleRate = d->sampleRate();
    m_bufferSize = d->bufferSize();
    noteDriverState();
}

// Only ever sets the flag. It is called after loading, after each selection and before closing, so
// one open device at any of those points is enough for the settings to be written.
void RzAudioSys::noteDriverState()
{
    RzAbstractAudio *d = driver();
    if (d != nullptr && d->isOpen())
        m_everOpened = true;
}

void RzAudioSys::saveSettingsAndCloseDriver()
{
    // A second call finds null and returns, so the destructor may follow an explicit close.
    RzAbstractAudio *d = driver();
    if (d == nullptr)
        return;
    noteDriverState();
    d->setSuspended(true);
    // A run that never opened a device has no choice of its own to keep: the
    // saved one stays as it was.
    if (!m_settingsDisabled && !m_settingsDisabled2 && m_everOpened) {
        QSettings settings = openSettings();
        settings.setValue(kKeyDriver, nameToSave(d->driverName(), m_keptDriver, m_fallbackDriver));
        if (d->hasSeparateInputDriver())
            settings.setValue(kKeyInputDriver,
                              nameToSave(d->inputDriverName(), m_keptInputDriver, m_fallbackInputDriver));
        if (d->hasBufferSizes())
            settings.setValue(kKeyBufferSize, d->bufferSizeName());
        // setValue only changes the values in memory; sync writes them, and only after that does
        // status() tell whether the file could be written.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            reportUnwritableSettings(settings);
    }
    // The order matters: the transport hears of the closing while the driver still exists, and
    // driver() answers null before the object is deleted.
    RzTransport::driverClosing(d);
    m_driver.store(nullptr);
    delete d;
}

void RzAudioSys::addListener(IRzAudioSysListener *listener)
{
    // Duplicates are not filtered: a listener added twice is called twice, and a single
    // removeListener takes out both entries.
    m_listeners.append(listener);
}

void RzAudioSys::removeListener(IRzAudioSysListener *listener)
{
    m_listeners.removeAll(listener);
}

void RzAudioSys::notifyProcesses(void (*call)(RzAudioProcess *))
{
    if (call == nullptr)
        return;
    // The copy lets a call add or remove processes. One that is removed during the round is still
    // called from the copy, so it must outlive the round.
    const QList<RzAudioProcess *> processes = m_processes;
    for (RzAudioProcess *p : processes)
        call(p);
}

void RzAudioSys::audioDeviceWillChange()
{
    RzTransport::deviceWillRestart();
}

void RzAudioSys::audioDeviceChanged()
{
    RzTransport::deviceRestarted();
    RzAbstractAudio *d = driver();
    if (d == nullptr)
        return;
    // The caches are renewed before any process is told, so a resume reached from one of these
    // calls finds no difference and starts no second round.
    m_driverName = d->driverName();
    const int64_t oldBufferSize = m_bufferSize;
    m_bufferSize = d->bufferSize();
    const double oldSampleRate = m_sampleRate;
    m_sampleRate = d->sampleRate();
    // The cycle counter keeps counting: processes remember the last cycle
    // they ran, and a restart at 0 could match one of those.
    if (m_mixer != nullptr)
        m_mixer->reconnectDevice();
    const QList<RzAudioProcess *> processes = m_processes;
    for (RzAudioProcess *p : processes) {
        // Called on every device change, even one that keeps rate and size; the two calls after it
        // depend on an actual difference.
        p->checkAudioSettings();
        if (m_bufferSize != oldBufferSize)
            p->bufferSizeChanged();
        if (m_sampleRate != oldSampleRate)
            p->sampleRateChanged();
    }
}

void RzAudioSys::audioDeviceNotice(const QString &line)
{
    const QList<RzAudioProcess *> processes = m_processes;
    for (RzAudioProcess *p : processes)
        p->audioDeviceNotice(line);
}

void RzAudioSys::nextCycle()
{
    // Relaxed order is enough, because the counter only tells cycles apart and publishes no other
    // data.
    m_cycle.fetch_add(1, std::memory_order_relaxed);
}

bool RzAudioSys::selectDriver(int64_t index)
{
    RzAbstractAudio *d = driver();
    const bool selected = d != nullptr && d->selectDriver(index);
    noteDriverState();
    return selected;
}

bool RzAudioSys::selectInputDriver(int64_t index)
{
    RzAbstractAudio *d = driver();
    const bool selected = d != nullptr && d->selectInputDriver(index);
    noteDriverState();
    return selected;
}

bool RzAudioSys::selectDriverByName(const QString &name)
{
    RzAbstractAudio *d = driver();
    if (d == nullptr)
        return false;
    // The first match wins when two devices share a name, and an unknown name gives -1, which
    // never reaches the driver.
    const int index = d->driverNames().indexOf(name);
    return index >= 0 && selectDriver(index);
}

bool RzAudioSys::selectInputDriverByName(const QString &name)
{
    RzAbstractAudio *d = driver();
    if (d == nullptr)
        return false;
    const int index = d->inputDriverNames().indexOf(name);
    return index >= 0 && selectInputDriver(index);
}

void RzAudioSys::setMixer(RzAudioMixer *mixer)
{
    // The mixer is not owned. Null is accepted, and the methods that use the pointer check for it.
    m_mixer = mixer;
}

bool RzAudioSys::setSampleRate(double hz)
{
    RzAbstractAudio *d = driver();
    return d != nullptr && d->setSampleRate(hz);
}

double RzAudioSys::sampleRate() const
{
    RzAbstractAudio *d = driver();
    // Without a driver the last cached rate is answered, so callers still get a value after
    // closing.
    return d != nullptr ? d->sampleRate() : m_sampleRate;
}

int64_t RzAudioSys::bufferSize() const
{
    // A block size above 0 takes precedence over the driver: with 256 set and a driver at 512 the
    // answer is 256, with 0 it is 512.
    const int64_t block = m_blockSize.load(std::memory_order_relaxed);
    if (block > 0)
        return block;
    RzAbstractAudio *d = driver();
    return d != nullptr ? d->bufferSize() : m_bufferSize;
}

void RzAudioSys::setProcessBufferSize(int32_t frames)
{
    suspend();
    const QList<RzAudioProcess *> processes = m_processes;
    for (RzAudioProcess *p : processes)
        p->setBufferSize(frames);
    resume();
}

void RzAudioSys::setBlockSize(int64_t frames)
{
    suspend();
    // Stored before the processes are told, since bufferSize() has to answer the new value when
    // one asks from within bufferSizeChanged.
    m_blockSize.store(frames, std::memory_order_relaxed);
    RzAbstractAudio *d = driver();
    if (d != nullptr && frames != d->bufferSize())
        notifyProcesses([](RzAudioProcess *p) { p->bufferSizeChanged(); });
    resume();
}

int64_t RzAudioSys::blockSize() const
{
    return m_blockSize.load(std::memory_order_relaxed);
}

void RzAudioSys::addProcess(RzAudioProcess *process)
{
    // Keeping each process listed once means that no round calls it twice.
    if (process == nullptr || m_processes.contains(process))
        return;
    m_processes.append(process);
    if (m_notifying)
        m_processListChanged = true;
}

void RzAudioSys::removeProcess(RzAudioProcess *process)
{
    if (!m_processes.contains(process))
        return;
    m_processes.removeAll(process);
    // Reached when forgetSource removes another process. Only the list and the flag change here;
    // the round already running sees the flag and starts over.
    if (m_notifying) {
        m_processListChanged = true;
        return;
    }
    m_notifying = true;
    bool restart = true;
    // Ends once a whole round passes without a change to the list. A restart asks processes again
    // that have already answered, so forgetSource must bear repeated calls for the same process.
    while (restart) {
        restart = false;
        const QList<RzAudioProcess *> processes = m_processes;
        for (RzAudioProcess *p : processes) {
            p->forgetSource(process);
            if (m_processListChanged) {
                // A process was added or removed on the way: start again over
                // the current list.
                m_processListChanged = false;
                restart = true;
                break;
            }
        }
    }
    m_notifying = false;
}

void RzAudioSys::suspend()
{
    // Counted even without a driver, so that pairs stay balanced. Of two nested suspends only the
    // first reaches the driver.
    ++m_suspendCount;
    RzAbstractAudio *d = driver();
    if (m_suspendCount == 1 && d != nullptr)
        d->setSuspended(true);
}

void RzAudioSys::resume()
{
    // A resume without a suspend leaves the count at 0.
    if (m_suspendCount <= 0)
        return;
    if (m_suspendCount != 1) {
        --m_suspendCount;
        return;
    }
    // The count is still 1 while the processes are told, so a suspend and resume made by one of
    // them goes to 2 and back and cannot restart the driver early.
    RzAbstractAudio *d = driver();
    if (d != nullptr) {
        // audioDeviceChanged renews the cached size and rate as well, so after it the two checks
        // below normally find nothing left to report.
        if (d->driverName() != m_driverName)
            audioDeviceChanged();
        if (d->bufferSize() != m_bufferSize) {
            m_bufferSize = d->bufferSize();
            notifyProcesses([](RzAudioProcess *p) { p->bufferSizeChanged(); });
        }
        if (d->sampleRate() != m_sampleRate) {
            m_sampleRate = d->sampleRate();
            notifyProcesses([](RzAudioProcess *p) { p->sampleRateChanged(); });
        }
        // The driver starts again only after the processes have heard of the changes.
        d->setSuspended(false);
    }
    m_suspendCount = 0;
}

int64_t RzAudioSys::cycle() const
{
    return m_cycle.load(std::memory_order_relaxed);
}

void RzAudioSys::channelsChanged() {}

void RzAudioSys::setDeviceMuted(bool muted)
{
    RzAudioDevice *device = audioDevice();
    if (device != nullptr)
        device->setOutputMuted(muted);
}

bool RzAudioSys::settingsDisabled() const
{
    return m_settingsDisabled;
}

RzAudioDevice *RzAudioSys::audioDevice() const
{
    RzMediaDevices *registry = RzMediaDevices::instance();
    if (registry == nullptr)
        return nullptr;
    // The cast also gives null when the registry has no audio device or its first one is of
    // another class.
    return dynamic_cast<RzAudioDevice *>(registry->firstDeviceOfType(kMediaAudio));
}

RzBusNode *RzAudioSys::defaultOutputPin() const
{
    RzMediaDevices *registry = RzMediaDevices::instance();
    // The audioDevice() check also guarantees that firstDeviceOfType below answers a device, so
    // its result is used without a further test.
    if (m_mixer == nullptr || registry == nullptr || audioDevice() == nullptr)
        return nullptr;
    RzAudioProcess *channel = m_mixer->defaultOutputChannel();
    if (channel == nullptr)
        return nullptr;
    const QList<RzBusNode *> buses = registry->firstDeviceOfType(kMediaAudio)->buses();
    // Finds the first bus that has the mixer's default output channel among the sources of its
    // port 0. Buses that are not audio processes are passed over, and null means that the channel
    // feeds none of them.
    for (RzBusNode *record : buses) {
        auto *process = dynamic_cast<RzAudioProcess *>(record->bus());
        if (process != nullptr && process->sourcesOfPort(0).contains(channel))
            return record;
    }
    return nullptr;
}

void RzAudioSys::notifyListeners()
{
    // The copy lets a listener remove itself, or add another, while it is being called.
    const QList<IRzAudioSysListener *> listeners = m_listeners;
    for (IRzAudioSysListener *l : listeners)
        l->audioSysChanged();
}
