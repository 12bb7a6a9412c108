#pragma once

#include <QList>

class RzAudioProcess;

// What a consumer offers for managing its sources: connecting and
// disconnecting source processes per input port, listing them, forgetting a
// process that goes away, and the two ownership switches. RzAudioProcess
// implements every operation.
class IRzAudioSource
{
public:
    // Answers whether the source was added.
    virtual bool connectSource(RzAudioProcess *source, bool adoptBusType = false, int port = 0) = 0;
    // Port -1 means every port; answers whether any port listed the source.
    virtual bool disconnectSource(RzAudioProcess *source, int port = -1) = 0;
    virtual void disconnectAllSources(int port = -1) = 0;
    virtual int sourceCount(int port = -1) const = 0;
    virtual QList<RzAudioProcess *> sourcesOfPort(int port) const = 0;
    virtual bool isSource(RzAudioProcess *process) const = 0;
    virtual void forgetSource(RzAudioProcess *process) = 0;
    virtual void consumerDetached(RzAudioProcess *consumer) = 0;
    virtual void setDeleteSourcesOnDisconnect(bool on) = 0;
    virtual void setOwnsInserts(bool on) = 0;

protected:
    ~IRzAudioSource() = default;
};
