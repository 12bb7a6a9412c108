#include "audio/IAudioSoloClient.h"

#include "audio/RzAudioSoloServer.h"

IAudioSoloClient::IAudioSoloClient(RzObject *parent)
{
    (void)parent;
    server = RzAudioSoloServer::instance();
    if (server != nullptr)
        server->addClient(this);
}

namespace {

// The client's server while it still lives; a client that outlives its
// server keeps quiet instead of calling into a deleted object.
RzAudioSoloServer *liveServer(RzAudioSoloServer *server)
{
    return server != nullptr && server == RzAudioSoloServer::instance() ? server : nullptr;
}

} // namespace

IAudioSoloClient::~IAudioSoloClient()
{
    if (RzAudioSoloServer *live = liveServer(server))
        live->removeClient(this);
}

void IAudioSoloClient::requestMute(bool mute)
{
    if (RzAudioSoloServer *live = liveServer(server))
        live->requestMute(this, mute);
}

void IAudioSoloClient::requestSolo(bool on)
{
    if (RzAudioSoloServer *live = liveServer(server))
        live->setSolo(this, on);
}
