#pragma once

class RzObject;

// One notification hook shared by every model object; the default ignores it.
class RzListener
{
public:
    virtual ~RzListener() = default;
    virtual void notify(RzObject *sender, const char *text);
};
