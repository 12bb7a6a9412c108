/*
 * Draws node ids from one atomic counter that starts at 1, and answers null documents until a
 * subclass supplies its own.
 */
#include "foundation/RzNodeBase.h"

std::atomic<qint64> RzNodeBase::s_nextNodeId{1};

RzNodeBase::RzNodeBase()
    : m_version(QStringLiteral("0.1.0")), m_index(0), m_nodeId(s_nextNodeId.fetch_add(1)), m_selected(false)
{
}

RzNodeBase::~RzNodeBase() = default;

QDomDocument RzNodeBase::createDocument(const QString &)
{
    return QDomDocument();
}

QDomDocument RzNodeBase::document()
{
    return QDomDocument();
}

qint64 RzNodeBase::nextNodeId()
{
    return s_nextNodeId.load();
}

void RzNodeBase::setNextNodeId(qint64 id)
{
    s_nextNodeId.store(id);
}
