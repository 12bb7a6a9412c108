/*
 * Gives decoder receivers an empty error handler, so overriding it is optional.
 */
#include "media/IVideoDecoderPacketReceiver.h"

void IVideoDecoderPacketReceiver::videoError(int) {}
