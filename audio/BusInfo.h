#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// A driver's description of one group of output channels, from which the
// audio device node builds its bus records.
class BusInfo
{
public:
    BusInfo(const QString &name, int32_t type);
    BusInfo(const QString &name, int32_t type, int32_t layout);
    BusInfo(const BusInfo &other) = default;
    BusInfo &operator=(const BusInfo &other) = default;

    QString name() const { return m_name; }
    QString label() const { return m_label; }
    void setLabel(const QString &label) { m_label = label; }
    int32_t type() const { return m_type; }
    int32_t layout() const { return m_layout; }
    void setLayout(int32_t layout) { m_layout = layout; }
    int32_t firstChannel() const { return m_firstChannel; }
    void setFirstChannel(int32_t channel) { m_firstChannel = channel; }
    // Empty for an index outside the list.
    QString channelName(int64_t index) const;

    // One name per channel of the group, in channel order; the driver appends.
    QStringList channelNames;

private:
    QString m_name;
    QString m_label;
    int32_t m_type;
    int32_t m_layout = 0;
    int32_t m_firstChannel = 0;
};
