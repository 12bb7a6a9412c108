#pragma once

// One UDP socket on a thread of its own. The thread runs its own event loop;
// every datagram is read there and handed, still there, to the receiver.
// Datagrams can be sent from any thread. The socket binds the local port equal
// to its destination's port (see RzNetPorts.h), IPv4 only, without sharing.

#include "net/RzHostAddress.h"

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QRecursiveMutex>
#include <QThread>

#include <atomic>

class IBaseSocketReceiver;
class QUdpSocket;

class RzUdpBaseSocket : public QThread
{
    Q_OBJECT
public:
    explicit RzUdpBaseSocket(QObject *parent = nullptr, QThread::Priority priority = QThread::NormalPriority);
    ~RzUdpBaseSocket() override;

    // setDestination, then start; false when the address did not resolve.
    virtual bool open(const RzHostAddress &endpoint);
    // Resolves the endpoint (first IPv4 result) and stops the thread; false,
    // changing nothing, when it does not resolve. Nothing happens while running
    // towards the same address text and port.
    virtual bool setDestination(const RzHostAddress &endpoint);
    virtual RzHostAddress *destination();
    virtual bool openAnyAddress(quint16 port);
    // One datagram to a numeric endpoint; true when every byte was written.
    virtual bool sendUdpTo(const char *data, qint64 length, const RzHostAddress &endpoint);
    virtual void deliver(const QByteArray &datagram, const RzHostAddress &sender);
    virtual void setPriority(QThread::Priority priority);
    // Restarts the thread and waits (at most 2500 ms) for its socket. Always
    // true; a failed bind shows in bindError().
    virtual bool start();
    virtual void stop();
    virtual void setReceiver(IBaseSocketReceiver *receiver);
    // Collects the datagrams read and sent (never broker messages) and writes
    // them to "udprecord.bin" when switched off.
    virtual void setRecording(bool on);
    virtual bool bindError() const;
    virtual RzHostAddress *senderAddress();
    virtual void setSenderAddress(const RzHostAddress &endpoint);

    void lockSocket();
    void unlockSocket();
    // The local port the running socket is bound to; 0 when none.
    quint16 localPort();

public slots:
    void readPendingDatagrams();

protected:
    void run() override;

private:
    void record(const char *data, qint64 length, bool sent);
    void writeRecording();

    RzHostAddress m_destination;
    RzHostAddress m_sender;
    QFile m_recordingFile;
    QPointer<QUdpSocket> m_socket;
    QRecursiveMutex m_mutex;
    std::atomic<IBaseSocketReceiver *> m_receiver{nullptr};
    QByteArray m_recordingBuffer;
    QThread::Priority m_priority;
    qint64 m_recordingLength = 0;
    bool m_recording = false;
    std::atomic<bool> m_bindError{false};
    std::atomic<bool> m_published{false};
};
