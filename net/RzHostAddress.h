#pragma once

// One UDP endpoint: an address (numeric or a host name, held as text), a port
// and a display name. The address text has a lock of its own, because a socket
// thread rewrites the address of its sender endpoint while other threads read it.

#include <QMutex>
#include <QString>

class QHostAddress;

class RzHostAddress
{
public:
    explicit RzHostAddress(quint16 port = 0);
    RzHostAddress(const QString &address, quint16 port, const QString &name);
    RzHostAddress(const QHostAddress &address, quint16 port);
    // A copy takes the address and the port only; its display name is empty.
    RzHostAddress(const RzHostAddress &other);
    RzHostAddress &operator=(const RzHostAddress &other) = delete;
    virtual ~RzHostAddress();

    // Takes the address and the port of the other endpoint; the name stays.
    virtual void assign(const RzHostAddress &other);
    virtual void setAddress(const QString &address);
    virtual void setName(const QString &name);
    virtual QString address() const;
    virtual QString name() const;
    virtual void setPort(quint16 port);
    virtual quint16 port() const;
    // Same address text (exact, no resolution) and same port; names do not count.
    virtual bool isEqual(const RzHostAddress &other) const;
    virtual bool isEmpty() const;
    // A text test for the private IPv4 ranges 10/8, 172.16/12 and 192.168/16.
    virtual bool isLocalNetwork() const;

    // The first interface address that is IPv4, not loopback and not 0.0.0.0.
    static QString localIPv4Address();

    // The dotted IPv4 text of an address (also of an IPv4-mapped IPv6 one);
    // empty when it has no IPv4 form.
    static QString ipv4Text(const QHostAddress &address);

private:
    QString m_address;
    QString m_name;
    mutable QMutex m_mutex;
    quint16 m_port = 0;
};
