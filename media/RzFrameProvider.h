#pragma once

#include <memory>
#include <mutex>
#include <vector>

class QImage;
class RzFrameReceiver;
struct I420Frame;

// A producer of pictures with an ordered list of receivers (not owned; a
// receiver listed twice is told twice). Notifications and list changes take
// the same non-recursive lock, so removeReceiver waits for a notification in
// progress and no receiver is called after its removal returns. A provider's
// own picture lock is taken before the receiver lock, never after it.
class RzFrameProvider
{
public:
    RzFrameProvider() = default;
    RzFrameProvider(const RzFrameProvider &) = delete;
    RzFrameProvider &operator=(const RzFrameProvider &) = delete;

    // The latest RGB888 picture, owned by the provider, or null.
    virtual QImage *currentFrame() = 0;
    // A copy of the latest planar frame, the caller's to keep (the provider
    // goes on writing its own), or null.
    virtual std::shared_ptr<const I420Frame> currentI420Frame();
    virtual void addReceiver(RzFrameReceiver *receiver);
    // Calls providerRemoved (also for a receiver not listed), then drops every
    // occurrence.
    virtual void removeReceiver(RzFrameReceiver *receiver);
    virtual void removeAllReceivers();

    // The number of entries (a receiver listed twice counts twice).
    int receiverCount() const;

protected:
    // Tells every receiver; runs on the provider's thread.
    void notifyFrame(QImage *picture);
    void notifyI420Frame(I420Frame *frame);
    QImage *announcedPicture() const { return m_announcedPicture; }
    I420Frame *announcedI420Frame() const { return m_announcedI420Frame; }

    // Tells every remaining receiver providerRemoved.
    virtual ~RzFrameProvider();

private:
    mutable std::mutex m_receiverMutex;
    std::vector<RzFrameReceiver *> m_receivers;
    QImage *m_announcedPicture = nullptr;
    I420Frame *m_announcedI420Frame = nullptr;
};
