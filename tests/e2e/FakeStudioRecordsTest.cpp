// The end-to-end fakes' own records against bytes written out by hand from
// the wire tables, and their VP8 pictures through libvpx and back.
#include "tests/fakes/FakeRecords.h"
#include "tests/fakes/FakeVideo.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fake::records;

// Checks the encoder against bytes built by hand before the round trip, since an encoder and
// decoder that shared the same layout mistake would still agree with each other.
TEST(FakeStudioRecords, ValueRecordGoldenBytesAndRoundTrip)
{
    ValueRecord record;
    record.value = 0.5; // 3FE0000000000000
    record.id = 0x0102;
    record.flags = 5;
    record.name = "Tempo";
    // Multi-byte fields are little-endian: the length 0x0048 goes out as 48 00 and the id 0x0102
    // as 02 01 00 00. The 7 and 3 passed to the encoder land in bytes 4 and 5.
    QByteArray expected = QByteArray::fromHex("a9094800" "0703" "0000"
                                              "000000000000e03f" "02010000" "0500" "0000");
    // 24 bytes of fields plus the 48-byte zero-padded name give the 72 that the length field
    // states.
    expected += QByteArray("Tempo") + QByteArray(48 - 5, '\0');
    const QByteArray bytes = encodeValueRecord(record, 7, 3);
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    ValueRecord back;
    ASSERT_TRUE(decodeValueRecord(bytes, &back));
    EXPECT_EQ(back.value, 0.5);
    EXPECT_EQ(back.id, 0x0102u);
    EXPECT_EQ(back.flags, 5);
    EXPECT_EQ(back.name, QByteArray("Tempo"));

    // A name is cut to 47 characters and a NUL; a NaN goes out as its bits.
    record.name = QByteArray(60, 'n');
    record.value = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(decodeValueRecord(encodeValueRecord(record), &back));
    EXPECT_EQ(back.name, QByteArray(47, 'n'));
    // NaN compares unequal even to itself, so an EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(back.value));

    // Short, mislabelled or wrongly sized packets are not value records.
    EXPECT_FALSE(decodeValueRecord(bytes.left(71), &back));
    QByteArray wrongType = bytes;
    wrongType[1] = 10;
    EXPECT_FALSE(decodeValueRecord(wrongType, &back));
    QByteArray wrongLength = bytes;
    // The packet still holds 72 bytes; only its length field disagrees.
    wrongLength[2] = 71;
    EXPECT_FALSE(decodeValueRecord(wrongLength, &back));
}

TEST(FakeStudioRecords, StringListGoldenBytesAndBadLists)
{
    StringList list;
    list.id = ChannelMode;
    list.selected = 0xFFFF;
    list.caption = "Channel Mode";
    list.items = {"Stereo", "Mono"};
    QByteArray expected = QByteArray::fromHex("a90a4c00" "0000" "0000" "2b000000" "0200" "ffff");
    expected += QByteArray("Channel Mode") + QByteArray(48 - 12, '\0');
    // The explicit sizes 7 and 5 take in each literal's closing NUL, which separates the items on
    // the wire.
    expected += QByteArray("Stereo", 7) + QByteArray("Mono", 5);
    const QByteArray bytes = encodeStringList(list);
    // The fixed part is 16 bytes of fields and a 48-byte caption; with the items that makes 76,
    // the 4c in the header.
    ASSERT_EQ(bytes.size(), 64 + 7 + 5);
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    StringList back;
    ASSERT_TRUE(decodeStringList(bytes, &back));
    EXPECT_EQ(back.id, quint32(ChannelMode));
    EXPECT_EQ(back.selected, 0xFFFF);
    EXPECT_EQ(back.caption, QByteArray("Channel Mode"));
    EXPECT_EQ(back.items, (QList<QByteArray>{"Stereo", "Mono"}));

    // A caption of 47 characters leaves the field zero.
    list.caption = QByteArray(47, 'c');
    ASSERT_TRUE(decodeStringList(encodeStringList(list), &back));
    EXPECT_TRUE(back.caption.isEmpty());

    QByteArray tooManyItems = bytes;
    // Byte 12 is the low byte of the item count, while the data still ends after two strings.
    tooManyItems[12] = 3;
    EXPECT_FALSE(decodeStringList(tooManyItems, &back));
    QByteArray lengthPastEnd = bytes;
    lengthPastEnd[2] = char(bytes.size() + 1);
    EXPECT_FALSE(decodeStringList(lengthPastEnd, &back));
    EXPECT_FALSE(decodeStringList(bytes.left(63), &back));
}

TEST(FakeStudioRecords, Vp8PicturesKeepTheirColour)
{
    fake::video::Vp8Encoder encoder(160, 120);
    ASSERT_TRUE(encoder.isOpen());
    // One decoder serves the whole loop because a VP8 frame may be predicted from earlier ones.
    fake::video::Vp8Decoder decoder;
    for (const QColor &colour : {QColor(200, 40, 40), QColor(30, 180, 60), QColor(40, 60, 200)}) {
        const QByteArray frame = encoder.encode(colour);
        ASSERT_FALSE(frame.isEmpty());
        ASSERT_TRUE(decoder.decode(frame));
        EXPECT_EQ(decoder.width(), 160);
        EXPECT_EQ(decoder.height(), 120);
        const QColor seen = decoder.colourAt(80, 60);
        // The tolerance allows for lossy coding and the conversion between RGB and YUV.
        EXPECT_NEAR(seen.red(), colour.red(), 12) << colour.name().toStdString();
        EXPECT_NEAR(seen.green(), colour.green(), 12) << colour.name().toStdString();
        EXPECT_NEAR(seen.blue(), colour.blue(), 12) << colour.name().toStdString();
    }
    EXPECT_FALSE(decoder.decode(QByteArray("\x01\x02\x03", 3)));
}
