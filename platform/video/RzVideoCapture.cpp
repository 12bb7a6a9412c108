/*
 * Picks the video backend by name and gives the device lookup that backends share unless they
 * override it.
 */
#include "platform/video/RzVideoCapture.h"

#include "platform/video/RzV4l2Camera.h"
#include "platform/video/RzVirtualCamera.h"

#include <algorithm>
#include <cstdlib>

// Leaves out the first entry, which stands for no video; an empty list has none to skip, and
// begin() + 1 would pass its end.
bool RzVideoCapture::hasDevice(const std::string &name)
{
    const std::vector<std::string> names = deviceNames();
    return std::find(names.begin() + (names.empty() ? 0 : 1), names.end(), name) != names.end();
}

std::string videoBackendFromEnvironment()
{
    const char *env = std::getenv("RZ_VIDEO_BACKEND");
    if (env && std::string(env) == "virtual")
        return "virtual";
    return "v4l2";
}

std::unique_ptr<RzVideoCapture> createVideoCapture(const std::string &backend)
{
    if (backend == "virtual")
        return std::make_unique<RzVirtualCamera>(RzVirtualCamera::devicesFromEnvironment());
    return std::make_unique<RzV4l2Camera>();
}
