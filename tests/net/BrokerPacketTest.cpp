// The broker record against bytes written out by hand from the wire table.

#include "net/BrokerPacket.h"

#include <gtest/gtest.h>

#include <QVector>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Gives the 64-byte form of a text field. The loop writes the zeros itself because resize may
// leave the added bytes uninitialised; a text of 64 bytes or more fills the field and gets no
// zero.
QByteArray field(const QByteArray &text)
{
    QByteArray f = text;
    f.resize(64);
    for (int i = text.size(); i < 64; ++i)
        f[i] = '\0';
    return f;
}

} // namespace

TEST(BrokerPacketTest, RegisterPacketGoldenBytes)
{
    // The token's digits are chosen to show the byte order: 0x44332211 has to appear as 11 22 33
    // 44, lowest byte first. The announced port follows the same rule, 51113 being 0xC7A9 and
    // written A9 C7.
    const QByteArray packet = BrokerPacket::build(BrokerRegister, 0x44332211u, true, BrokerAnnouncedPort,
                                                  QStringLiteral("anna"), QStringLiteral("s3cret"));
    QByteArray expected;
    expected += hex("B709C000");                 // marker, flags 0x09, size 192
    expected += hex("0000000000000000");         // id, offset, send time
    expected += hex("11223344");                 // token
    expected += hex("00000000");                 // reserved
    expected += hex("01010100");                 // password flag, constant 1, type 1, answered 0
    expected += hex("0000");                     // public port
    expected += hex("A9C7");                     // announced port 51113
    expected += hex("00000000");                 // IPv4
    expected += QByteArray(32, '\0');            // reserved
    expected += field("anna");
    expected += field("s3cret");
    ASSERT_EQ(expected.size(), 192);
    // Comparing hex text makes a mismatch readable in the failure message.
    EXPECT_EQ(packet.toHex(), expected.toHex());
}

TEST(BrokerPacketTest, TextRule)
{
    struct Case
    {
        QString text;
        QByteArray written;
    };
    const QString s63(63, QLatin1Char('a'));
    // The change from b to c sits right at the cut: 63 characters are written whole, but from 64
    // on just the first 39 remain, so no c may show up. Cutting to 63 would be wrong here.
    const QString s64 = QString(39, QLatin1Char('b')) + QString(25, QLatin1Char('c'));
    const QVector<Case> cases = {
        {QString(), QByteArray()},
        {s63, s63.toLatin1()},
        {s64, QByteArray(39, 'b')},
        {QString(200, QLatin1Char('x')), QByteArray(39, 'x')},
        {QString::fromUtf8("K\xc3\xa4se \xe2\x82\xac \xd0\x96"), QByteArray("K\xe4se ? ?")},
    };
    for (const Case &c : cases) {
        // The same text goes into both fields, at offsets 64 and 128, so the rule is checked for
        // each. Text is written as Latin-1, one byte per character, with a question mark for what
        // Latin-1 lacks, such as the euro sign.
        const QByteArray packet = BrokerPacket::build(BrokerStart, 0, false, BrokerAnnouncedPort, c.text, c.text);
        ASSERT_EQ(packet.size(), 192) << c.text.toStdString();
        EXPECT_EQ(packet.mid(64, 64).toHex(), field(c.written).toHex()) << c.text.toStdString();
        EXPECT_EQ(packet.mid(128, 64).toHex(), field(c.written).toHex()) << c.text.toStdString();
        // Bytes 127 and 191 are the last of the two fields; zeros there mean that a built text is
        // always terminated.
        EXPECT_EQ(packet.at(127), '\0');
        EXPECT_EQ(packet.at(191), '\0');
    }
}

TEST(BrokerPacketTest, RelayRegistrationPutsTheAddressInTheFieldThePasswordFlagSelects)
{
    // With the flag set the address goes into the second field, at 128, and the first stays empty;
    // without it the places are swapped.
    const QByteArray withFlag = BrokerPacket::buildRelay(BrokerRelayRegistration, 7, true, BrokerAnnouncedPort,
                                                         QStringLiteral("203.0.113.9"));
    QByteArray expectedHead = hex("B709C000") + QByteArray(8, '\0') + hex("07000000") + hex("00000000") +
                              hex("01010B00") + hex("0000A9C7") + hex("00000000") + QByteArray(32, '\0');
    EXPECT_EQ(withFlag.left(64).toHex(), expectedHead.toHex());
    EXPECT_EQ(withFlag.mid(64, 64).toHex(), field("").toHex());
    EXPECT_EQ(withFlag.mid(128, 64).toHex(), field("203.0.113.9").toHex());

    const QByteArray withoutFlag = BrokerPacket::buildRelay(BrokerRelayUnregister, 7, false, BrokerAnnouncedPort,
                                                            QStringLiteral("203.0.113.9"));
    // Byte 20 is the password flag and byte 22 the type, 11 before and 12 now; the rest of the
    // 64-byte head must stay as it was.
    expectedHead[20] = 0;
    expectedHead[22] = 12;
    EXPECT_EQ(withoutFlag.left(64).toHex(), expectedHead.toHex());
    EXPECT_EQ(withoutFlag.mid(64, 64).toHex(), field("203.0.113.9").toHex());
    EXPECT_EQ(withoutFlag.mid(128, 64).toHex(), field("").toHex());
}

TEST(BrokerPacketTest, SessionIdReplyIsRead)
{
    // Numbers are stored lowest byte first: 70 17 is 0x1770, or 6000, 88 13 is 0x1388, or 5000,
    // and 02 00 00 0A is 0x0A000002. The name is UTF-8 here, and parse hands its bytes on
    // unconverted, unlike build, which writes Latin-1.
    QByteArray bytes = hex("B709C000") + QByteArray(8, '\0') + hex("00000000") + hex("00000000") +
                       hex("01010302") + hex("7017") + hex("8813") + hex("0200000A") + QByteArray(32, '\0') +
                       field("Studio \xc3\x9c") + field("");
    BrokerReply reply;
    ASSERT_EQ(BrokerPacket::parse(bytes.constData(), bytes.size(), &reply), BrokerPacket::Valid);
    EXPECT_EQ(reply.type, 3);
    EXPECT_EQ(reply.answeredType, 2);
    EXPECT_EQ(reply.publicPort, 6000);
    EXPECT_EQ(reply.privatePort, 5000);
    EXPECT_EQ(reply.ipv4, 0x0A000002u); // 10.0.0.2
    EXPECT_EQ(QString::fromUtf8(reply.text1), QString::fromUtf8("Studio \xc3\x9c"));
    EXPECT_TRUE(reply.text2.isEmpty());

    // A text that fills its field without a zero byte ends at the field.
    bytes.replace(128, 64, QByteArray(64, 'z'));
    ASSERT_EQ(BrokerPacket::parse(bytes.constData(), bytes.size(), &reply), BrokerPacket::Valid);
    EXPECT_EQ(reply.text2, QByteArray(64, 'z'));
}

TEST(BrokerPacketTest, DatagramChecksInOrder)
{
    // The bad datagrams below start from this valid one or are built to pass the earlier checks,
    // so each result shows which check comes first.
    const QByteArray good = BrokerPacket::build(BrokerOk, 0, true, 0, QString(), QString());
    struct Case
    {
        const char *name;
        QByteArray bytes;
        BrokerPacket::Check check;
    };
    QByteArray badMarker = good;
    badMarker[0] = char(0xB6);
    QByteArray badSize = good;
    badSize[2] = char(0xC1);
    QByteArray dataFragment = good;
    dataFragment[1] = 0x01;
    // Marker, flags and size field all agree with the 16 bytes, so it gets past the general checks
    // and fails just because a broker record has to be 192 bytes long.
    QByteArray small = hex("B7091000") + QByteArray(12, '\0'); // 16 bytes, size field 16
    QByteArray big(512, '\0');
    big[0] = char(0xB7);
    // Flag 0x08 alone is enough to count as a connection packet, while 0x01 alone in dataFragment
    // is not.
    big[1] = 0x08;
    big[3] = 0x02; // 512
    // Lengths from 16 to 512 pass the first check, both limits included; 15 and 513 fail it
    // although their marker byte is right. After that come marker and size field, where the field
    // must equal the received length: 193 against 192, or 192 against 100, is an integrity error.
    // The packet kind and the broker length are checked last.
    const QVector<Case> cases = {
        {"good", good, BrokerPacket::Valid},
        {"empty", QByteArray(), BrokerPacket::SizeError},
        {"15 bytes", good.left(15), BrokerPacket::SizeError},
        {"513 bytes", QByteArray(513, char(0xB7)), BrokerPacket::SizeError},
        {"marker", badMarker, BrokerPacket::IntegrityError},
        {"size field", badSize, BrokerPacket::IntegrityError},
        {"truncated", good.left(100), BrokerPacket::IntegrityError},
        {"data fragment", dataFragment, BrokerPacket::NotConnectionPacket},
        {"16-byte broker", small, BrokerPacket::WrongPacketSize},
        {"512-byte broker", big, BrokerPacket::WrongPacketSize},
    };
    for (const Case &c : cases) {
        BrokerReply reply;
        EXPECT_EQ(BrokerPacket::parse(c.bytes.constData(), c.bytes.size(), &reply), c.check) << c.name;
    }
}

TEST(BrokerPacketTest, TypeNames)
{
    struct Case
    {
        qint64 code;
        const char *name;
    };
    // The unknown codes sit right beside known ones, 13 after 12, 126 before 127 and 138 after
    // 137, to catch a range that is one too wide. An unknown name carries its code, so the number
    // isn't lost in messages.
    const Case cases[] = {
        {0, "invalid"},           {1, "register"},          {3, "session ID"},
        {6, "end session"},       {11, "relay registration"}, {12, "relay unregister"},
        {13, "unknown type: 13"}, {126, "unknown type: 126"}, {127, "ok"},
        {128, "not registered"},  {134, "can't send"},       {137, "socket error"},
        {138, "unknown type: 138"}, {255, "unknown type: 255"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BrokerPacket::typeName(c.code), QString::fromLatin1(c.name)) << c.code;
}
