#pragma once

// The broker protocol's wire record: one 192-byte packet per UDP datagram,
// between the client and the broker (and, for two message types, the relay
// server). Its first 16 bytes have the form of a fragment header; bit 0x08 of
// the fragment flags marks it as a broker packet. All multi-byte fields are
// little-endian.
//
//   off size field
//     0    1 marker 0xB7
//     1    1 fragment flags (0x09 when sent; 0x08 must be set in replies)
//     2    2 size (192)
//     4    8 message id, offset, send time (0)
//    12    4 token (the message layer's current token)
//    16    4 reserved
//    20    1 flags: bit 0 = a password is present
//    21    1 constant 1
//    22    1 type (BrokerMessageType)
//    23    1 answered type (0 when sent)
//    24    2 public port (session ID: the studio's public port)
//    26    2 private port (sent: the announced port; session ID: the studio's private port)
//    28    4 IPv4 address, u32 whose most significant byte is the first dotted number
//    32   32 reserved
//    64   64 first text  (at most 63 bytes, zero-filled)
//   128   64 second text (at most 63 bytes, zero-filled)

#include <QByteArray>
#include <QString>

// Message codes in byte 22.
enum BrokerMessageType : quint8 {
    BrokerInvalid = 0,
    BrokerRegister = 1,
    BrokerStart = 2,
    BrokerSessionId = 3,
    BrokerEstablished = 4,
    BrokerNoConnection = 5,
    BrokerEndSession = 6,
    BrokerKeepAlive = 7,
    BrokerUnregister = 8,
    BrokerMonitor = 9,
    BrokerReport = 10,
    BrokerRelayRegistration = 11,
    BrokerRelayUnregister = 12,
    BrokerOk = 127,
    BrokerNotRegistered = 128,
    BrokerAlreadyInSession = 129,
    BrokerSelfConnect = 130,
    BrokerNotAuthorized = 131,
    BrokerTimeout = 132,
    BrokerSessionNotFound = 133,
    BrokerCantSend = 134,
    BrokerTargetIsMaster = 135,
    BrokerUnexpectedReply = 136,
    BrokerSocketError = 137
};

// Results of the broker client's register and connect calls; 128..255 are the
// codes of the broker's error replies.
enum BrokerStatus : qint64 {
    BrokerStatusOk = 127,
    BrokerStatusNone = -1,             // nothing asked yet
    BrokerStatusNoSocketOrText = -2,   // no media socket, empty user name or empty studio key
    BrokerStatusNoReply = -3,          // no reply within 3000 ms
    BrokerStatusAlreadyConnected = -4, // the media connection is up
    BrokerStatusBusy = -5,             // a session waits, an attempt runs, or a reply wait runs
    BrokerStatusNoMediaSocket = -6,    // connect without a media socket
    BrokerStatusNotOpened = -7,        // broker host did not resolve, or a session ID without address
    BrokerStatusUnexpected = -8,       // a reply of a type not taken at that moment
    BrokerStatusBadRelayAddress = -9,  // the relay address is not a numeric IPv4 address
    BrokerStatusSocketError = 137      // the socket towards the broker could not be bound
};

// Ports of the broker protocol: the broker, the relay server, and the port the
// client announces in every packet (never bound).
enum BrokerPort : quint16 {
    BrokerServerPort = 51111,
    BrokerRelayPort = 51112,
    BrokerAnnouncedPort = 51113
};

// What a broker reply carries. Texts are the raw bytes up to the first zero.
struct BrokerReply
{
    quint8 fragmentFlags = 0;
    quint8 type = 0;
    quint8 answeredType = 0;
    quint16 publicPort = 0;
    quint16 privatePort = 0;
    quint32 ipv4 = 0;
    QByteArray text1;
    QByteArray text2;
};

class BrokerPacket
{
public:
    static const int Size = 192;
    static const int TextSize = 64;
    static const int MinDatagram = 16;
    static const int MaxDatagram = 512;
    static const quint8 Marker = 0xB7;
    static const quint8 FragmentFlags = 0x09;
    static const quint8 ConnectionFlag = 0x08;

    enum Offset {
        MarkerOffset = 0,
        FragmentFlagsOffset = 1,
        SizeOffset = 2,
        TokenOffset = 12,
        FlagsOffset = 20,
        ConstantOffset = 21,
        TypeOffset = 22,
        AnsweredTypeOffset = 23,
        PublicPortOffset = 24,
        PrivatePortOffset = 26,
        Ipv4Offset = 28,
        Text1Offset = 64,
        Text2Offset = 128
    };

    // Outcome of reading a datagram as a broker reply, in the order checked.
    enum Check {
        Valid,
        SizeError,          // below 16 or above 512 bytes
        IntegrityError,     // marker not 0xB7, or size field not the datagram's size
        NotConnectionPacket,// fragment flag 0x08 clear
        WrongPacketSize     // size field not 192
    };

    // One packet as the client sends it: type, token, password flag, constant 1,
    // the announced port in the private-port field, and two texts by the text rule.
    static QByteArray build(quint8 type, quint32 token, bool usePassword, quint16 announcedPort,
                            const QString &text1, const QString &text2);
    // A relay message (type 11 or 12): the studio's dotted address in the second
    // text when the password flag is set, else in the first.
    static QByteArray buildRelay(quint8 type, quint32 token, bool usePassword, quint16 announcedPort,
                                 const QString &studioAddress);

    // Writes a text into a 64-byte field: empty gives all zero; more than 63
    // characters are first cut to the first 39; then Latin-1 (unmappable
    // characters become '?'), at most 63 bytes; byte 63 is always 0.
    static void writeText(char *field, const QString &text);
    // The bytes of a 64-byte field up to its first zero byte or its end.
    static QByteArray readText(const char *field);

    // Checks a datagram and, when Valid and reply is not null, reads it.
    static Check parse(const char *data, qint64 length, BrokerReply *reply);

    // The name of a message code for log lines; "unknown type: <code>" for
    // codes without one.
    static QString typeName(qint64 code);
};
