#pragma once

// What a driver tells its owner about its audio device node: just before the
// node goes away and after a new one exists. Both calls come on the thread
// that reconfigures the driver (the main thread).
class IAudioClient
{
public:
    virtual ~IAudioClient() = default;
    virtual void audioDeviceWillChange() {}
    virtual void audioDeviceChanged() {}
};
