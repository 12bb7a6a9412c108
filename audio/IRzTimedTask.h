#pragma once

// A task that the transport runs at transport times (or, free-running, on its
// own clock of 20 ms steps), once for every due time, on the main thread.
class IRzTimedTask
{
public:
    virtual ~IRzTimedTask() = default;
    virtual void run(double time) = 0;
    // The period in seconds; read once when the task is added.
    virtual double interval() = 0;
    virtual bool isFreeRunning() = 0;
};
