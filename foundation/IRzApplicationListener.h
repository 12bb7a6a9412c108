#pragma once

// Told about changes of the application object: its name and whether it is
// the active application. A listener reads the new state from the
// application object itself.
class IRzApplicationListener
{
public:
    virtual ~IRzApplicationListener() = default;
    virtual void applicationNameChanged() {}
    virtual void applicationActivationChanged() {}
};
