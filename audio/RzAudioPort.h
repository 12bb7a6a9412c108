#pragma once

#include "foundation/RzNode.h"

#include <QList>

#include <cstdint>

class RzAudioBuffer;
class RzAudioProcess;

// An input port of a process: the ordered list of its source processes (not
// owned) and a block of its own. The process changes the list in place under
// its lock; the audio thread walks it during a pass.
class RzAudioPort : public RzNode
{
    Q_OBJECT

public:
    // type: direction of the port (1 input); number: a tag the owner chooses.
    RzAudioPort(uint32_t type, uint64_t number, RzObject *parent);
    ~RzAudioPort() override;

    virtual void setType(uint32_t type);
    virtual uint32_t type() const;
    virtual void setNumber(uint64_t number);
    virtual uint64_t number() const;
    // Appends, also a process that is listed already.
    virtual void addSource(RzAudioProcess *source);
    // Removes every entry of the process; answers how many there were.
    virtual int removeSource(RzAudioProcess *source);
    virtual void removeAllSources();
    virtual int sourceCount() const;
    // The list itself, for changes in place.
    virtual QList<RzAudioProcess *> &sources();
    virtual const QList<RzAudioProcess *> &sources() const;
    // Clears the port block, pulls every source, copies the first that has a
    // signal and adds the others; answers whether any had a signal.
    virtual bool mix(); // audio thread
    virtual RzAudioBuffer *buffer() const;

private:
    QList<RzAudioProcess *> m_sources;
    RzAudioBuffer *m_buffer;
    uint32_t m_type;
    uint64_t m_number;
};
