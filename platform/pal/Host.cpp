/*
 * Chooses an audio backend by name and keeps one mutex-guarded, process-wide host, built on first
 * use.
 */
#include "platform/pal/Host.h"

#include "platform/pal/PortAudioHost.h"
#include "platform/pal/VirtualHost.h"

#include <cstdlib>
#include <mutex>

namespace pal {

namespace {

std::mutex &hostMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<Host> &installedHost()
{
    static std::shared_ptr<Host> host;
    return host;
}

} // namespace

std::string backendFromEnvironment()
{
    const char *env = std::getenv("RZ_AUDIO_BACKEND");
    // The match is exact: "Virtual" gives "portaudio".
    if (env && std::string(env) == "virtual")
        return "virtual";
    return "portaudio";
}

std::shared_ptr<Host> createHost(const std::string &backend)
{
    if (backend == "virtual")
        return VirtualHost::fromEnvironment();
    return std::make_shared<PortAudioHost>();
}

std::shared_ptr<Host> sharedHost()
{
    std::lock_guard<std::mutex> lock(hostMutex());
    // A reference, so the new host is stored in the shared slot.
    std::shared_ptr<Host> &host = installedHost();
    if (!host)
        host = createHost(backendFromEnvironment());
    return host;
}

void installHost(std::shared_ptr<Host> host)
{
    std::lock_guard<std::mutex> lock(hostMutex());
    // If the slot held the last reference, the old host is destroyed under the mutex, so its
    // destructor must not call sharedHost.
    installedHost() = std::move(host);
}

} // namespace pal
