#pragma once

class RzAudioSoloServer;
class RzObject;

// A participant in solo and mute arbitration. It sends its requests to the
// solo server, which decides every client's state and answers through
// applyMute and showSolo. While the server applies a change to a client,
// inUpdate is set and requests from that client (the echoes of the
// server's own calls) are ignored.
class IAudioSoloClient
{
public:
    // Joins the solo server when one exists; the parent takes no part.
    explicit IAudioSoloClient(RzObject *parent);
    virtual ~IAudioSoloClient();

    IAudioSoloClient(const IAudioSoloClient &) = delete;
    IAudioSoloClient &operator=(const IAudioSoloClient &) = delete;

    virtual void applyMute(bool mute) = 0;
    virtual void showSolo(bool solo) = 0;
    virtual void requestMute(bool mute);
    virtual void requestSolo(bool solo);

    // The state as the server sees it; the server writes these fields.
    bool muted = false;
    bool solo = false;
    bool savedMute = false;
    bool inUpdate = false;
    // Where requests go; null when no server existed at construction.
    RzAudioSoloServer *server = nullptr;
};
