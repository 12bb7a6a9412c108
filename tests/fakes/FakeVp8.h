#pragma once

// The studio's VP8 decoder on libvpx, and the camera pattern's frame number
// read back from the luma plane: a 4 x 4 grid of 16 x 16 tiles in the
// top-left corner, black (0) or white (1), most significant bit first, row by
// row. A tile whose centre is neither clearly dark nor clearly light makes
// the picture unreadable (a damaged picture).

#include <QByteArray>

#include <memory>

namespace fake {

class Vp8Decoder
{
public:
    Vp8Decoder();
    ~Vp8Decoder();
    Vp8Decoder(const Vp8Decoder &) = delete;
    Vp8Decoder &operator=(const Vp8Decoder &) = delete;

    enum Result { Failed, NoPicture, Unreadable, Read };
    // Decodes one frame; with a picture, reads its counter into *counter.
    Result decode(const QByteArray &frame, quint32 *counter);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace fake
