/*
 * Runs a receive loop on a worker thread, which decodes each datagram, records it, picks a reply
 * by its type and either sends that reply or keeps it for later. The mutex guards what the loop
 * shares with its callers: the studio fields, the record, the held type and the held answers. A
 * session reply copies the studio fields as they stand when the request is read, so setStudio()
 * has to come before that request.
 */
#include "tests/fakes/BrokerServer.h"

#include <QStringList>

namespace fake {

namespace {

enum : quint8 { Register = 1, Start = 2, SessionId = 3, KeepAlive = 7, Unregister = 8, Ok = 127 };

} // namespace

quint32 ipv4Value(const QString &dotted)
{
    // Empty parts are kept by split(), so "1..2.3" still has four parts and is turned down when
    // the empty one fails to parse.
    const QStringList parts = dotted.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    quint32 value = 0;
    for (const QString &part : parts) {
        bool ok = false;
        const uint n = part.toUInt(&ok);
        if (!ok || n > 255)
            return 0;
        value = (value << 8) | n;
    }
    return value;
}

BrokerServer::BrokerServer(const QString &address, quint16 port) : m_socket(address, port) {}

BrokerServer::~BrokerServer()
{
    // Destroying a std::thread that is still joinable ends the program, so the join has to happen
    // here.
    stop();
}

void BrokerServer::setStudio(const QString &address, quint16 publicPort, quint16 privatePort,
                             const QByteArray &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_studioIpv4 = ipv4Value(address);
    m_studioPublicPort = publicPort;
    m_studioPrivatePort = privatePort;
    m_studioName = name;
}

void BrokerServer::start()
{
    if (!m_thread.joinable() && isBound())
        m_thread = std::thread([this] { run(); });
}

void BrokerServer::stop()
{
    // The loop looks at this flag only between passes, so the join waits until the current pass is
    // over.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<wire::BrokerPacket> BrokerServer::received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<quint8> BrokerServer::types()
{
    // Takes no lock itself: received() does, and a std::mutex must not be locked twice by one
    // thread.
    std::vector<quint8> out;
    for (const wire::BrokerPacket &p : received())
        out.push_back(p.type);
    return out;
}

void BrokerServer::holdAnswersTo(quint8 type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldType = type;
}

void BrokerServer::releaseHeldAnswers()
{
    std::vector<HeldAnswer> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared under the same lock that empties the list, so no answer can be added once the
        // list is taken. The sending happens after the lock is released.
        m_heldType = 0;
        held.swap(m_held);
    }
    for (const HeldAnswer &answer : held)
        m_socket.sendTo(answer.bytes, answer.address, answer.port);
}

void BrokerServer::run()
{
    while (!m_stop.load()) {
        Datagram d;
        if (!m_socket.receive(&d, 50))
            continue;
        wire::BrokerPacket request;
        if (!wire::decodeBroker(d.bytes, &request))
            continue;
        wire::BrokerPacket reply;
        reply.answeredType = request.type;
        bool answer = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before any reply leaves, so a client that has its answer will find its
            // request in received().
            m_received.push_back(request);
            switch (request.type) {
            case Register:
                reply.type = Ok;
                reply.text2 = "welcome";
                break;
            case Start:
                reply.type = SessionId;
                reply.ipv4 = m_studioIpv4;
                reply.publicPort = m_studioPublicPort;
                reply.privatePort = m_studioPrivatePort;
                reply.text1 = m_studioName;
                break;
            case KeepAlive:
            case Unregister:
                reply.type = Ok;
                break;
            default:
                answer = false;
            }
            if (answer && m_heldType != 0 && request.type == m_heldType) {
                // Encoded now, so a later setStudio() does not change an answer already held.
                m_held.push_back({wire::encodeBroker(reply), d.address, d.port});
                answer = false;
            }
        }
        if (answer)
            m_socket.sendTo(wire::encodeBroker(reply), d.address, d.port);
    }
}

} // namespace fake
