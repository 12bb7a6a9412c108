#pragma once

// Shared pieces of the login panel's and statistics view's tests: a box
// function that records every box, and a media socket that records its
// disconnect requests.

#include "foundation/RzUtilities.h"
#include "net/RzMediaSocket.h"

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <vector>

class IRzMediaPacketReceiver;

// A recorded box is the request as the program made it.
using RecordedBox = RzMessageBoxRequest;

inline std::vector<RecordedBox> &recordedBoxes()
{
    static std::vector<RecordedBox> boxes;
    return boxes;
}

// Runs while a recorded box is "open".
inline std::function<void()> &whileBoxOpen()
{
    static std::function<void()> hook;
    return hook;
}

inline int recordBox(const RzMessageBoxRequest &request)
{
    recordedBoxes().push_back(request);
    if (whileBoxOpen())
        whileBoxOpen()();
    return QMessageBox::Ok;
}

// Installs the recording box function for the lifetime of the object.
class BoxRecorder
{
public:
    BoxRecorder()
    {
        recordedBoxes().clear();
        whileBoxOpen() = nullptr;
        m_previous = setMessageBoxFunction(&recordBox);
    }
    ~BoxRecorder()
    {
        setMessageBoxFunction(m_previous);
        whileBoxOpen() = nullptr;
    }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    const std::vector<RecordedBox> &boxes() const { return recordedBoxes(); }
    QStringList texts() const
    {
        QStringList out;
        for (const RecordedBox &b : recordedBoxes())
            out << b.text;
        return out;
    }
    void clear() { recordedBoxes().clear(); }

private:
    RzMessageBoxFunction m_previous = nullptr;
};

// A media socket with its own message layer whose disconnect requests are
// recorded instead of carried out.
class RecordingMediaSocket : public RzMediaSocket
{
    Q_OBJECT

public:
    RecordingMediaSocket() : RzMediaSocket(static_cast<IRzMediaPacketReceiver *>(nullptr)) {}
    ~RecordingMediaSocket() override { setConnectedForTest(false); }

    QList<bool> disconnectRequests;
    void disconnectRequest(bool notifyPeer) override { disconnectRequests << notifyPeer; }
};
