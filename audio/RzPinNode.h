#pragma once

#include <QString>

#include <cstdint>

class RzBusNode;

// One channel of a bus record: its position in the bus (the process channel
// it feeds or is fed from) and the driver channel it maps to. The audio
// thread reads index, channel and direction.
class RzPinNode
{
public:
    RzPinNode(RzBusNode *bus, const QString &name, int64_t index);
    virtual ~RzPinNode();

    RzPinNode(const RzPinNode &) = delete;
    RzPinNode &operator=(const RzPinNode &) = delete;

    virtual QString name() const;
    virtual int64_t index() const; // audio thread
    virtual void setLabel(const QString &label);
    virtual QString label() const;
    virtual void setChannel(int64_t channel);
    virtual int64_t channel() const;    // audio thread
    virtual uint32_t direction() const; // audio thread

private:
    QString m_name;
    QString m_label;
    uint32_t m_direction;
    int64_t m_index;
    int64_t m_channel = 0;
};
