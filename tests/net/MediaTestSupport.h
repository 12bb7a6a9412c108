#pragma once

// Shared pieces of the media socket tests: a sink that records what the send
// thread hands over, a receiver that records what the socket hands up, and
// packets built byte by byte from the wire tables.

#include "net/IRzMediaPacketReceiver.h"
#include "net/IRzMediaPacketSink.h"
#include "net/RzHostAddress.h"
#include "tests/common/EventGuard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mediatest {

// One figure a check held against, for the reader of the test's output.
template <typename T>
void figure(const char *what, const T &value, const char *unit = "")
{
    std::cout << "figure: " << what << " = " << value << (*unit ? " " : "") << unit << std::endl;
}

using Bytes = std::vector<quint8>;

inline quint16 u16(const Bytes &b, size_t at) { return quint16(b[at] | (b[at + 1] << 8)); }
inline quint32 u32(const Bytes &b, size_t at)
{
    return quint32(b[at]) | quint32(b[at + 1]) << 8 | quint32(b[at + 2]) << 16 | quint32(b[at + 3]) << 24;
}

// Text of a type-11 packet ("" for any other packet).
inline std::string textOf(const Bytes &b)
{
    if (b.size() < 7 || b[1] != 11)
        return std::string();
    return std::string(reinterpret_cast<const char *>(b.data() + 6));
}

// A text packet: A9 0B length(LE) counter flags, the text, NUL.
inline Bytes textPacket(const std::string &text)
{
    Bytes p(6 + text.size() + 1, 0);
    p[0] = 0xA9;
    p[1] = 11;
    for (size_t i = 0; i < text.size(); ++i)
        p[6 + i] = quint8(text[i]);
    p[2] = quint8(p.size() & 0xFF);
    p[3] = quint8(p.size() >> 8);
    return p;
}

// A packet of a type and length with the marker, counter and flags given.
inline Bytes rawPacket(quint8 type, quint16 length, quint8 counter = 0, quint8 flags = 0)
{
    Bytes p(length < 6 ? 6 : length, 0);
    p[0] = 0xA9;
    p[1] = type;
    p[2] = quint8(length & 0xFF);
    p[3] = quint8(length >> 8);
    p[4] = counter;
    p[5] = flags;
    return p;
}

// Records every packet the send thread hands over. Its answers can be set
// per call; it can hold the send thread inside send() until released.
class RecordingSink : public IRzMediaPacketSink
{
public:
    struct Sent { Bytes bytes; bool reset; };

    qint64 send(const quint8 *data, qint64 length) override
    {
        QMutexLocker lock(&m_mutex);
        m_sent.push_back({Bytes(data, data + length), m_reset});
        m_changed.wakeAll();
        while (m_hold)
            m_changed.wait(&m_mutex);
        if (!m_answers.empty()) {
            auto answer = m_answers.front();
            m_answers.pop_front();
            return answer(length);
        }
        return length;
    }
    void setReset(bool on) override
    {
        QMutexLocker lock(&m_mutex);
        m_reset = on;
    }

    void answerNext(std::function<qint64(qint64)> answer)
    {
        QMutexLocker lock(&m_mutex);
        m_answers.push_back(std::move(answer));
    }
    void hold(bool on)
    {
        QMutexLocker lock(&m_mutex);
        m_hold = on;
        m_changed.wakeAll();
    }
    // Waits until n packets were handed over (the guard bounds only a wait
    // in which they never are).
    bool waitFor(size_t n)
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(rig::kEventGuardMs);
        while (m_sent.size() < n) {
            if (!m_changed.wait(&m_mutex, deadline))
                return m_sent.size() >= n;
        }
        return true;
    }
    std::vector<Sent> sent()
    {
        QMutexLocker lock(&m_mutex);
        return m_sent;
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const Sent &s : sent())
            if (s.bytes.size() > 1 && s.bytes[1] == 11)
                out.push_back(textOf(s.bytes));
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_sent.clear();
    }
    // Waits, processing the main thread's events, until pred holds for what
    // was sent (the guard bounds only a wait in which it never does).
    bool waitUntil(const std::function<bool(const std::vector<Sent> &)> &pred)
    {
        QDeadlineTimer deadline(rig::kEventGuardMs);
        for (;;) {
            QCoreApplication::processEvents();
            if (pred(sent()))
                return true;
            if (deadline.hasExpired())
                return false;
            QMutexLocker lock(&m_mutex);
            m_changed.wait(&m_mutex, 5);
        }
    }

private:
    QMutex m_mutex;
    QWaitCondition m_changed;
    std::vector<Sent> m_sent;
    std::deque<std::function<qint64(qint64)>> m_answers;
    bool m_reset = false;
    bool m_hold = false;
};

class RecordingReceiver : public IRzMediaPacketReceiver
{
public:
    void receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &) override
    {
        QMutexLocker lock(&mutex);
        packets.emplace_back(packet, packet + length);
    }
    bool acceptConnection(const RzHostAddress &) override { return accept; }
    void peerConnected() override { ++connectedCalls; }
    void peerDisconnected() override { ++disconnectedCalls; }
    void showMessage(const QString &text) override { messages.push_back(text); }

    QMutex mutex;
    std::vector<Bytes> packets;
    std::vector<QString> messages;
    bool accept = true;
    int connectedCalls = 0;
    int disconnectedCalls = 0;
};

// Whether no UDP socket of this process holds a datagram not yet read or
// not yet sent, as /proc/net/udp and /proc/net/udp6 list them (sockets of
// other processes are left out by their inodes).
inline bool udpQueuesEmpty()
{
    std::set<std::string> own;
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(fds)) {
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            char target[128] = {};
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            const std::string text(target, n > 0 ? size_t(n) : 0);
            if (text.size() > 9 && text.compare(0, 8, "socket:[") == 0 && text.back() == ']')
                own.insert(text.substr(8, text.size() - 9));
        }
        ::closedir(fds);
    }
    for (const char *path : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
        std::ifstream table(path);
        std::string line;
        std::getline(table, line); // the column titles
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (own.count(inode) != 0 && queues != "00000000:00000000")
                return false;
        }
    }
    return true;
}

// Waits until the path is quiet twice, a studio having finished a pass in
// between (so a datagram it was still reading at the first look was
// handled): its handledUntil is cleared and waited for to come back at the
// clock's now. False when the guard's time passed first.
inline bool drainPath(const std::function<bool()> &quiet, std::atomic<qint64> &handledUntil,
                      const std::function<qint64()> &now)
{
    QDeadlineTimer guard(60000);
    while (!guard.hasExpired()) {
        if (quiet()) {
            handledUntil.store(-1);
            while (!guard.hasExpired() && handledUntil.load() < now())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (quiet())
                return true;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

} // namespace mediatest
