/*
 * Holds the name, label, position and driver channel of one bus channel, with the direction copied
 * from the bus on construction.
 */
#include "audio/RzPinNode.h"

#include "audio/RzBusNode.h"

// A later change of the bus's type does not reach this pin; a null bus gives direction 0.
RzPinNode::RzPinNode(RzBusNode *bus, const QString &name, int64_t index)
    : m_name(name), m_direction(bus != nullptr ? bus->type() : 0), m_index(index)
{
}

RzPinNode::~RzPinNode() = default;

QString RzPinNode::name() const
{
    return m_name;
}

int64_t RzPinNode::index() const
{
    return m_index;
}

void RzPinNode::setLabel(const QString &label)
{
    m_label = label;
}

QString RzPinNode::label() const
{
    return m_label;
}

void RzPinNode::setChannel(int64_t channel)
{
    m_channel = channel;
}

int64_t RzPinNode::channel() const
{
    return m_channel;
}

uint32_t RzPinNode::direction() const
{
    return m_direction;
}
