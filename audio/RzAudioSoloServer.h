#pragma once

#include "foundation/RzObject.h"
#include "foundation/RzSingleton.h"

#include <QList>

class IAudioSoloClient;

// Arbitrates solo and mute among the channel strips. Soloing a client while
// no solo is active saves every client's mute state and mutes the others;
// more clients may join; when the last soloed client leaves, the saved
// states come back. While a solo is active a mute request changes the
// client's solo instead. Main thread only.
class RzAudioSoloServer : public RzObject, public RzSingleton<RzAudioSoloServer>
{
public:
    explicit RzAudioSoloServer(RzObject *parent = nullptr);
    ~RzAudioSoloServer() override;

    // A client added twice is listed twice.
    void addClient(IAudioSoloClient *client);
    // Removes every occurrence.
    void removeClient(IAudioSoloClient *client);

    virtual void requestMute(IAudioSoloClient *client, bool mute);
    virtual void setSolo(IAudioSoloClient *client, bool solo);
    // Ends every solo; the last one restores the saved mute states.
    virtual void clearSolo();
    // Without an active solo: unmutes every muted client.
    virtual void unmuteAll();

    bool isSoloActive() const { return m_soloActive; }
    QList<IAudioSoloClient *> clients() const { return m_clients; }

private:
    QList<IAudioSoloClient *> m_clients;
    bool m_soloActive = false;
};
