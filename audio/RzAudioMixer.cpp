/*
 * Keeps the list of channel strips, with one reference held per listed strip, and the two default
 * routes: a bus that feeds the default input strip, and a bus fed by the default output strip.
 * Both routes go through one set of helpers that take a Side, so a bus is opened, unlinked, stored
 * and linked the same way in either direction. The channel and client lists change under a
 * recursive mutex, because the locked methods call each other. The worker thread starts last in
 * the constructor and ends first in the destructor, so its client passes run only on a complete
 * object.
 */
#include "audio/RzAudioMixer.h"

#include "audio/RzAudioBus.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioSys.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzTransport.h"

#include <QMutexLocker>
#include <QTimer>
#include <QTimerEvent>

namespace {

const char *const kAudioLabel = "AUDIO";

// The audio device of the media-device registry, or null.
RzAudioDevice *findAudioDevice()
{
    RzMediaDevices *registry = RzMediaDevices::instance();
    if (registry == nullptr)
        return nullptr;
    RzMediaDevice *device =
        registry->findDevice(kMediaAudio, QString::fromLatin1(kAudioLabel), QStringList());
    // The cast yields null both when the registry finds no device and when the device found is of
    // another class.
    return dynamic_cast<RzAudioDevice *>(device);
}

RzAudioBus *asAudioBus(RzBus *bus)
{
    return qobject_cast<RzAudioBus *>(bus);
}

bool lists(RzAudioProcess *consumer, RzAudioProcess *source)
{
    // Compares against port 0 only; a null on either side counts as not connected, which lets
    // linked() be asked about records that have no bus.
    return consumer != nullptr && source != nullptr && consumer->sourcesOfPort(0).contains(source);
}

// A default input bus feeds its channel; a default output channel feeds its bus.
void link(RzAudioBus *bus, RzAudioChannel *channel, RzAudioMixer::Side side)
{
    // A missing bus or strip is normal here: at construction, for example, reconnectDevice stores
    // buses before there is a default strip to attach.
    if (bus == nullptr || channel == nullptr)
        return;
    if (side == RzAudioMixer::Side::Input)
        channel->connectSource(bus, true, 0);
    else
        bus->connectSource(channel, false, 0);
}

void unlink(RzAudioBus *bus, RzAudioChannel *channel, RzAudioMixer::Side side)
{
    if (bus == nullptr || channel == nullptr)
        return;
    if (side == RzAudioMixer::Side::Input)
        channel->disconnectSource(bus, -1);
    else
        bus->disconnectSource(channel, -1);
}

bool linked(RzAudioBus *bus, RzAudioChannel *channel, RzAudioMixer::Side side)
{
    // The consumer is the side that lists the other as its source: the strip for input, the bus
    // for output.
    return side == RzAudioMixer::Side::Input ? lists(channel, bus) : lists(bus, channel);
}

QStringList busNames(RzAudioDevice *device, RzAudioMixer::Side side)
{
    const RzMediaDevice *media = device;
    return side == RzAudioMixer::Side::Input ? media->inputBusNames() : media->outputBusNames();
}

RzAudioBus *createBus(RzAudioDevice *device, const QString &name, RzAudioMixer::Side side)
{
    return side == RzAudioMixer::Side::Input ? device->createInputBus(name) : device->createOutputBus(name);
}

// Counted suspension of the audio system for the life of a scope.
class SuspendScope
{
public:
    explicit SuspendScope(RzAudioSys *system) : m_system(system)
    {
        if (m_system != nullptr)
            m_system->suspend();
    }
    ~SuspendScope()
    {
        if (m_system != nullptr)
            m_system->resume();
    }
    // A copy would resume a second time for a single suspend and upset the count.
    SuspendScope(const SuspendScope &) = delete;
    SuspendScope &operator=(const SuspendScope &) = delete;

private:
    RzAudioSys *m_system;
};

} // namespace

RzAudioMixer::RzAudioMixer(RzObject *parent)
    : QThread(nullptr), RzObject(parent), RzSingleton<RzAudioMixer>(this)
{
    setClassName("RzAudioMixer");
    m_transport = RzTransport::instance();
    m_meterDecay = 0.04;
    setMeterInterval(kMeterIntervalMs);
    setSlowTimerInterval(kSlowIntervalMs);

    // The system may be absent; the mixer then works without being registered there.
    if (RzAudioSys *system = RzAudioSys::instance())
        system->setMixer(this);
    // The method is virtual, but during construction this class's version runs, even for a derived
    // mixer.
    reconnectDevice();
    // Started last, because run() leads to threadWork(), which reads m_transport and the client
    // list from the other thread.
    start(QThread::NormalPriority);
}

RzAudioMixer::~RzAudioMixer()
{
    // The thread only runs an event loop, so it ends at once; destroying a
    // running thread would abort the program, so this waits for it.
    quit();
    wait();
    // Clears the entry only while it still names this mixer, so a mixer registered later stays in
    // place.
    if (RzAudioSys *system = RzAudioSys::instance(); system != nullptr && system->mixer() == this)
        system->setMixer(nullptr);
    if (m_slowTimerId > 0)
        killTimer(m_slowTimerId);
    if (m_meterTimerId > 0)
        killTimer(m_meterTimerId);
    m_slowTimerId = 0;
    m_meterTimerId = 0;
    // Iterates over a copy, since removeChannel takes entries out of m_channels.
    const QList<RzAudioChannel *> list = m_channels;
    for (RzAudioChannel *channel : list)
        removeChannel(channel);
    releaseDefaultOutputBus();
    releaseDefaultInputBus();
}

RzAudioChannel *RzAudioMixer::createChannel(int32_t type, RzObject *parent)
{
    return addChannel(nullptr, type, parent);
}

RzAudioChannel *RzAudioMixer::addChannel(RzAudioChannel *channel, int32_t type, RzObject *parent)
{
    // registerChannel locks the same mutex again below, which works only because it is recursive.
    // The signals go out with the lock held, so a slot called directly on this thread may call
    // back into the mixer.
    QMutexLocker locker(&m_mutex);
    if (channel == nullptr)
        channel = new RzAudioChannel(type, parent);
    registerChannel(channel);
    adoptAsDefault(channel);
    if (RzAudioSys *system = RzAudioSys::instance())
        system->channelsChanged();
    emit mixerChannelsHaveChanged();
    return channel;
}

// Fills a default slot only while it is empty, so the first strip of each type wins and later ones
// leave it alone. The slots are QPointers: they hold no reference and turn null when the strip is
// destroyed. Only a new default output is announced by a signal.
void RzAudioMixer::adoptAsDefault(RzAudioChannel *channel)
{
    const int32_t type = channel->channelType();
    if (m_defaultInputChannel.isNull() && type == kInputChannel) {
        m_defaultInputChannel = channel;
    } else if (m_defaultOutputChannel.isNull() && type == kOutputChannel) {
        m_defaultOutputChannel = channel;
        emit mixerDefaultOutputChannelChanged();
    }
}

void RzAudioMixer::registerChannel(RzAudioChannel *channel)
{
    if (channel == nullptr)
        return;
    QMutexLocker locker(&m_mutex);
    // Keeps the list free of duplicates, so one listing always matches one reference.
    if (m_channels.contains(channel))
        return;
    m_channels.append(channel);
    channel->addRef();
}

void RzAudioMixer::insertChannel(RzAudioChannel *channel, int index)
{
    if (channel == nullptr)
        return;
    QMutexLocker locker(&m_mutex);
    // A second entry would hold a reference that removal never gives back.
    if (m_channels.contains(channel))
        return;
    // The index counts only strips of the same type. With the types input, output, input and a new
    // input at index 1, the first input raises seen to 1, the output is skipped, and the second
    // input matches, giving position 2. Index 2 finds no match, so position stays at the list
    // size, 3, and the strip is appended; a negative index also appends.
    const int32_t type = channel->channelType();
    int seen = 0;
    int position = m_channels.size();
    for (int i = 0; i < m_channels.size(); ++i) {
        if (m_channels.at(i)->channelType() != type)
            continue;
        if (seen == index) {
            position = i;
            break;
        }
        ++seen;
    }
    m_channels.insert(position, channel);
    channel->addRef();
    adoptAsDefault(channel);
    if (RzAudioSys *system = RzAudioSys::instance())
        system->channelsChanged();
}

void RzAudioMixer::removeChannel(RzAudioChannel *channel)
{
    if (channel == nullptr)
        return;
    QMutexLocker locker(&m_mutex);
    RzAudioSys *system = RzAudioSys::instance();
    // Processing is suspended until the method returns, so the strip is released and the default
    // replaced while the audio system is held.
    SuspendScope suspended(system);

    // Makes the first listed channel of the type the default, or none.
    auto firstOfType = [this](int32_t type) -> RzAudioChannel * {
        for (RzAudioChannel *c : qAsConst(m_channels)) {
            if (c->channelType() == type)
                return c;
        }
        return nullptr;
    };

    if (channel == m_defaultInputChannel.data()) {
        m_defaultInputChannel.clear();
        m_channels.removeAll(channel);
        channel->release();
        // Searched after the removal, so the strip that is leaving cannot be chosen again. With no
        // other strip of the type the default becomes null.
        m_defaultInputChannel = firstOfType(kInputChannel);
    } else if (channel == m_defaultOutputChannel.data()) {
        m_defaultOutputChannel.clear();
        m_channels.removeAll(channel);
        channel->release();
        m_defaultOutputChannel = firstOfType(kOutputChannel);
    } else {
        // Releases once per entry actually removed, so a strip that was never listed loses no
        // reference.
        const int removed = m_channels.removeAll(channel);
        for (int i = 0; i < removed; ++i)
            channel->release();
    }
    if (system != nullptr)
        system->channelsChanged();
}

QList<RzAudioChannel *> RzAudioMixer::channels() const
{
    QMutexLocker locker(&m_mutex);
    return m_channels;
}

RzAudioChannel *RzAudioMixer::defaultOutputChannel() const
{
    return m_defaultOutputChannel.data();
}

RzAudioChannel *RzAudioMixer::defaultInputChannel() const
{
    return m_defaultInputChannel.data();
}

void RzAudioMixer::setDefaultOutputChannel(RzAudioChannel *channel)
{
    // A null or a strip of another type leaves the present default and its connection untouched.
    if (channel == nullptr || channel->channelType() != kOutputChannel)
        return;
    RzAudioChannel *current = m_defaultOutputChannel.data();
    // The old strip must leave the bus before the new one joins, or both would feed it. Passing
    // the current default again disconnects and reconnects it, and registerChannel takes no second
    // reference.
    if (current != nullptr && m_defaultOutputBus != nullptr)
        m_defaultOutputBus->disconnectSource(current, -1);
    m_defaultOutputChannel = channel;
    registerChannel(channel);
    if (m_defaultOutputBus != nullptr)
        m_defaultOutputBus->connectSource(channel, false, 0);
    emit mixerDefaultOutputChannelChanged();
}

void RzAudioMixer::setDefaultInputChannel(RzAudioChannel *channel)
{
    removeChannel(m_defaultInputChannel.data());
    if (channel == nullptr || channel->channelType() != kInputChannel)
        return;
    m_defaultInputChannel = channel;
    registerChannel(channel);
}

void RzAudioMixer::reconnectDevice()
{
    RzAudioDevice *device = findAudioDevice();
    if (device == nullptr) {
        releaseDefaultInputBus();
        releaseDefaultOutputBus();
        return;
    }
    m_audioDevice = device;
    reconnectDefault(device, Side::Input);
    reconnectDefault(device, Side::Output);
}

void RzAudioMixer::reconnectDefault(RzAudioDevice *device, Side side)
{
    const QStringList names = busNames(device, side);
    // With no bus names, or a bus that cannot be opened, the previous route stays as it was.
    if (names.isEmpty())
        return;
    RzAudioBus *bus = createBus(device, names.first(), side);
    if (bus == nullptr)
        return;
    RzAudioChannel *channel = defaultChannelOf(side);
    // Unlinking comes first because setDefaultBus replaces the stored pointer and releases the old
    // bus. If the device answers the same bus again, the route is taken down and rebuilt, not
    // doubled.
    unlink(defaultBusOf(side), channel, side);
    setDefaultBus(side, bus);
    link(bus, channel, side);
}

void RzAudioMixer::createDefaultStereoOutput()
{
    createDefaultStereo(Side::Output);
}

void RzAudioMixer::createDefaultStereoInput()
{
    createDefaultStereo(Side::Input);
}

void RzAudioMixer::createDefaultStereo(Side side)
{
    const bool input = side == Side::Input;
    // An existing default strip makes the call do nothing, so repeated calls do not add strips.
    if (defaultChannelOf(side) != nullptr)
        return;
    RzAudioDevice *device = findAudioDevice();
    if (device == nullptr)
        return;
    const QStringList names = busNames(device, side);
    if (names.isEmpty())
        return;
    RzAudioBus *bus = createBus(device, names.first(), side);
    if (bus == nullptr)
        return;
    // createChannel also lists the strip and, because the slot was found empty, adoptAsDefault
    // makes it the default.
    RzAudioChannel *channel = createChannel(input ? kInputChannel : kOutputChannel, this);
    if (channel == nullptr)
        return;
    channel->setMetering(true);
    channel->RzObject::setName(input ? "Default Stereo Input" : "Default Stereo Output");
    channel->setName(input ? QStringLiteral("Stereo In") : QStringLiteral("Stereo Out"));
    link(bus, channel, side);
    channel->routeToDefaultOutput();
    setDefaultBus(side, bus);
    // Gives up this method's own reference; the one taken by registerChannel keeps the strip
    // listed.
    channel->release();
}

RzAudioBus *RzAudioMixer::connectDefaultOutput(const QString &pinName)
{
    return connectDefault(pinName, Side::Output);
}

RzAudioBus *RzAudioMixer::connectDefaultInput(const QString &pinName)
{
    return connectDefault(pinName, Side::Input);
}

RzAudioBus *RzAudioMixer::connectDefault(const QString &pinName, Side side)
{
    RzAudioSys *system = RzAudioSys::instance();
    RzMediaDevices *registry = RzMediaDevices::instance();
    if (pinName.isEmpty() || system == nullptr || registry == nullptr)
        return nullptr;
    RzMediaDevice *device = registry->deviceOfPin(pinName, kMediaAudio);
    if (device == nullptr || system->driver() == nullptr)
        return nullptr;

    // Processing stays away from the graph while buses are opened, the
    // channel moves and the old bus goes.
    SuspendScope suspended(system);
    QString pin = pinName;
    const QString busName = registry->pinBusName(pin);
    RzAudioBus *bus =
        asAudioBus(side == Side::Input ? device->openInputBus(busName) : device->openOutputBus(busName));
    if (bus == nullptr)
        return nullptr;
    RzAudioChannel *channel = defaultChannelOf(side);
    // The old bus is found through the actual connections, not through the stored pointer. If the
    // pin already serves the default strip, nothing is rewired.
    if (RzBusNode *record = defaultBusRecord(side)) {
        RzAudioBus *old = asAudioBus(record->bus());
        if (old == bus)
            return defaultBusOf(side);
        if (old != nullptr) {
            // The strip is detached before the device removes the bus, so the bus goes without a
            // connection to it.
            unlink(old, channel, side);
            if (RzAudioDevice *current = system->audioDevice())
                current->removeBus(old);
        }
    }
    // Without a default strip there is nothing to move, so the stored bus stays and is what the
    // caller gets.
    if (channel != nullptr) {
        setDefaultBus(side, bus);
        link(bus, channel, side);
    }
    return defaultBusOf(side);
}

RzBusNode *RzAudioMixer::defaultOutputBusRecord() const
{
    return defaultBusRecord(Side::Output);
}

RzBusNode *RzAudioMixer::defaultInputBusRecord() const
{
    return defaultBusRecord(Side::Input);
}

RzBusNode *RzAudioMixer::defaultBusRecord(Side side) const
{
    RzAudioSys *system = RzAudioSys::instance();
    RzAudioDevice *device = system != nullptr ? system->audioDevice() : nullptr;
    RzAudioChannel *channel = defaultChannelOf(side);
    if (device == nullptr || channel == nullptr)
        return nullptr;
    const QList<RzBusNode *> records = static_cast<RzMediaDevice *>(device)->buses();
    for (RzBusNode *record : records) {
        // A record without an open bus gives a null here, which linked() answers with false, so
        // closed records are passed over.
        if (linked(asAudioBus(record->bus()), channel, side))
            return record;
    }
    return nullptr;
}

namespace {

QString recordName(RzBusNode *record)
{
    if (record == nullptr || record->bus() == nullptr)
        return QString();
    RzMediaDevice *owner = record->bus()->ownerDevice();
    if (owner == nullptr)
        return QString();
    // Builds the same "Device: Pin" form that connectDefault takes: a device named A with a record
    // named B gives "A: B".
    return owner->name() + QStringLiteral(": ") + record->name();
}

} // namespace

QString RzAudioMixer::defaultOutputName() const
{
    return recordName(defaultOutputBusRecord());
}

QString RzAudioMixer::defaultInputName() const
{
    return recordName(defaultInputBusRecord());
}

RzAudioChannel *RzAudioMixer::defaultChannelOf(Side side) const
{
    return side == Side::Input ? m_defaultInputChannel.data() : m_defaultOutputChannel.data();
}

RzAudioBus *RzAudioMixer::defaultBusOf(Side side) const
{
    return side == Side::Input ? m_defaultInputBus : m_defaultOutputBus;
}

void RzAudioMixer::setDefaultBus(Side side, RzAudioBus *bus)
{
    RzAudioBus *&slot = side == Side::Input ? m_defaultInputBus : m_defaultOutputBus;
    // The new bus gains its reference before the old one loses its own. When both are the same
    // bus, a count of 1 goes to 2 and back to 1; the other order would drop it to 0 and could
    // destroy the bus being stored.
    if (bus != nullptr)
        bus->addRef();
    RzAudioBus *old = slot;
    slot = bus;
    if (old != nullptr)
        old->release();
}

void RzAudioMixer::setDefaultOutputBus(RzAudioBus *bus)
{
    setDefaultBus(Side::Output, bus);
}

void RzAudioMixer::releaseDefaultOutputBus()
{
    setDefaultOutputBus(nullptr);
}

bool RzAudioMixer::hasDefaultOutputBus() const
{
    return m_defaultOutputBus != nullptr;
}

void RzAudioMixer::setDefaultInputBus(RzAudioBus *bus)
{
    setDefaultBus(Side::Input, bus);
}

void RzAudioMixer::releaseDefaultInputBus()
{
    setDefaultInputBus(nullptr);
}

bool RzAudioMixer::hasDefaultInputBus() const
{
    return m_defaultInputBus != nullptr;
}

// The list holds no reference, so a process must be removed before it is destroyed. Adding it
// twice still gives one call per pass.
void RzAudioMixer::addClient(RzAudioProcess *process)
{
    if (process == nullptr)
        return;
    QMutexLocker locker(&m_mutex);
    if (!m_clients.contains(process))
        m_clients.append(process);
}

void RzAudioMixer::removeClient(RzAudioProcess *process)
{
    QMutexLocker locker(&m_mutex);
    m_clients.removeAll(process);
}

void RzAudioMixer::callClients()
{
    // The lock is held for the whole pass, so removeClient on another thread waits until the pass
    // ends. A client may remove itself from its own hook, as the mutex is recursive and the loop
    // runs over a copy; a client removed by another one mid-pass is still called in that pass.
    QMutexLocker locker(&m_mutex);
    const QList<RzAudioProcess *> list = m_clients;
    for (RzAudioProcess *process : list)
        process->threadWork();
}

void RzAudioMixer::threadWork()
{
    // This test and the one in externalThreadWork are opposites, so the transport's mode decides
    // which of the two reaches the clients. Without a transport neither does.
    if (m_transport == nullptr || m_transport->isExternalPosition())
        return;
    callClients();
}

void RzAudioMixer::externalThreadWork()
{
    if (m_transport == nullptr || !m_transport->isExternalPosition())
        return;
    callClients();
}

void RzAudioMixer::adaptChannelBusTypes()
{
    QMutexLocker locker(&m_mutex);
    SuspendScope suspended(RzAudioSys::instance());
    const QList<RzAudioChannel *> list = m_channels;
    for (RzAudioChannel *channel : list)
        channel->adaptBusType();
}

void RzAudioMixer::selectChannel(RzAudioChannel *channel)
{
    // channels() returns a copy and drops the lock, so the strips are called unlocked. A null or
    // unlisted argument deselects every strip.
    const QList<RzAudioChannel *> list = channels();
    for (RzAudioChannel *c : list)
        c->setSelected(c == channel);
}

RzAudioChannel *RzAudioMixer::selectedChannel() const
{
    const QList<RzAudioChannel *> list = channels();
    for (RzAudioChannel *c : list) {
        if (c->isSelected())
            return c;
    }
    return nullptr;
}

RzAudioChannel *RzAudioMixer::channelOfSource(RzAudioProcess *process) const
{
    if (process == nullptr)
        return nullptr;
    const QList<RzAudioChannel *> list = channels();
    for (RzAudioChannel *c : list) {
        if (lists(c, process))
            return c;
    }
    return nullptr;
}

bool RzAudioMixer::stopThread()
{
    quit();
    // Unlike the destructor, which waits without limit, this gives up after 3000 ms and answers
    // false if the thread is still running.
    return wait(kStopWaitMs);
}

void RzAudioMixer::setMeterInterval(int milliseconds)
{
    if (m_meterTimerId > 0)
        killTimer(m_meterTimerId);
    m_meterTimerId = 0;
    m_meterInterval = milliseconds;
    // Converts a rate per second to one tick: 20 per second at 50 ms gives 20 * 50 / 1000 = 1. The
    // result depends on both values, so setMeterFallRate repeats the calculation.
    m_meterFallPerTick = m_meterFallRate * float(m_meterInterval) / 1000.0f;
    // Zero or a negative interval leaves the timer stopped, with the id at 0 to mean none.
    if (milliseconds > 0)
        m_meterTimerId = startTimer(milliseconds, Qt::CoarseTimer);
}

void RzAudioMixer::setSlowTimerInterval(int milliseconds)
{
    if (m_slowTimerId > 0)
        killTimer(m_slowTimerId);
    m_slowTimerId = 0;
    m_slowInterval = milliseconds;
    if (milliseconds > 0)
        m_slowTimerId = startTimer(milliseconds, Qt::CoarseTimer);
}

void RzAudioMixer::setMeterFallRate(float perSecond)
{
    m_meterFallRate = perSecond;
    m_meterFallPerTick = m_meterFallRate * float(m_meterInterval) / 1000.0f;
}

RzAudioDevice *RzAudioMixer::audioDevice() const
{
    return m_audioDevice.data();
}

void RzAudioMixer::timerEvent(QTimerEvent *event)
{
    // Ticks of the slow timer arrive here as well and are dropped by the id check.
    if (event == nullptr || event->timerId() != m_meterTimerId)
        return;
    if (m_transport == nullptr || m_transport->isExternalPosition())
        return;
    const QList<RzAudioChannel *> list = m_channels;
    for (RzAudioChannel *channel : list)
        channel->decayMeters(static_cast<float>(m_meterDecay));
}

void RzAudioMixer::run()
{
    // Created inside run() so that the timer belongs to this thread and is served by the exec()
    // below; the mixer object itself lives in the thread that constructed it.
    auto *timer = new QTimer;
    // The direct connection makes threadWork run on this thread. An automatic one would queue the
    // call to the mixer object's own thread.
    connect(timer, &QTimer::timeout, this, &RzAudioMixer::threadWork, Qt::DirectConnection);
    timer->start(kThreadWorkIntervalMs);
    exec();
    // Reached once quit() ends the loop; the timer is destroyed on the thread it belongs to, as Qt
    // requires for an active timer.
    delete timer;
}
