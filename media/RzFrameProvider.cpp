/*
 * Keeps the receiver list and passes each announced picture to the receivers in the order they
 * were added. Adding, removing, counting and announcing share one lock, and receivers are called
 * with it held. The announced pointers are set only for the length of a round.
 */
#include "media/RzFrameProvider.h"

#include "media/RzFrameReceiver.h"

#include <algorithm>

RzFrameProvider::~RzFrameProvider()
{
    // Named with its class because the derived part is already gone; an override could not run
    // here.
    RzFrameProvider::removeAllReceivers();
}

std::shared_ptr<const I420Frame> RzFrameProvider::currentI420Frame()
{
    return nullptr;
}

void RzFrameProvider::addReceiver(RzFrameReceiver *receiver)
{
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    m_receivers.push_back(receiver);
}

void RzFrameProvider::removeReceiver(RzFrameReceiver *receiver)
{
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    // Told before the entry is dropped, and under the lock, so a receiver must not call back into
    // the list from providerRemoved.
    if (receiver)
        receiver->providerRemoved(this);
    m_receivers.erase(std::remove(m_receivers.begin(), m_receivers.end(), receiver), m_receivers.end());
}

void RzFrameProvider::removeAllReceivers()
{
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    // The loop walks a copy because it erases from the list. With A, B, A listed, the first A
    // removes both its entries and the second is skipped, so A is told once.
    const std::vector<RzFrameReceiver *> snapshot = m_receivers;
    for (RzFrameReceiver *receiver : snapshot) {
        if (std::find(m_receivers.begin(), m_receivers.end(), receiver) == m_receivers.end())
            continue; // an earlier duplicate already dropped it
        if (receiver)
            receiver->providerRemoved(this);
        m_receivers.erase(std::remove(m_receivers.begin(), m_receivers.end(), receiver), m_receivers.end());
    }
    m_receivers.clear();
}

int RzFrameProvider::receiverCount() const
{
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    return static_cast<int>(m_receivers.size());
}

void RzFrameProvider::notifyFrame(QImage *picture)
{
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    m_announcedPicture = picture;
    // The lock keeps the list as it is for the whole round (receivers may
    // not change it from here), so it needs no copy.
    for (RzFrameReceiver *receiver : m_receivers)
        receiver->newFrame(m_announcedPicture);
    m_announcedPicture = nullptr;
}

void RzFrameProvider::notifyI420Frame(I420Frame *frame)
{
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    m_announcedI420Frame = frame;
    for (RzFrameReceiver *receiver : m_receivers)
        receiver->newI420Frame(m_announcedI420Frame);
    m_announcedI420Frame = nullptr;
}
