#pragma once

#include "media/RzVideoDecoder.h"

#include <vpx/vpx_decoder.h>

// VP8 decoding with libvpx, without worker threads. Used on one thread (the
// receive thread). A key frame announcing a picture larger than
// kMaxWidth x kMaxHeight is refused before libvpx allocates anything for it.
class RzVpxDecoder : public RzVideoDecoder
{
public:
    static constexpr int64_t kMaxWidth = 1920;
    static constexpr int64_t kMaxHeight = 1088;
    static constexpr int kDecodeError = 101;

    RzVpxDecoder() = default;
    ~RzVpxDecoder() override;

    // Closes, then creates a new codec context; whether libvpx succeeded.
    bool open() override;
    // Destroys the codec context; width and height become 0.
    void close() override;
    int64_t width() const override;
    int64_t height() const override;
    // Errors (undecodable, empty or oversized packets, or no context) go to
    // the receiver as videoError(101); the decoder stays usable.
    void decode(const uint8_t *data, int64_t size, int64_t position,
                IVideoDecoderPacketReceiver *receiver) override;

    // Packets refused so far (for diagnostics).
    int64_t errorCount() const { return m_errors; }

private:
    void fail(IVideoDecoderPacketReceiver *receiver);

    vpx_codec_ctx_t m_codec{};
    bool m_hasContext = false;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_errors = 0;
};
