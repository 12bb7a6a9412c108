/*
 * Rebuilds a message by copying each fragment to its own offset in a fixed buffer and noting the
 * byte range it covered, so fragments may come out of order. The message is complete once the
 * ranges lead from 0 to the last fragment without a gap. addFragment() does not compare message
 * ids, so the caller asks matches() first. takeMessage() hands out the slot's own buffer, not a
 * copy.
 */
#include "net/RzReassemblySlot.h"

#include <cstring>

RzReassemblySlot::RzReassemblySlot()
    : m_buffer(new char[BufferSize])
{
    // Enough for the largest message in full-size fragments.
    m_ranges.reserve(160);
    reset();
}

RzReassemblySlot::~RzReassemblySlot() = default;

void RzReassemblySlot::setSender(const RzHostAddress &sender)
{
    m_sender.assign(sender);
}

void RzReassemblySlot::reset()
{
    m_ranges.clear();
    m_messageId = NoId;
    m_length = 0;
    m_complete = false;
    m_lastSeen = false;
    taken = false;
}

void RzReassemblySlot::addFragment(const FragmentHeader &header, const char *payload)
{
    const int payloadLength = header.payloadLength();
    // The sum wraps at 16 bits for the test below: 65000 + 600 gives 64, which is not past the
    // offset.
    const int end = (int(header.offset) + payloadLength) & 0xFFFF;
    // An empty payload, a payload that would pass offset 65535, or a peer
    // sending endless scraps: the message cannot be rebuilt.
    if (payloadLength <= 0 || end == 0 || end <= int(header.offset) || int(m_ranges.size()) >= MaxRanges) {
        reset();
        return;
    }
    if (m_ranges.empty()) {
        // clearRanges() leaves the id, length and flags standing, so a first fragment starts from
        // a full reset.
        reset();
        m_messageId = header.messageId;
    }
    std::memcpy(m_buffer.get() + header.offset, payload, size_t(payloadLength));
    FragmentRange range;
    range.start = header.offset;
    range.end = quint16(end);
    range.last = header.isLast();
    if (range.last) {
        m_length = range.end;
        m_lastSeen = true;
    }
    // Before the first range that starts at or after the new end, else last.
    size_t at = 0;
    while (at < m_ranges.size() && m_ranges[at].start < range.end)
        ++at;
    m_ranges.insert(m_ranges.begin() + std::ptrdiff_t(at), range);
    if (m_lastSeen)
        checkComplete();
}

void RzReassemblySlot::checkComplete()
{
    int position = 0;
    for (const FragmentRange &range : m_ranges) {
        // Duplicates and ranges behind a gap do not start at position and are passed over.
        if (range.start != position)
            continue;
        if (range.last) {
            m_length = range.end;
            m_complete = true;
            return;
        }
        position = range.end;
    }
}

const char *RzReassemblySlot::takeMessage(int *length) const
{
    if (!m_complete)
        return nullptr;
    if (length != nullptr)
        *length = m_length;
    return m_buffer.get();
}

int RzReassemblySlot::contiguousLength() const
{
    if (m_ranges.empty() || m_complete)
        return -1;
    int position = 0;
    for (const FragmentRange &range : m_ranges) {
        if (range.start == position)
            position = range.end;
    }
    return position;
}
