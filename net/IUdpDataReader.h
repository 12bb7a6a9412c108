#pragma once

class RzHostAddress;

// Where the reassembler hands complete messages and error codes. Runs on the
// socket thread that read the datagram, inside the message layer's receive lock.
class IUdpDataReader
{
public:
    // One complete message; data is valid during the call only; length <= 65535.
    virtual void receiveMessage(const char *data, int length, const RzHostAddress &sender) = 0;
    virtual void receiveError(int /*code*/) {}
    virtual void transmitError(int /*code*/) {}

protected:
    ~IUdpDataReader() = default;
};
