#pragma once

#include <QString>

// What a driver tells its owner about its audio device node: just before the
// node goes away and after a new one exists; and what happened to the device
// that the program's log should keep (lost, back, a rate it would not run
// at), said once. The calls come on the thread that reconfigures the driver
// (the main thread).
class IAudioClient
{
public:
    virtual ~IAudioClient() = default;
    virtual void audioDeviceWillChange() {}
    virtual void audioDeviceChanged() {}
    virtual void audioDeviceNotice(const QString &line) { (void)line; }
};
