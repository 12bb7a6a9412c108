#pragma once

// One message being rebuilt from its fragments.

#include "net/FragmentHeader.h"
#include "net/RzHostAddress.h"

#include <memory>
#include <vector>

class RzReassemblySlot
{
public:
    enum : int { BufferSize = 131072 };
    // More ranges than this mean a peer sends overlapping scraps: the slot is emptied.
    enum : int { MaxRanges = 4096 };
    static const quint16 NoId = 65535;

    RzReassemblySlot();
    ~RzReassemblySlot();
    RzReassemblySlot(const RzReassemblySlot &) = delete;
    RzReassemblySlot &operator=(const RzReassemblySlot &) = delete;

    void setSender(const RzHostAddress &sender);
    bool matches(const FragmentHeader &header) const { return header.messageId == m_messageId; }
    // The fragment's header and its payload (header.size - 16 bytes).
    void addFragment(const FragmentHeader &header, const char *payload);
    // The message bytes and length once complete; null otherwise.
    const char *takeMessage(int *length) const;
    // Empties the slot; its time stamp stays.
    void reset();
    void clearRanges() { m_ranges.clear(); }
    // Bytes received without a gap from offset 0; -1 when nothing arrived or complete.
    int contiguousLength() const;

    qint64 created = 0;
    RzReassemblySlot *next = nullptr;

    quint16 messageId() const { return m_messageId; }
    quint16 length() const { return m_length; }
    bool isComplete() const { return m_complete; }
    bool hasFragments() const { return !m_ranges.empty(); }
    bool taken = false;
    const RzHostAddress &sender() const { return m_sender; }
    const char *data() const { return m_buffer.get(); }

private:
    void checkComplete();

    std::vector<FragmentRange> m_ranges;
    std::unique_ptr<char[]> m_buffer;
    RzHostAddress m_sender;
    quint16 m_messageId = NoId;
    quint16 m_length = 0;
    bool m_complete = false;
    bool m_lastSeen = false;
};
