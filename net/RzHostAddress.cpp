/*
 * Keeps an endpoint's address as text, so comparing endpoints and testing for a private network
 * are string operations with no name lookup. Reads of another endpoint go through its address()
 * and port(), and the mutex is held just long enough to copy or replace the text. The static
 * helpers turn Qt addresses into dotted IPv4 text.
 */
#include "net/RzHostAddress.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QStringList>

RzHostAddress::RzHostAddress(quint16 port)
    : m_port(port)
{
}

RzHostAddress::RzHostAddress(const QString &address, quint16 port, const QString &name)
    : m_address(address)
    , m_name(name)
    , m_port(port)
{
}

RzHostAddress::RzHostAddress(const QHostAddress &address, quint16 port)
    : m_address(address.toString())
    , m_port(port)
{
}

RzHostAddress::RzHostAddress(const RzHostAddress &other)
    : m_address(other.address())
    , m_port(other.port())
{
}

RzHostAddress::~RzHostAddress() = default;

void RzHostAddress::assign(const RzHostAddress &other)
{
    if (&other == this)
        return;
    // Copied out before this object's lock is taken, so the two locks are never held together and
    // two endpoints assigned to each other from different threads cannot deadlock.
    const QString address = other.address();
    {
        QMutexLocker lock(&m_mutex);
        m_address = address;
    }
    m_port = other.port();
}

void RzHostAddress::setAddress(const QString &address)
{
    QMutexLocker lock(&m_mutex);
    m_address = address;
}

void RzHostAddress::setName(const QString &name)
{
    m_name = name;
}

QString RzHostAddress::address() const
{
    QMutexLocker lock(&m_mutex);
    return m_address;
}

QString RzHostAddress::name() const
{
    return m_name;
}

void RzHostAddress::setPort(quint16 port)
{
    m_port = port;
}

quint16 RzHostAddress::port() const
{
    return m_port;
}

bool RzHostAddress::isEqual(const RzHostAddress &other) const
{
    if (&other == this)
        return true;
    return address() == other.address() && m_port == other.port();
}

bool RzHostAddress::isEmpty() const
{
    return address().isEmpty();
}

bool RzHostAddress::isLocalNetwork() const
{
    const QString text = address();
    if (text.startsWith(QLatin1String("10.")) || text.startsWith(QLatin1String("192.168.")))
        return true;
    if (!text.startsWith(QLatin1String("172.")))
        return false;
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    bool ok = false;
    const int second = parts.at(1).toInt(&ok, 10);
    return ok && second >= 16 && second <= 31;
}

QString RzHostAddress::localIPv4Address()
{
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : all) {
        bool ok = false;
        const quint32 value = address.toIPv4Address(&ok);
        if (ok && value != 0 && address != QHostAddress(QHostAddress::LocalHost))
            return QHostAddress(value).toString();
    }
    return QString();
}

QString RzHostAddress::ipv4Text(const QHostAddress &address)
{
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok ? QHostAddress(value).toString() : QString();
}
