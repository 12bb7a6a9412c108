/*
 * Turns mute and solo requests into changes of the flags stored in the clients, and pushes the
 * results out through their applyMute and showSolo. requestMute and setSolo are the ways in; while
 * a solo is active, a mute request goes on to setSolo with its value inverted. savedMute carries
 * the state to return to: the first solo fills it and the end of the last one reads it back. Loops
 * over the clients run on a copy of the list, so a call may change the list itself.
 */
#include "audio/RzAudioSoloServer.h"

#include "audio/IAudioSoloClient.h"

namespace {

// Calls the client's operations with its in-update flag set, so that the
// requests its own answers cause are ignored.
void applyMute(IAudioSoloClient *client, bool mute)
{
    client->inUpdate = true;
    client->applyMute(mute);
    client->inUpdate = false;
}

void showSolo(IAudioSoloClient *client, bool on)
{
    client->inUpdate = true;
    client->showSolo(on);
    client->inUpdate = false;
}

void showSoloThenMute(IAudioSoloClient *client, bool on, bool mute)
{
    client->inUpdate = true;
    client->showSolo(on);
    client->applyMute(mute);
    client->inUpdate = false;
}

} // namespace

RzAudioSoloServer::RzAudioSoloServer(RzObject *parent)
    : RzObject(parent), RzSingleton<RzAudioSoloServer>(this)
{
    setClassName("RzAudioSoloServer");
}

RzAudioSoloServer::~RzAudioSoloServer() = default;

void RzAudioSoloServer::addClient(IAudioSoloClient *client)
{
    if (client != nullptr)
        m_clients.append(client);
}

void RzAudioSoloServer::removeClient(IAudioSoloClient *client)
{
    m_clients.removeAll(client);
}

void RzAudioSoloServer::requestMute(IAudioSoloClient *client, bool mute)
{
    if (client == nullptr || client->inUpdate)
        return;
    if (m_soloActive) {
        // While a solo is active, unmuting solos the client and muting ends its solo.
        setSolo(client, !mute);
        return;
    }
    client->savedMute = mute;
    client->muted = mute;
    applyMute(client, mute);
}

void RzAudioSoloServer::setSolo(IAudioSoloClient *client, bool on)
{
    if (client == nullptr || client->inUpdate)
        return;
    const QList<IAudioSoloClient *> list = m_clients;
    if (m_soloActive && on) {
        // Joining leaves muted and savedMute alone and changes only what the client applies.
        // savedMute already holds the state from before the first solo and must not be overwritten
        // with the forced mute.
        client->solo = true;
        showSoloThenMute(client, true, false);
        return;
    }
    if (m_soloActive) {
        bool othersSoloed = false;
        for (IAudioSoloClient *other : list) {
            if (other != client && other->solo) {
                othersSoloed = true;
                break;
            }
        }
        if (othersSoloed) {
            client->solo = false;
            showSoloThenMute(client, false, true);
            return;
        }
        // The last soloed client leaves: every client gets its saved state back.
        for (IAudioSoloClient *each : list) {
            each->muted = each->savedMute;
            showSoloThenMute(each, false, each->muted);
        }
        m_soloActive = false;
        // A listed client was already shown as not soloed by the loop; one that is not in the list
        // gets it only from here.
        client->solo = false;
        showSolo(client, false);
        return;
    }
    if (on) {
        // The first solo: remember every state, mute all others.
        for (IAudioSoloClient *each : list) {
            // With A muted and B and C open, soloing B saves true, false, false and mutes C as
            // well; ending that solo leaves only A muted again.
            each->savedMute = each->muted;
            if (each != client) {
                each->muted = true;
                each->inUpdate = true;
                each->applyMute(true);
                each->showSolo(false);
                each->inUpdate = false;
            }
        }
        m_soloActive = true;
        client->solo = true;
        showSoloThenMute(client, true, false);
        return;
    }
    client->solo = false;
    showSolo(client, false);
}

void RzAudioSoloServer::clearSolo()
{
    if (!m_soloActive)
        return;
    const QList<IAudioSoloClient *> list = m_clients;
    // With A and B soloed, the call for A finds B still soloed and just mutes A; the call for B
    // finds no other and restores every listed client.
    for (IAudioSoloClient *client : list) {
        if (client->solo)
            setSolo(client, false);
    }
}

void RzAudioSoloServer::unmuteAll()
{
    if (m_soloActive)
        return;
    const QList<IAudioSoloClient *> list = m_clients;
    for (IAudioSoloClient *client : list) {
        if (client->muted) {
            client->savedMute = false;
            client->muted = false;
            applyMute(client, false);
        }
    }
}
