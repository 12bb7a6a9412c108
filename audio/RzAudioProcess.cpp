/*
 * Runs one node of a pull-driven audio graph. A consumer calls process(); beginProcess() admits
 * the pass, processInputs() pulls the sources and the insert chain into m_buffer, and endProcess()
 * stores the signal flag that later callers in the same cycle read. Edits to sources and inserts
 * first raise m_lockCount, which refuses new passes, and then wait for m_processing to clear.
 * teardown() leaves the consumers first, then the audio system, and lets go of its own sources and
 * block last.
 */
#include "audio/RzAudioProcess.h"

#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioPort.h"
#include "audio/RzAudioSys.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzPinNode.h"
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"

namespace {

// lock() gives up waiting after this time; lockUntilIdle() only logs a warning then and goes on
// waiting.
constexpr qint64 kLockWaitMilliseconds = 500;

// Largest bus type a saved node may ask for.
constexpr qint64 kLastBusType = 12;

} // namespace

std::atomic<int64_t> RzAudioProcess::s_processCounter{0};
// The process whose teardown() is running at the innermost level, or null. It covers the time
// before m_tornDown is set, which happens only at the end of teardown().
RzAudioProcess *RzAudioProcess::s_tearingDown = nullptr;

RzAudioProcess::RzAudioProcess(RzMediaDevice *ownerDevice, RzObject *parent)
    : RzBus(QStringLiteral("RzAudioProcess"), ownerDevice, parent)
{
    // Spreads the processes over the indices 0 to 3: the first gets 1, the third 3, the fourth 0
    // and the fifth 1 again.
    IPerformanceMeasurement::index = ++s_processCounter % 4;
    m_audioSys = RzAudioSys::instance();

    auto *port = new RzAudioPort(kBusInput, 1, this);
    port->setName(QStringLiteral("Audio Input"));
    port->setIndex(0);
    m_ports.append(port);

    if (ownerDevice != nullptr)
        setName(ownerDevice->name());

    // m_seenBufferSize and m_sampleRate stay 0 here, so the first checkAudioSettings() that finds
    // a nonzero size and rate calls both change handlers.
    const int64_t frames = m_audioSys != nullptr ? m_audioSys->bufferSize() : 0;
    m_buffer = new RzAudioBuffer(frames, 0);
    m_bufferSize.store(int32_t(frames));
    // Joins the system's list only after the port exists, because withdrawFromGraph() of other
    // processes walks that list and reads the ports. teardown() gives the reference back.
    if (m_audioSys != nullptr) {
        m_audioSys->addProcess(this);
        m_audioSys->addRef();
    }
    if (RzPerformanceDisplayer *meter = RzPerformanceDisplayer::instance())
        meter->registerMeasurement(this);
}

RzAudioProcess::~RzAudioProcess()
{
    teardown();
    m_inserts.clear();
    m_ports.clear();
}

void RzAudioProcess::prepareForDeletion()
{
    teardown();
}

void RzAudioProcess::teardown()
{
    if (m_tornDown || s_tearingDown == this)
        return;
    // Teardowns nest, because destroying an owned insert or source tears that process down too.
    // Each level therefore puts the outer process back when it ends.
    RzAudioProcess *const previous = s_tearingDown;
    s_tearingDown = this;

    // First out of reach: no pass enters from here on and none is inside,
    // then no consumer or insert host lists the process any more.
    lockUntilIdle(); // never released
    // Needs the audio system's list, so it must run before m_audioSys is released and set to null.
    // Otherwise it would return at once and consumers would keep a pointer to a dead process.
    withdrawFromGraph();
    // Owned inserts are destroyed here; after setOwnsInserts(false) they are only taken out of the
    // chain.
    removeAllInserts(true);
    if (RzPerformanceDisplayer *meter = RzPerformanceDisplayer::instance())
        meter->unregisterMeasurement(this);
    if (m_audioSys != nullptr) {
        m_audioSys->removeProcess(this);
        m_audioSys->release();
        m_audioSys = nullptr;
    }
    // The ports and their source lists are emptied before a source is destroyed or told, so a call
    // back into this process finds no ports instead of a list that is being taken apart.
    const QList<RzAudioPort *> ports = m_ports;
    m_ports.clear();
    for (RzAudioPort *port : ports) {
        const QList<RzAudioProcess *> sources = port->sources();
        port->removeAllSources();
        for (RzAudioProcess *source : sources) {
            if (m_deleteSourcesOnDisconnect)
                RzObject::destroy(source);
            else
                source->consumerDetached(this);
        }
        delete port;
    }
    // From here on accessors such as channelCount() and channel() answer 0 or null.
    delete m_buffer;
    m_buffer = nullptr;

    s_tearingDown = previous;
    m_tornDown = true;
}

void RzAudioProcess::withdrawFromGraph()
{
    if (m_audioSys == nullptr)
        return;
    const QList<RzAudioProcess *> processes = m_audioSys->processes();
    for (RzAudioProcess *p : processes) {
        if (p == this || p->m_tornDown)
            continue;
        // Both can hold for one process: a host pulls this one through its insert chain, a
        // consumer through a port. The first insert of this process also counts as a consumer,
        // since its port lists this process.
        const bool host = p->m_inserts.contains(this);
        const bool consumer = p->isSource(this);
        if (!host && !consumer)
            continue;
        // lock() could give up while the pass still walks these lists, so the wait here has no
        // limit.
        p->lockUntilIdle();
        if (host) {
            // The host's chain closes over the gap: with the inserts A, this process and B, B
            // pulls A directly after the rebuild.
            p->m_inserts.removeAll(this);
            p->rebuildInsertChain();
        }
        for (RzAudioPort *port : p->m_ports)
            port->removeSource(this);
        p->unlock();
        if (consumer)
            emit p->sourceRemovedSignal(p, this);
    }
}

// ---- passes ------------------------------------------------------------------

bool RzAudioProcess::beginProcess()
{
    // The signal flag is cleared as well, so process() answers false and consumers leave the stale
    // block out of their mix.
    if (m_lockCount.load() != 0 || m_disabled.load(std::memory_order_relaxed)) {
        m_hasSignal.store(false, std::memory_order_relaxed);
        return false;
    }
    const int64_t cycle = m_audioSys != nullptr ? m_audioSys->cycle() : 0;
    // A second consumer in the same cycle ends here, and so does a graph loop that comes back to a
    // running process. m_hasSignal is left alone, so process() repeats the stored answer and the
    // caller reads the block as it stands.
    if (cycle == m_lastCycle.load(std::memory_order_relaxed)) {
        m_repeatedInCycle.store(true, std::memory_order_relaxed);
        return false;
    }
    // Mark the pass first, then look at the lock: a lock taken meanwhile
    // either is seen here or sees the running pass and waits for it.
    m_processing.store(true);
    if (m_lockCount.load() != 0) {
        m_processing.store(false);
        m_hasSignal.store(false, std::memory_order_relaxed);
        return false;
    }
    // Stored only once the pass is admitted, so a pass refused because of a lock does not use up
    // the cycle.
    m_lastCycle.store(cycle, std::memory_order_relaxed);
    m_repeatedInCycle.store(false, std::memory_order_relaxed);
    m_hasSignal.store(false, std::memory_order_relaxed);
    return true;
}

bool RzAudioProcess::endProcess(bool result)
{
    m_hasSignal.store(result, std::memory_order_relaxed);
    // Must come last: a thread waiting for the lock may change the lists and the block as soon as
    // it reads false.
    m_processing.store(false);
    return result;
}

bool RzAudioProcess::process()
{
    // The flag tells the refusals apart: it is false after a lock or a disable, and holds the
    // earlier result after a repeat.
    if (!beginProcess())
        return hasSignal();
    return endProcess(processInputs());
}

bool RzAudioProcess::processInputs()
{
    if (m_buffer == nullptr)
        return false;
    m_buffer->clear();
    bool signal = false;
    // Only port 0 feeds the block here; sources on further ports are not pulled by this method.
    if (!m_ports.isEmpty()) {
        // Walked in place, never copied: the list changes only under this
        // process's lock, which keeps this pass out.
        const QList<RzAudioProcess *> &sources = m_ports.at(0)->sources();
        for (int i = 0; i < sources.size(); ++i) {
            RzAudioProcess *source = sources.at(i);
            if (source == nullptr || !source->process() || source->buffer() == nullptr)
                continue;
            if (signal)
                m_buffer->addFrom(source->buffer());
            else
                m_buffer->copyFrom(source->buffer());
            signal = true;
            // The first insert asks this process again within the cycle and
            // gets this answer.
            m_hasSignal.store(true, std::memory_order_relaxed);
        }
    }
    // The inserts run on the cleared block too when no source had a signal, so an insert that
    // produces sound by itself is still heard.
    return runInsertChain(signal);
}

bool RzAudioProcess::runInsertChain(bool signal)
{
    RzAudioProcess *last = m_lastInsert.load(std::memory_order_relaxed);
    if (last == nullptr || m_insertPassRunning)
        return signal;
    m_insertPassRunning = true;
    // The pull runs backwards: with inserts A and B, B asks A, and A asks this process again.
    // beginProcess() refuses that nested call, and unless a lock was requested meanwhile,
    // process() answers with the flag stored here while A reads the mix from m_buffer.
    m_hasSignal.store(signal, std::memory_order_relaxed);
    signal = last->process();
    if (m_buffer != nullptr && last->buffer() != nullptr)
        m_buffer->copyFrom(last->buffer());
    // The first insert's nested call has marked this process as repeated; the last insert's own
    // state replaces that mark.
    m_repeatedInCycle.store(last->repeatedInCycle(), std::memory_order_relaxed);
    m_insertPassRunning = false;
    return signal;
}

bool RzAudioProcess::repeatedInCycle() const
{
    return m_repeatedInCycle.load(std::memory_order_relaxed);
}

// ---- the lock ------------------------------------------------------------------

void RzAudioProcess::lockUntilIdle()
{
    // Counting up before the wait refuses new passes, so only one that is already running has to
    // end.
    m_lockCount.fetch_add(1);
    const qint64 start = nowMilliseconds();
    bool warned = false;
    while (m_processing.load()) {
        if (!warned && nowMilliseconds() - start > kLockWaitMilliseconds) {
            qWarning("RzAudioProcess: a pass has run for %lld ms; still waiting for it", kLockWaitMilliseconds);
            warned = true;
        }
        sleepMilliseconds(1);
    }
}

bool RzAudioProcess::lock()
{
    // The lock counts its holders, so calls can nest: connectSource() holds it while
    // adaptBusType() may take it again. Passes are admitted only when the count is back at 0.
    const int64_t count = m_lockCount.fetch_add(1) + 1;
    if (count >= 2 || !m_processing.load())
        return true;
    // The replaceable clock (the real one but in tests), so a test can hold
    // the lock from ever giving up on a pass.
    const qint64 start = RzReplaceableClock::now();
    while (m_processing.load()) {
        // The count stays raised on this path too, so the caller owes an unlock() whatever the
        // answer is.
        if (RzReplaceableClock::now() - start > kLockWaitMilliseconds)
            return false;
        sleepMilliseconds(1);
    }
    return true;
}

void RzAudioProcess::unlock()
{
    m_lockCount.fetch_sub(1);
}

void RzAudioProcess::setDisabled(bool disabled)
{
    // Unlike lock(), this does not wait: a running pass finishes normally, and a later
    // beginProcess() sees the flag.
    m_disabled.store(disabled, std::memory_order_relaxed);
}

void RzAudioProcess::threadWork() {}

float *RzAudioProcess::pinBuffer(const RzPinNode *pin) const
{
    if (pin == nullptr || pin->direction() != kBusInput || m_buffer == nullptr)
        return nullptr;
    return m_buffer->channel(pin->channel());
}

// ---- audio settings ------------------------------------------------------------

void RzAudioProcess::checkAudioSettings()
{
    if (m_audioSys == nullptr)
        return;
    if (m_audioSys->bufferSize() != m_seenBufferSize) {
        // Stored before the handler runs, so an override that does not call the base version is
        // still not called again for the same size.
        m_seenBufferSize = m_audioSys->bufferSize();
        bufferSizeChanged();
    }
    if (m_audioSys->sampleRate() != m_sampleRate) {
        m_sampleRate = m_audioSys->sampleRate();
        sampleRateChanged();
    }
}

void RzAudioProcess::bufferSizeChanged()
{
    // A graph that loops back on itself must not recurse for ever.
    if (m_audioSys == nullptr || m_resizing)
        return;
    m_resizing = true;
    m_seenBufferSize = m_audioSys->bufferSize();
    if (m_buffer != nullptr)
        m_buffer->setFrameCount(m_seenBufferSize);
    m_bufferSize.store(int32_t(m_seenBufferSize));
    for (RzAudioPort *port : m_ports) {
        const QList<RzAudioProcess *> sources = port->sources();
        // The new size travels upstream through all ports. A source reached by two paths is simply
        // set to the same size twice.
        for (RzAudioProcess *source : sources)
            source->bufferSizeChanged();
    }
    m_resizing = false;
}

int64_t RzAudioProcess::bufferSize() const
{
    return m_bufferSize.load(std::memory_order_relaxed);
}

void RzAudioProcess::sampleRateChanged()
{
    if (m_audioSys != nullptr)
        m_sampleRate = m_audioSys->sampleRate();
}

double RzAudioProcess::sampleRate() const
{
    // Asks the audio system each time, so it can differ from m_sampleRate until
    // checkAudioSettings() has run. Without a system it answers 48000.
    return m_audioSys != nullptr ? m_audioSys->sampleRate() : 48000.0;
}

void RzAudioProcess::setBufferSize(int32_t frames)
{
    // Changes only the reported size: the block keeps its frame count, and the next
    // bufferSizeChanged() overwrites this value.
    m_bufferSize.store(frames);
}

// ---- sources -------------------------------------------------------------------

bool RzAudioProcess::connectSource(RzAudioProcess *source, bool adoptBusType, int port)
{
    if (source == nullptr || port < 0 || port >= m_ports.size())
        return false;
    RzAudioPort *target = m_ports.at(port);
    // A second entry on the same port would mix the source's block in twice. The same source may
    // still be listed on another port.
    if (target->sources().contains(source))
        return false;
    lock();
    target->addSource(source);
    // Adopting can narrow the block below what another source has; adaptBusType() afterwards
    // widens it to the widest source again.
    if (adoptBusType)
        setBusType(source->busType());
    adaptBusType();
    unlock();
    emit sourceAddedSignal(this, source);
    return true;
}

bool RzAudioProcess::disconnectSource(RzAudioProcess *source, int port)
{
    if (source == nullptr || source == this)
        return false;
    if (port != -1)
        return disconnectFromPort(source, port);
    bool any = false;
    // The call stands before the || any, because the other order would skip the remaining ports
    // after the first hit.
    for (int i = 0; i < m_ports.size(); ++i)
        any = disconnectFromPort(source, i) || any;
    return any;
}

bool RzAudioProcess::disconnectFromPort(RzAudioProcess *source, int port)
{
    if (port < 0 || port >= m_ports.size())
        return false;
    RzAudioPort *target = m_ports.at(port);
    if (!target->sources().contains(source))
        return false;
    lock();
    target->removeSource(source);
    adaptBusType();
    RzAudioProcess *reported = source;
    // The source has already left the list when it is destroyed. The signal then carries null, so
    // that listeners do not receive a pointer to a destroyed process.
    if (m_deleteSourcesOnDisconnect) {
        RzObject::destroy(source);
        reported = nullptr;
    }
    unlock();
    emit sourceRemovedSignal(this, reported);
    return true;
}

void RzAudioProcess::disconnectAllSources(int port)
{
    if (port == -1) {
        for (int i = 0; i < m_ports.size(); ++i)
            disconnectAllSources(i);
        return;
    }
    if (port < 0 || port >= m_ports.size())
        return;
    RzAudioPort *target = m_ports.at(port);
    while (target->sourceCount() > 0) {
        const int before = target->sourceCount();
        RzAudioProcess *first = target->sources().first();
        // Takes the source off all ports, even when only one port was named. Each round shortens
        // this port's list, which ends the loop.
        disconnectSource(first, -1);
        if (target->sourceCount() >= before) {
            // Only this process itself can stay listed (it is never
            // disconnected from itself): drop it directly.
            lock();
            target->removeSource(first);
            unlock();
        }
    }
    adaptBusType();
}

int RzAudioProcess::sourceCount(int port) const
{
    if (port == -1) {
        int total = 0;
        for (const RzAudioPort *p : m_ports)
            total += p->sourceCount();
        return total;
    }
    if (port < 0 || port >= m_ports.size())
        return 0;
    return m_ports.at(port)->sourceCount();
}

QList<RzAudioProcess *> RzAudioProcess::sourcesOfPort(int port) const
{
    if (port < 0 || port >= m_ports.size())
        return {};
    return m_ports.at(port)->sources();
}

bool RzAudioProcess::isSource(RzAudioProcess *process) const
{
    for (const RzAudioPort *p : m_ports) {
        if (p->sources().contains(process))
            return true;
    }
    return false;
}

void RzAudioProcess::forgetSource(RzAudioProcess *process)
{
    if (process != this)
        disconnectSource(process, -1);
}

// Does nothing here. The teardown() of a consumer calls it for each source it leaves alive, so a
// subclass can react.
void RzAudioProcess::consumerDetached(RzAudioProcess *) {}

void RzAudioProcess::setDeleteSourcesOnDisconnect(bool on)
{
    m_deleteSourcesOnDisconnect = on;
}

void RzAudioProcess::setOwnsInserts(bool on)
{
    m_ownsInserts = on;
}

int64_t RzAudioProcess::totalSourceChannels() const
{
    // A source counts once per port that lists it: a 2-channel source on two ports adds 4.
    int64_t total = 0;
    for (const RzAudioPort *p : m_ports) {
        for (const RzAudioProcess *source : p->sources())
            total += source->channelCount();
    }
    return total;
}

QList<RzAudioPort *> RzAudioProcess::ports() const
{
    return m_ports;
}

// ---- inserts -------------------------------------------------------------------

void RzAudioProcess::rebuildInsertChain()
{
    // The callers in this class hold the lock, so no pass meets the half-built chain. With inserts
    // A, B and C, A pulls this process, B pulls A, C pulls B, and m_lastInsert ends as C.
    m_lastInsert.store(nullptr, std::memory_order_relaxed);
    if (m_inserts.isEmpty())
        return;
    // Drops all sources of the inserts on all their ports, including ones connected from
    // elsewhere; only the chain links are made again.
    for (RzAudioProcess *insert : m_inserts)
        insert->disconnectAllSources(-1);
    for (int i = 1; i < m_inserts.size(); ++i)
        m_inserts.at(i)->connectSource(m_inserts.at(i - 1), false, 0);
    m_inserts.first()->connectSource(this, false, 0);
    m_lastInsert.store(m_inserts.last(), std::memory_order_relaxed);
}

void RzAudioProcess::insertInsert(RzAudioProcess *process, int index)
{
    if (process == nullptr || process == this)
        return;
    lock();
    // An index outside the list, such as -1 or the current size, appends.
    if (index < 0 || index >= m_inserts.size())
        m_inserts.append(process);
    else
        m_inserts.insert(index, process);
    rebuildInsertChain();
    unlock();
}

void RzAudioProcess::removeInsert(RzAudioProcess *process, bool deleteIt)
{
    lock();
    if (process != nullptr && m_inserts.contains(process)) {
        // The first insert lists this process as a source. The link is cut here because
        // rebuildInsertChain() touches only the inserts that remain.
        if (m_inserts.first() == process)
            process->disconnectSource(this, -1);
        m_inserts.removeAll(process);
        // The insert has left m_inserts by now, so its own teardown does not find this process as
        // a host. m_lastInsert may still point to it until the rebuild, and the held lock keeps
        // passes from using it.
        if (m_ownsInserts && deleteIt)
            RzObject::destroy(process);
        rebuildInsertChain();
    }
    unlock();
}

void RzAudioProcess::removeInsertAt(int index, bool deleteIt)
{
    if (index >= 0 && index < m_inserts.size())
        removeInsert(m_inserts.at(index), deleteIt);
}

void RzAudioProcess::removeAllInserts(bool deleteThem)
{
    // Each round takes the insert at the front out, so the list shrinks until it is empty.
    while (!m_inserts.isEmpty())
        removeInsertAt(0, deleteThem);
}

bool RzAudioProcess::swapInserts(int first, int second)
{
    if (first < 0 || second < 0 || first >= m_inserts.size() || second >= m_inserts.size())
        return false;
    lock();
    m_inserts.swapItemsAt(first, second);
    // The links between the inserts follow the list order, so they must be made again after the
    // swap.
    rebuildInsertChain();
    unlock();
    return true;
}

bool RzAudioProcess::findInsert(const RzAudioProcess *process, int *index) const
{
    for (int i = 0; i < m_inserts.size(); ++i) {
        if (m_inserts.at(i) == process) {
            // Written only on a hit; after the answer false the caller's index is unchanged.
            if (index != nullptr)
                *index = i;
            return true;
        }
    }
    return false;
}

// ---- the block -----------------------------------------------------------------

void RzAudioProcess::setBusType(uint32_t type)
{
    if (m_buffer != nullptr)
        m_buffer->setBusType(type);
}

void RzAudioProcess::adaptBusType()
{
    // A graph that loops back on itself meets the set flag here and returns, and the caller then
    // uses the width this process has at that moment.
    if (m_adapting)
        return;
    m_adapting = true;
    int64_t widest = 0;
    for (RzAudioPort *port : m_ports) {
        const QList<RzAudioProcess *> sources = port->sources();
        for (RzAudioProcess *source : sources) {
            source->adaptBusType();
            if (source->buffer() != nullptr)
                widest = qMax(widest, source->channelCount());
        }
    }
    // With a 2-channel block and sources of 1, 2 and 6 channels, widest is 6 and the block takes
    // the bus type for 6. With sources of 1 and 2 channels nothing changes and no lock is taken.
    if (m_buffer != nullptr && m_buffer->channelCount() < widest) {
        lock();
        m_buffer->setBusType(RzAudioBuffer::busTypeForChannelCount(widest));
        unlock();
    }
    m_adapting = false;
}

int64_t RzAudioProcess::channelCount() const
{
    return m_buffer != nullptr ? m_buffer->channelCount() : 0;
}

uint32_t RzAudioProcess::busType() const
{
    return m_buffer != nullptr ? m_buffer->busType() : 0;
}

void RzAudioProcess::clearBuffer()
{
    if (m_buffer != nullptr)
        m_buffer->clear();
}

float **RzAudioProcess::channels() const
{
    return m_buffer != nullptr ? m_buffer->channels() : nullptr;
}

float *RzAudioProcess::channel(int64_t index) const
{
    return m_buffer != nullptr ? m_buffer->channel(index) : nullptr;
}

void RzAudioProcess::copyBufferFrom(const RzAudioProcess *other)
{
    if (m_buffer != nullptr && other != nullptr && other->buffer() != nullptr)
        m_buffer->copyFrom(other->buffer());
}

// ---- flags, owner, coordinates ------------------------------------------------

void RzAudioProcess::setAuxFlag1(bool on)
{
    m_auxFlag1 = on;
}

void RzAudioProcess::setAuxFlag2(bool on)
{
    m_auxFlag2 = on;
}

bool RzAudioProcess::auxFlag1() const
{
    return m_auxFlag1;
}

bool RzAudioProcess::auxFlag2() const
{
    return m_auxFlag2;
}

bool RzAudioProcess::auxFlag3() const
{
    return m_auxFlag3;
}

bool RzAudioProcess::alwaysFalse() const
{
    return false;
}

bool RzAudioProcess::auxFlag3Again() const
{
    return m_auxFlag3;
}

void RzAudioProcess::setProcessOwner(IRzAudioProcessOwner *owner)
{
    m_owner = owner;
    // A process that became active before it had an owner is announced now, since setActive() had
    // nobody to tell.
    if (m_active && m_owner != nullptr)
        m_owner->processAnnounced(this);
}

void RzAudioProcess::clearProcessOwner()
{
    if (m_active && m_owner != nullptr)
        m_owner->processWithdrawn(this);
    m_owner = nullptr;
}

IRzAudioProcessOwner *RzAudioProcess::processOwner() const
{
    return m_owner;
}

void RzAudioProcess::setActive(bool active)
{
    // Only a real change is reported, so setting the same state twice does not announce twice. The
    // owner is called before m_active changes, so isActive() still gives the old state during the
    // call.
    if (m_owner != nullptr && active != m_active) {
        if (active)
            m_owner->processAnnounced(this);
        else
            m_owner->processWithdrawn(this);
    }
    m_active = active;
}

int64_t RzAudioProcess::x() const
{
    return m_x;
}

void RzAudioProcess::setX(int64_t x)
{
    m_x = x;
}

int64_t RzAudioProcess::y() const
{
    return m_y;
}

void RzAudioProcess::setY(int64_t y)
{
    m_y = y;
}

void RzAudioProcess::setName(const QString &name)
{
    label = name;
    RzNodeBase::setName(name);
}

// ---- XML -----------------------------------------------------------------------

bool RzAudioProcess::writeProperties(const QDomNode &node, QDomElement &properties)
{
    RzBus::writeProperties(node, properties);
    setAttribute(properties, QStringLiteral("iD"), qint64(m_iD));
    setAttribute(properties, QStringLiteral("x"), qint64(m_x));
    setAttribute(properties, QStringLiteral("y"), qint64(m_y));
    setAttribute(properties, QStringLiteral("busType"), qint64(busType()));
    return true;
}

bool RzAudioProcess::readProperties(const QDomNode &node, const QDomElement &properties)
{
    RzBus::readProperties(node, properties);
    m_iD = attributeInt(properties, QStringLiteral("iD"), 0);
    m_x = attributeInt(properties, QStringLiteral("x"), 0);
    m_y = attributeInt(properties, QStringLiteral("y"), 0);
    // The current bus type serves as the fallback, so a node saved without this attribute keeps
    // its layout. A saved 12 is accepted, a 13 or a -1 is not.
    const qint64 type = attributeInt(properties, QStringLiteral("busType"), qint64(busType()));
    // A bus type outside the known range keeps the current layout.
    setBusType(type >= 0 && type <= kLastBusType ? uint32_t(type) : busType());
    return true;
}
