#pragma once

// A studio's pictures on libvpx: VP8 frames of a plain colour coded from
// I420, and a decoder that gives back the decoded picture's size and the
// colour at a point, so that a test can tell which picture arrived.

#include <QByteArray>
#include <QColor>

#include <memory>

namespace fake {
namespace video {

class Vp8Encoder
{
public:
    Vp8Encoder(int width, int height, int kbitPerSecond = 256);
    ~Vp8Encoder();
    bool isOpen() const;
    // One coded frame of a plain colour (a key frame when asked, and first).
    QByteArray encode(const QColor &colour, bool keyFrame = false);

private:
    struct State;
    std::unique_ptr<State> d;
};

class Vp8Decoder
{
public:
    Vp8Decoder();
    ~Vp8Decoder();
    // False when libvpx refuses the frame or it yields no picture.
    bool decode(const QByteArray &frame);
    int width() const;
    int height() const;
    // The decoded colour at (x, y) of the last picture (BT.601, studio range).
    QColor colourAt(int x, int y) const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace video
} // namespace fake
