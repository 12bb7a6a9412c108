#pragma once

#include <QList>

#include <string>

class IRzApplicationListener;

// The application object's list of listeners, its name and its active flag.
// Main thread only.
class RzApplicationBase
{
public:
    RzApplicationBase() = default;
    virtual ~RzApplicationBase() = default;

    RzApplicationBase(const RzApplicationBase &) = delete;
    RzApplicationBase &operator=(const RzApplicationBase &) = delete;

    // Stores a different name and tells every listener, in list order; an
    // equal name changes nothing.
    virtual void setApplicationName(const std::string &name);
    const std::string &applicationName() const { return m_applicationName; }

    // Listeners are not owned; users append and remove themselves directly.
    QList<IRzApplicationListener *> &listeners() { return m_listeners; }

    bool isActive() const { return m_active; }
    // Sets the active flag; when it changed, calls every listener in list
    // order. The list length is read again after each call, so a listener
    // added during the pass is called in the same pass. Returns whether the
    // flag changed.
    bool changeActivation(bool active);

private:
    QList<IRzApplicationListener *> m_listeners;
    std::string m_applicationName;
    bool m_active = true;
};
