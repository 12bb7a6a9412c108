#pragma once

#include "foundation/RzObject.h"
#include "foundation/RzSingleton.h"

#include <QtGlobal>

class RzListener;

// How each core module is made. Every maker builds its module with the given
// parent; the module registers itself as its class's singleton, which is how
// everybody reaches it afterwards. Tests replace makers to watch the order.
struct RzModuleFactory
{
    RzObject *(*performanceDisplayer)(RzObject *parent) = nullptr;
    RzObject *(*eventRecorder)(RzObject *parent, qint64 capacity) = nullptr;
    RzObject *(*mediaDevices)(RzObject *parent) = nullptr;
    RzObject *(*transport)(RzObject *parent) = nullptr;
    // loadSettings: open the saved (or first usable) driver, leaving audio
    // processing suspended once.
    RzObject *(*audioSys)(RzObject *parent, bool loadSettings) = nullptr;
    RzObject *(*soloServer)(RzObject *parent) = nullptr;
    RzObject *(*mixer)(RzObject *parent) = nullptr;

    static RzModuleFactory standard();
};

// Owns the life of the core modules: creates them in a fixed order and
// releases them in the order that lets each one still reach what it needs.
// Main thread only.
class RzBaseModules : public RzObject, public RzSingleton<RzBaseModules>
{
public:
    explicit RzBaseModules(RzObject *parent);
    ~RzBaseModules() override;

    using RzSingleton<RzBaseModules>::instance;

    // Creates every module once; progress (may be null) hears one notice
    // before each module.
    void initialise(RzListener *progress);
    // Stops the transport, releases the modules and lets the audio system
    // save its settings and close its driver; once per initialise.
    void shutdown();
    bool isInitialised() const { return m_initialised; }

    // The makers used by later initialise calls (main thread, before start-up).
    static void setFactory(const RzModuleFactory &factory);
    static RzModuleFactory factory();

private:
    bool m_initialised = false;
};
