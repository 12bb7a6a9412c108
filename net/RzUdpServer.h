#pragma once

// The layer between the media socket and the network. It owns the main socket
// (towards the broker) and the peer sockets (one per candidate port of the
// studio, or one towards the relay). Outgoing messages are cut into
// fragments of at most 512 bytes; incoming broker messages go to the
// connector, data fragments from the expected peer to the reassembler (the
// base RzUdpReader), which hands complete messages to the data reader.

#include "net/IBaseSocketReceiver.h"
#include "net/RzHostAddress.h"
#include "net/RzUdpReader.h"

#include <QList>
#include <QMutex>
#include <QObject>

#include <atomic>

class IUdpDataReader;
class RzUdpBaseSocket;

class RzUdpServer : public QObject, public RzUdpReader, public IBaseSocketReceiver
{
    Q_OBJECT
public:
    // The longest message sent: the receiver's 16-bit offsets reach no further.
    enum : int { MaxMessageLength = 65535 };

    RzUdpServer(IUdpDataReader *dataReader, IBaseSocketReceiver *connector);
    ~RzUdpServer() override;

    // Opens the main socket towards the broker; false when its address does
    // not resolve. A bind failure shows in mainSocket()->bindError().
    virtual bool open(const RzHostAddress &broker);
    // Replaces the peer sockets by one per port of the list plus the
    // endpoint's own port (the broker's port and duplicates skipped); true
    // when at least one of them opened.
    virtual bool setPeerAddress(const RzHostAddress &endpoint, const QList<quint16> &ports);
    // Called by the data reader while it handles a message: the socket that
    // read it becomes the one every fragment goes through.
    virtual void selectActivePeer();
    virtual void disconnectPeers();
    virtual qint64 token() const;
    virtual void setToken(qint64 token);
    // Cuts one message into fragments and sends them; the length, or 0 when
    // the message was refused, empty, or a fragment went out through no socket.
    virtual qint64 send(const char *data, qint64 length);
    // One broker message through the main socket to the broker.
    virtual bool writeConnectionMessage(const char *data, qint64 length);
    virtual void setReset(bool on);
    // Names whose data fragments are taken while no socket is active: any
    // port of the studio's address, and the relay endpoint. An empty address
    // names nobody; until this is called, every data fragment is dropped.
    virtual void setExpectedSenders(const QString &studioAddress, const RzHostAddress &relay);

    void receiveDatagram(const QByteArray &datagram, RzUdpBaseSocket *socket) override;
    void logMessage(const QString &text) override;

    void setConnector(IBaseSocketReceiver *connector);
    RzHostAddress *peerAddress();
    RzUdpBaseSocket *mainSocket();
    void log(const QString &text);

    // Diagnostics: datagrams dropped for their sender or socket; and whether
    // disconnectPeers is under way.
    qint64 droppedCount() const { return m_dropped.load(std::memory_order_relaxed); }
    bool isDisconnecting() const { return m_disconnecting.load(); }
    // Whether a peer socket was chosen for sending.
    bool hasActivePeer() const { return m_activeSocket.load() != nullptr; }
    int peerSocketCount();

private:
    struct DropLog
    {
        qint64 lastLogTime = 0;
        qint64 count = 0;
        bool logged = false;
    };
    // Counts a drop and logs it at most once a second, with the count.
    void logDrop(DropLog *drops, const QString &text);
    // A malformed datagram of a known sender: logged at most once a second,
    // with the number left out since the last line.
    void logLimited(DropLog *errors, const QString &text);
    bool isExpectedSender(const QString &address, quint16 port);
    bool isListedSocket(RzUdpBaseSocket *socket) const;
    void handleDatagram(const QByteArray &datagram, RzUdpBaseSocket *socket);

    QMutex m_sendLock;
    QMutex m_receiveLock;
    QList<RzUdpBaseSocket *> m_peerSockets;
    RzHostAddress m_peer;
    RzUdpBaseSocket *m_mainSocket = nullptr;
    RzUdpBaseSocket *m_currentSocket = nullptr;
    std::atomic<RzUdpBaseSocket *> m_activeSocket{nullptr};
    std::atomic<IBaseSocketReceiver *> m_connector{nullptr};
    std::atomic<qint64> m_token{0};
    quint16 m_nextMessageId = 1;
    std::atomic<bool> m_reset{false};
    std::atomic<bool> m_disconnecting{false};

    RzHostAddress m_currentSender;
    QMutex m_expectedLock; // innermost: guards the two names below
    QString m_expectedStudio;
    RzHostAddress m_expectedRelay;
    std::atomic<qint64> m_dropped{0};
    DropLog m_foreignDrops;
    DropLog m_senderDrops;
    DropLog m_brokerDrops;
    DropLog m_socketDrops;
    DropLog m_sizeErrors;
    DropLog m_headerErrors;
    DropLog m_brokerSizeErrors;
    std::atomic<bool> m_tooLongLogged{false};
    std::atomic<Qt::HANDLE> m_receivingThread{nullptr};
};
