/*
 * Stores a channel group's description; the name lookup checks the 64-bit index before narrowing
 * it to int.
 */
#include "audio/BusInfo.h"

BusInfo::BusInfo(const QString &name, int32_t type) : m_name(name), m_type(type) {}

BusInfo::BusInfo(const QString &name, int32_t type, int32_t layout)
    : m_name(name), m_type(type), m_layout(layout)
{
}

QString BusInfo::channelName(int64_t index) const
{
    if (index < 0 || index >= channelNames.size())
        return QString();
    return channelNames.at(int(index));
}
