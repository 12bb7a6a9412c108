#pragma once

// Told when the audio system's configuration changed (for example when a
// device pair opened at another sample rate than the one asked for).
class IRzAudioSysListener
{
public:
    virtual ~IRzAudioSysListener() = default;
    virtual void audioSysChanged() = 0;
};
