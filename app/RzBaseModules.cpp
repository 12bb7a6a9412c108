/*
 * Creates the core modules through a replaceable table of maker functions and takes them down
 * again in a dependency-safe order. initialise() drops the pointers the makers return, and
 * shutdown() finds the modules again through each class's instance(). The m_initialised flag pairs
 * the two calls, so a repeated call of either does nothing. The table itself is shared by the
 * whole process.
 */
#include "app/RzBaseModules.h"

#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSoloServer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzTransport.h"
#include "foundation/RzEventRecorder.h"
#include "foundation/RzPerformanceDisplayer.h"

namespace {

// Starts out as the standard table; setFactory() replaces all makers at once.
RzModuleFactory g_factory = RzModuleFactory::standard();

// The sender may be null, as in the notice for the audio system, so a listener has to cope with
// that.
void tell(RzListener *progress, RzObject *sender, const char *text)
{
    if (progress != nullptr)
        progress->notify(sender, text);
}

// Accepts null because a module whose maker was left out of the table may have no instance.
void releaseModule(RzObject *module)
{
    if (module != nullptr)
        module->release();
}

} // namespace

RzModuleFactory RzModuleFactory::standard()
{
    RzModuleFactory f;
    // A lambda without captures converts to the plain function pointer the table holds. The
    // spelled-out return type makes its signature match, since the body would otherwise yield the
    // concrete module type.
    f.performanceDisplayer = [](RzObject *parent) -> RzObject * {
        return new RzPerformanceDisplayer(parent);
    };
    f.eventRecorder = [](RzObject *parent, qint64 capacity) -> RzObject * {
        return new RzEventRecorder(parent, capacity);
    };
    f.mediaDevices = [](RzObject *parent) -> RzObject * { return new RzMediaDevices(parent); };
    f.transport = [](RzObject *parent) -> RzObject * { return new RzTransport(parent); };
    f.audioSys = [](RzObject *parent, bool loadSettings) -> RzObject * {
        return new RzAudioSys(parent, loadSettings);
    };
    f.soloServer = [](RzObject *parent) -> RzObject * { return new RzAudioSoloServer(parent); };
    f.mixer = [](RzObject *parent) -> RzObject * { return new RzAudioMixer(parent); };
    return f;
}

void RzBaseModules::setFactory(const RzModuleFactory &factory)
{
    g_factory = factory;
}

RzModuleFactory RzBaseModules::factory()
{
    return g_factory;
}

RzBaseModules::RzBaseModules(RzObject *parent) : RzObject(parent), RzSingleton<RzBaseModules>(this)
{
    setClassName("RzBaseModules");
}

RzBaseModules::~RzBaseModules()
{
    // Does nothing if shutdown() has already run.
    shutdown();
}

void RzBaseModules::initialise(RzListener *progress)
{
    if (m_initialised)
        return;
    // Set before the first maker runs, so an initialise() call made from a maker or a progress
    // listener returns at once.
    m_initialised = true;
    // Working on a copy keeps this run on one table even if setFactory() is called meanwhile.
    const RzModuleFactory f = g_factory;

    tell(progress, this, "Initialising performance displayer...");
    // A null maker skips its module, though the notice above has already gone out.
    if (f.performanceDisplayer != nullptr)
        f.performanceDisplayer(this);
    tell(progress, this, "Initialising event recorder...");
    if (f.eventRecorder != nullptr)
        f.eventRecorder(this, 1024);
    tell(progress, this, "Initialising media devices...");
    if (f.mediaDevices != nullptr)
        f.mediaDevices(this);
    tell(progress, this, "Initialising transport...");
    if (f.transport != nullptr)
        f.transport(this);
    // The transport exists before the audio system, which installs its clock
    // in it; the audio system exists before the mixer, which registers with it.
    tell(progress, nullptr, "Initialising audio system...");
    if (f.audioSys != nullptr)
        f.audioSys(this, true);
    tell(progress, this, "Initialising audio solo server...");
    if (f.soloServer != nullptr)
        f.soloServer(this);
    tell(progress, this, "Initialising audio mixer...");
    if (f.mixer != nullptr)
        f.mixer(this);
}

void RzBaseModules::shutdown()
{
    if (!m_initialised)
        return;
    // Cleared first, so a nested shutdown() finds nothing to do and a later initialise() can build
    // the modules again.
    m_initialised = false;

    // The transport is stopped before its clock is taken away, so it is not left running without
    // one.
    if (RzTransport *transport = RzTransport::instance()) {
        transport->stop();
        transport->setClock(nullptr); // deletes the audio clock the audio system installed
    }
    // Each module holds the one reference it was born with, so each release
    // deletes it and clears its class's instance.
    // The mixer goes before the audio system saves its settings, the
    // transport before the driver closes.
    releaseModule(RzAudioMixer::instance());
    releaseModule(RzAudioSoloServer::instance());
    releaseModule(RzTransport::instance());
    // Saving and closing need the live object, so they come before the release.
    if (RzAudioSys *audio = RzAudioSys::instance()) {
        audio->saveSettingsAndCloseDriver();
        audio->release();
    }
    releaseModule(RzEventRecorder::instance());
    releaseModule(RzMediaDevices::instance());
    releaseModule(RzPerformanceDisplayer::instance());
}
