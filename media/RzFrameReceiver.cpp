#include "media/RzFrameReceiver.h"

void RzFrameReceiver::newI420Frame(I420Frame *) {}

void RzFrameReceiver::providerRemoved(RzFrameProvider *) {}
