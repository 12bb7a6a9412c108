#include "app/IRzReceiveSide.h"

#include <cstring>
#include <utility>

namespace {

std::unique_ptr<IRzReceiveSide> standardReceiveSide(IRzMediaPacketReceiver *)
{
    return std::make_unique<RzSilentReceiveSide>();
}

RzReceiveSideFactory &currentFactory()
{
    static RzReceiveSideFactory factory = standardReceiveSide;
    return factory;
}

} // namespace

RzReceiveSideFactory setReceiveSideFactory(RzReceiveSideFactory factory)
{
    RzReceiveSideFactory before = std::move(currentFactory());
    currentFactory() = factory ? std::move(factory) : RzReceiveSideFactory(standardReceiveSide);
    return before;
}

std::unique_ptr<IRzReceiveSide> createReceiveSide(IRzMediaPacketReceiver *receiver)
{
    return currentFactory()(receiver);
}

qint64 RzSilentReceiveSide::readAudio(float **channels, int channelCount, qint64, qint64 frames,
                                      int *channelsRead)
{
    if (channelsRead != nullptr)
        *channelsRead = channelCount;
    if (channels != nullptr && frames > 0) {
        for (int c = 0; c < channelCount; ++c) {
            if (channels[c] != nullptr)
                std::memset(channels[c], 0, size_t(frames) * sizeof(float));
        }
    }
    return 0;
}
