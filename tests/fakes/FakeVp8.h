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

// The studio's VP8 encoder on libvpx: pictures of a mid-grey field with the
// counter grid above in the top-left corner, coded in real time; a key frame
// only first and when forced.
class Vp8Encoder
{
public:
    Vp8Encoder(int width, int height);
    ~Vp8Encoder();
    Vp8Encoder(const Vp8Encoder &) = delete;
    Vp8Encoder &operator=(const Vp8Encoder &) = delete;

    bool isOpen() const;
    // The coded picture showing `counter` (empty on failure).
    QByteArray encode(quint32 counter, bool keyFrame);

private:
    struct State;
    std::unique_ptr<State> d;
};

// The counter grid read back from an RGB888 picture (the green channel
// stands for the luma); false when a tile is neither dark nor light.
bool readCounterRgb(const unsigned char *rgb, int width, int height, int stride, quint32 *counter);

} // namespace fake
