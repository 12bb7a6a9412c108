#pragma once

class QImage;
class RzFrameProvider;
struct I420Frame;

// A consumer of one provider's pictures. Every call runs on the provider's
// thread while it holds its receiver lock: return quickly and never add or
// remove receivers of the same provider from here.
class RzFrameReceiver
{
public:
    virtual ~RzFrameReceiver() = default;
    // A new RGB picture; the argument may be null, ask currentFrame then.
    virtual void newFrame(QImage *picture) = 0;
    virtual void newI420Frame(I420Frame *frame);
    // The provider drops this receiver; it must not be used again.
    virtual void providerRemoved(RzFrameProvider *provider);
};
