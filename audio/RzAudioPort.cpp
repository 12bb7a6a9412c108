/*
 * Keeps the sources of one input and mixes them into a block that the port owns. The list methods
 * only edit m_sources; no source is called until mix() pulls them in list order. mix() leaves its
 * result in m_buffer, so a caller runs it first and then reads the block through buffer().
 */
#include "audio/RzAudioPort.h"

#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioProcess.h"
#include "audio/RzAudioSys.h"

RzAudioPort::RzAudioPort(uint32_t type, uint64_t number, RzObject *parent)
    : RzNode(QStringLiteral("RzAudioPort"), nullptr, parent), m_type(type), m_number(number)
{
    RzAudioSys *system = RzAudioSys::instance();
    // Without an audio system the block starts with 0 frames.
    m_buffer = new RzAudioBuffer(system != nullptr ? system->bufferSize() : 0, 0);
    setName(QStringLiteral("Audio Port"));
}

RzAudioPort::~RzAudioPort()
{
    delete m_buffer;
}

void RzAudioPort::setType(uint32_t type)
{
    m_type = type;
}

uint32_t RzAudioPort::type() const
{
    return m_type;
}

void RzAudioPort::setNumber(uint64_t number)
{
    m_number = number;
}

uint64_t RzAudioPort::number() const
{
    return m_number;
}

void RzAudioPort::addSource(RzAudioProcess *source)
{
    m_sources.append(source);
}

int RzAudioPort::removeSource(RzAudioProcess *source)
{
    return m_sources.removeAll(source);
}

void RzAudioPort::removeAllSources()
{
    m_sources.clear();
}

int RzAudioPort::sourceCount() const
{
    return m_sources.size();
}

QList<RzAudioProcess *> &RzAudioPort::sources()
{
    return m_sources;
}

const QList<RzAudioProcess *> &RzAudioPort::sources() const
{
    return m_sources;
}

bool RzAudioPort::mix()
{
    m_buffer->clear();
    bool any = false;
    // Walked in place: the list changes only under the owner's lock, which
    // keeps passes out.
    const QList<RzAudioProcess *> &list = m_sources;
    for (int i = 0; i < list.size(); ++i) {
        RzAudioProcess *source = list.at(i);
        if (source == nullptr || !source->process() || source->buffer() == nullptr)
            continue;
        // The first block with a signal is copied and later ones are added: with a silent source,
        // then A, then B, the block becomes A and then A + B.
        if (any)
            m_buffer->addFrom(source->buffer());
        else
            m_buffer->copyFrom(source->buffer());
        any = true;
    }
    return any;
}

RzAudioBuffer *RzAudioPort::buffer() const
{
    return m_buffer;
}
