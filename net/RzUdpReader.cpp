#include "net/RzUdpReader.h"

#include "net/FragmentHeader.h"
#include "net/IUdpDataReader.h"
#include "net/RzReassemblySlot.h"
#include "foundation/RzReplaceableClock.h"

RzUdpReader::RzUdpReader(IUdpDataReader *reader)
    : m_datagramBuffer(new char[DatagramBufferSize]())
    , m_reader(reader)
{
    for (int i = 0; i < SlotCount; ++i) {
        auto *slot = new RzReassemblySlot;
        slot->next = m_free;
        m_free = slot;
    }
}

RzUdpReader::~RzUdpReader()
{
    for (RzReassemblySlot *list : {m_free, m_pending}) {
        while (list != nullptr) {
            RzReassemblySlot *next = list->next;
            delete list;
            list = next;
        }
    }
}

void RzUdpReader::setReceiver(IUdpDataReader *reader)
{
    m_reader = reader;
}

void RzUdpReader::receiveError(int code)
{
    m_receiveErrors.fetch_add(1, std::memory_order_relaxed);
    if (m_reader != nullptr)
        m_reader->receiveError(code);
}

void RzUdpReader::transmitError(int code)
{
    m_transmitErrors.fetch_add(1, std::memory_order_relaxed);
    if (m_reader != nullptr)
        m_reader->transmitError(code);
}

void RzUdpReader::resetStatistics()
{
    m_delivered.store(0, std::memory_order_relaxed);
    m_timeouts.store(0, std::memory_order_relaxed);
    m_fragments.store(0, std::memory_order_relaxed);
    m_receiveErrors.store(0, std::memory_order_relaxed);
    m_transmitErrors.store(0, std::memory_order_relaxed);
    m_missWindowStart.store(0, std::memory_order_relaxed);
    m_missWindowCount.store(0, std::memory_order_relaxed);
    m_missLastWindow.store(0, std::memory_order_relaxed);
}

void RzUdpReader::countMiss(qint64 now)
{
    const qint64 start = m_missWindowStart.load(std::memory_order_relaxed);
    if (start == 0 || now - start >= 1000) {
        // The window that ended is the last whole second only when it ended
        // less than a second ago; older windows count as a quiet second.
        const bool adjacent = start != 0 && now - start < 2000;
        m_missLastWindow.store(adjacent ? m_missWindowCount.load(std::memory_order_relaxed) : 0,
                               std::memory_order_relaxed);
        m_missWindowStart.store(adjacent ? start + 1000 : now, std::memory_order_relaxed);
        m_missWindowCount.store(0, std::memory_order_relaxed);
    }
    m_missWindowCount.fetch_add(1, std::memory_order_relaxed);
}

RzUdpReader::Statistics RzUdpReader::statistics() const
{
    Statistics s;
    s.delivered = m_delivered.load(std::memory_order_relaxed);
    s.timeouts = m_timeouts.load(std::memory_order_relaxed);
    s.fragments = m_fragments.load(std::memory_order_relaxed);
    s.receiveErrors = m_receiveErrors.load(std::memory_order_relaxed);
    s.transmitErrors = m_transmitErrors.load(std::memory_order_relaxed);
    // Read on another thread than the one counting: the windows are rolled
    // here too, without writing.
    const qint64 start = m_missWindowStart.load(std::memory_order_relaxed);
    const qint64 age = start == 0 ? -1 : RzReplaceableClock::now() - start;
    if (age < 0)
        s.missesPerSecond = 0;
    else if (age < 1000)
        s.missesPerSecond = m_missLastWindow.load(std::memory_order_relaxed);
    else if (age < 2000)
        s.missesPerSecond = m_missWindowCount.load(std::memory_order_relaxed);
    else
        s.missesPerSecond = 0;
    return s;
}

int RzUdpReader::pendingCount() const
{
    int n = 0;
    for (const RzReassemblySlot *s = m_pending; s != nullptr; s = s->next)
        ++n;
    return n;
}

bool RzUdpReader::follows(int a, int b)
{
    return (a > b && a - b < 32767) || (a < b && b - a > 32767);
}

void RzUdpReader::receive(const char *fragment, int length, const RzHostAddress &sender)
{
    if (fragment == nullptr || length < FragmentHeader::Size || length > FragmentHeader::MaxDatagram) {
        receiveError(ErrorBadDatagram);
        return;
    }
    const FragmentHeader header = FragmentHeader::read(fragment);
    if (header.marker != FragmentHeader::Marker || header.size != length || header.isConnection()) {
        receiveError(ErrorBadDatagram);
        return;
    }
    m_fragments.fetch_add(1, std::memory_order_relaxed);
    if (m_pending == nullptr)
        m_lastId = -1;
    if (header.isReset())
        flush();
    const char *payload = fragment + FragmentHeader::Size;
    for (RzReassemblySlot *s = m_pending; s != nullptr; s = s->next) {
        if (s->matches(header)) {
            s->addFragment(header, payload);
            deliverReady();
            return;
        }
    }
    sweep(RzReplaceableClock::now());
    RzReassemblySlot *slot = takeSlot(header.messageId);
    if (slot == nullptr) {
        receiveError(ErrorNoSlot);
        return;
    }
    slot->setSender(sender);
    slot->addFragment(header, payload);
    deliverReady();
}

RzReassemblySlot *RzUdpReader::takeSlot(quint16 messageId)
{
    if (m_free == nullptr) {
        flush();
        receiveError(ErrorNoSlot);
    }
    RzReassemblySlot *slot = m_free;
    if (slot == nullptr)
        return nullptr;
    m_free = slot->next;
    slot->next = nullptr;
    slot->reset();
    slot->created = RzReplaceableClock::now();
    insertPending(slot, messageId);
    return slot;
}

void RzUdpReader::insertPending(RzReassemblySlot *slot, quint16 messageId)
{
    RzReassemblySlot **link = &m_pending;
    while (*link != nullptr) {
        RzReassemblySlot *s = *link;
        const bool before = s->next == nullptr ? follows(s->messageId(), messageId)
                                               : !follows(messageId, s->messageId());
        if (before)
            break;
        link = &s->next;
    }
    slot->next = *link;
    *link = slot;
}

bool RzUdpReader::release(RzReassemblySlot *slot)
{
    RzReassemblySlot **link = &m_pending;
    while (*link != nullptr && *link != slot)
        link = &(*link)->next;
    if (*link == nullptr) {
        receiveError(ErrorNoSlot);
        return false;
    }
    *link = slot->next;
    slot->reset();
    slot->next = m_free;
    m_free = slot;
    if (m_pending == nullptr)
        m_lastId = -1;
    return true;
}

bool RzUdpReader::isDeliverable(const RzReassemblySlot *slot) const
{
    if (!slot->isComplete() || slot->taken)
        return false;
    const int id = slot->messageId();
    return m_lastId < 0 || id == m_lastId || id == (m_lastId + 1) % 65536;
}

void RzUdpReader::deliver(RzReassemblySlot *slot)
{
    m_lastId = slot->messageId();
    slot->taken = true;
    if (m_reader != nullptr)
        m_reader->receiveMessage(slot->data(), slot->length(), slot->sender());
    release(slot);
    m_lastDelivery = RzReplaceableClock::now();
    m_delivered.fetch_add(1, std::memory_order_relaxed);
}

void RzUdpReader::deliverReady()
{
    bool again = true;
    while (again) {
        again = false;
        for (RzReassemblySlot *s = m_pending; s != nullptr; s = s->next) {
            if (isDeliverable(s)) {
                deliver(s);
                again = true;
                break;
            }
        }
    }
}

// Before a slot is taken for a new id: messages that became deliverable go
// out, and the first slot older than the time-out is handled on its own.
void RzUdpReader::sweep(qint64 now)
{
    bool again = true;
    while (again) {
        again = false;
        for (RzReassemblySlot *s = m_pending; s != nullptr; s = s->next) {
            if (s->taken)
                continue;
            if (isDeliverable(s)) {
                deliver(s);
                again = true;
                break;
            }
            if (now > s->created + m_timeout) {
                expire(s);
                return;
            }
        }
    }
}

// A slot that outlived the time-out. Complete and beyond the gap: delivered,
// the gap given up. Otherwise dropped alone; when its id follows the last
// one, the complete messages behind it may go out now. A complete message
// that lies behind the last id waited for nothing: either it came twice, or
// the last id is not the sender's (a stray fragment with a far id, which
// carries the sender's token, set it), and then every message the sender
// goes on with lies behind it too and would be dropped in its turn for as
// long as messages keep arriving. So the last id is forgotten with it, and
// the complete messages pending go out in the order of their ids.
void RzUdpReader::expire(RzReassemblySlot *slot)
{
    const int id = slot->messageId();
    if (slot->isComplete() && (m_lastId < 0 || follows(id, int(m_lastId)))) {
        deliver(slot);
    } else {
        m_timeouts.fetch_add(1, std::memory_order_relaxed);
        countMiss(RzReplaceableClock::now());
        const bool moveOn = slot->hasFragments() && m_lastId >= 0 && follows(id, int(m_lastId));
        const bool behind = slot->isComplete();
        release(slot);
        if (behind)
            m_lastId = -1;
        else if (moveOn && m_pending != nullptr)
            m_lastId = id;
    }
    deliverReady();
}

void RzUdpReader::flush()
{
    while (m_pending != nullptr) {
        RzReassemblySlot *s = m_pending;
        m_pending = s->next;
        s->reset();
        s->next = m_free;
        m_free = s;
    }
    m_lastId = -1;
    m_lastDelivery = 0;
}
