// The performer's value records and option lists. Golden bytes are written by
// hand from the wire tables, never produced by the writers under test.

#include "app/BivaneStudioRecords.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <vector>

using Bytes = std::vector<quint8>;

namespace {

// The conversion to quint8 turns a char such as -1 into 255, so written bytes compare equal to
// hand-written ones whether char is signed or not.
Bytes bytesOf(const QByteArray &a) { return Bytes(a.begin(), a.end()); }

// Writes the low n bytes of v, lowest first, and drops the rest: 0x2345 with n = 2 becomes 45 23.
// The vector must already reach at + n, because indexing neither grows it nor checks the range.
void putLe(Bytes &b, size_t at, quint64 v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + size_t(i)] = quint8(v >> (8 * i));
}

// A value record from the wire table: 72 bytes, marker, counter and media
// flags 0, the double at 8, the id at 16, the flags at 20, the name at 24.
Bytes expectedValue(const char *name, double value, quint32 id, quint16 flags)
{
    Bytes b(72, 0);
    b[1] = 9;
    // The length is a 16-bit field at 2; 72 fits its low byte, so byte 3 can stay 0.
    b[2] = 72;
    quint64 bits;
    // Copies the bit pattern instead of converting the number, which would turn 0.8 into 0. putLe
    // then fixes the byte order whatever the host uses.
    std::memcpy(&bits, &value, 8);
    putLe(b, 8, bits, 8);
    putLe(b, 16, id, 4);
    putLe(b, 20, flags, 2);
    // A longer name is cut after 47 characters. The last one lands at 24 + 46 = 70, so byte 71
    // keeps its 0.
    for (size_t i = 0; name[i] != 0 && i < 47; ++i)
        b[24 + i] = quint8(name[i]);
    return b;
}

// An option list from the wire table.
Bytes expectedList(quint32 id, const char *caption, const std::vector<const char *> &items, quint16 selected)
{
    Bytes b(64, 0);
    b[1] = 10;
    putLe(b, 8, id, 4);
    putLe(b, 12, items.size(), 2);
    putLe(b, 14, selected, 2);
    // Unlike a value's name, a caption that is too long is dropped whole, not cut. One of 46 fills
    // bytes 16 to 61, and 62 and 63 stay 0.
    if (std::strlen(caption) <= 46)
        std::memcpy(&b[16], caption, std::strlen(caption));
    for (const char *item : items) {
        // Items follow the 64-byte head back to back, each closed by its own NUL, so an empty item
        // still takes one byte.
        b.insert(b.end(), item, item + std::strlen(item));
        b.push_back(0);
    }
    // Has to come after the items, since the length covers the head and all of them.
    putLe(b, 2, b.size(), 2);
    return b;
}

Bytes writtenValue(const QString &name, double value, quint32 id, quint16 flags)
{
    // A byte that writeValue skipped would keep 0xEE and differ from the zeros expected in the
    // unused parts.
    Bytes out(72, 0xEE); // every byte must be written
    BivaneStudioRecords::writeValue(out.data(), name, value, id, flags);
    return out;
}

} // namespace

TEST(BivaneStudioRecords, ValueRecordGoldenBytes)
{
    // MetronomeVolume 0.8, spelled out byte by byte.
    const Bytes golden = {0x00, 0x09, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00,             // header, reserved
                          0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xE9, 0x3F,             // 0.8
                          0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             // id 5, flags 0
                          'M',  'e',  't',  'r',  'o',  'n',  'o',  'm',  'e',  'V',  'o', 'l', 'u', 'm', 'e'};
    Bytes full = golden;
    // The spelled-out part is 24 + 15 = 39 bytes; the other 33 are the rest of the name field,
    // which must be 0.
    full.resize(72, 0);
    EXPECT_EQ(writtenValue("MetronomeVolume", 0.8, 5, 0), full);

    const QString name47 = QString(47, 'a');
    // Sixty digits, of which 47 fit, so the expected name breaks off at a 6 in the middle of a
    // run.
    const QString name60 = QString("0123456789").repeated(6);
    struct Row
    {
        QString name;
        const char *expectedName;
        double value;
        quint32 id;
        quint16 flags;
    } rows[] = {
        {name47, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1.0, 0, 0},
        {name60, "01234567890123456789012345678901234567890123456", 0.5, 27, 5},
        {"", "", -2.5, 0xFFFFFFFFu, 0xFFFF},
        {QString::fromUtf8("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac"), "Gr\xfc\xdf ?", 0.25, 43, 0}, // Latin-1, '?' outside
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        const Bytes written = writtenValue(r.name, r.value, r.id, r.flags);
        EXPECT_EQ(written, expectedValue(r.expectedName, r.value, r.id, r.flags));
        EXPECT_EQ(written[71], 0) << "the name field always ends with a NUL";
        quint32 id = 0;
        double value = 0;
        // Reads the written record back. A failure ends the test here, because id and value would
        // mean nothing afterwards.
        ASSERT_EQ(BivaneStudioRecords::readValue(written.data(), 72, &id, &value),
                  BivaneStudioRecords::ReadResult::Read);
        EXPECT_EQ(id, r.id);
        // Exact comparison is right for these doubles: their eight bytes are carried unchanged,
        // with no arithmetic that could round.
        EXPECT_EQ(value, r.value);
    }
    // A 47-character name fills the field up to its NUL.
    EXPECT_EQ(writtenValue(name47, 0, 0, 0)[70], 'a');
}

TEST(BivaneStudioRecords, OptionListGoldenBytes)
{
    // The channel-mode list, spelled out: 64 + 7 + 5 + 10 = 86 bytes.
    Bytes golden = {0x00, 0x0A, 0x56, 0x00, 0x00, 0x00, 0x00, 0x00, // header, reserved
                    0x2B, 0x00, 0x00, 0x00,                         // list id 43
                    0x03, 0x00, 0x02, 0x00};                        // 3 items, selected 2
    const char caption[] = "Channel Mode";
    // The 12 leaves out the array's own NUL; the resize below supplies the zeros from byte 28 up
    // to 64.
    golden.insert(golden.end(), caption, caption + 12);
    golden.resize(64, 0);
    for (const char *item : {"Stereo", "Mono", "Dual Mono"}) {
        golden.insert(golden.end(), item, item + std::strlen(item));
        golden.push_back(0);
    }
    // Checks the hand-made list itself: 86 is the 0x56 stated in its header.
    ASSERT_EQ(golden.size(), 86u);
    EXPECT_EQ(bytesOf(BivaneStudioRecords::stringList(43, "Channel Mode", {"Stereo", "Mono", "Dual Mono"}, 2)),
              golden);

    const QString caption46 = QString(46, 'c');
    const QString caption47 = QString(47, 'c');
    struct Row
    {
        const char *what;
        quint32 id;
        QString caption;
        QStringList items;
        qint64 selected;
        Bytes expected;
    } rows[] = {
        {"no item", 19, "Audio Devices", {}, 0, expectedList(19, "Audio Devices", {}, 0)},
        {"caption of 46", 20, caption46, {"a"}, 0,
         expectedList(20, "cccccccccccccccccccccccccccccccccccccccccccccc", {"a"}, 0)},
        {"caption of 47 leaves the field 0", 21, caption47, {"a"}, 0,
         expectedList(21, "ccccccccccccccccccccccccccccccccccccccccccccccc", {"a"}, 0)},
        {"index -1 goes out as 0xFFFF", 26, "Video Device", {"<no video>"}, -1,
         expectedList(26, "Video Device", {"<no video>"}, 0xFFFF)},
        {"low 16 bits of a large index", 26, "Video Device", {"<no video>"}, 0x12345,
         expectedList(26, "Video Device", {"<no video>"}, 0x2345)},
        {"empty items", 20, "Mic Input", {"", ""}, 1, expectedList(20, "Mic Input", {"", ""}, 1)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const QByteArray written = BivaneStudioRecords::stringList(r.id, r.caption, r.items, r.selected);
        EXPECT_EQ(bytesOf(written), r.expected);
        // Stops the test on a shorter result, since at(63) needs at least 64 bytes.
        ASSERT_GE(written.size(), 64);
        EXPECT_EQ(written.at(63), 0);
    }
    EXPECT_EQ(BivaneStudioRecords::stringList(19, "x", {}, 0).size(), 64);
}

// The stated length has 16 bits, so 65535 is the largest total it can hold; 65536 would come out
// as 0. Past the limit an empty array is expected, not a list with items missing.
TEST(BivaneStudioRecords, OptionListOf65535BytesIsWrittenAndOneMoreIsNot)
{
    // 64 + 65471 bytes: one item of 65470 characters, or several items.
    const QStringList fits{QString(65470, 'x')};
    const QByteArray largest = BivaneStudioRecords::stringList(20, "Mic Input", fits, 0);
    ASSERT_EQ(largest.size(), 65535);
    // Both length bytes are full. Without the cast a signed char would compare as -1, not 255.
    EXPECT_EQ(quint8(largest.at(2)), 0xFF);
    EXPECT_EQ(quint8(largest.at(3)), 0xFF);
    EXPECT_EQ(largest.at(65534), 0);
    EXPECT_TRUE(BivaneStudioRecords::stringList(20, "Mic Input", {QString(65471, 'x')}, 0).isEmpty());

    // The limit applies to the total, NULs included, so many short items must meet it at the same
    // byte as one long item.
    QStringList many;
    for (int i = 0; i < 255; ++i)
        many << QString(255, 'y'); // 255 x 256 = 65280, total 65344
    EXPECT_EQ(BivaneStudioRecords::stringList(20, "", many, 0).size(), 65344);
    many << QString(190, 'z'); // + 191 = 65535
    EXPECT_EQ(BivaneStudioRecords::stringList(20, "", many, 0).size(), 65535);
    // One more character makes the total 65536.
    many.last().append('z');
    EXPECT_TRUE(BivaneStudioRecords::stringList(20, "", many, 0).isEmpty());
}

TEST(BivaneStudioRecords, ReadingTakesOnlyWholeValueRecords)
{
    using R = BivaneStudioRecords::ReadResult;
    Bytes record = expectedValue("MetronomeVolume", 0.8, 5, 0);
    // Byte 0 is the marker. The first row still expects Read, so its value must not affect whether
    // a record is accepted.
    record[0] = 0xA9;
    Bytes shortStated = record;
    shortStated[2] = 71;
    Bytes longer = record;
    // The tail after byte 72 is filler; id and value must still come from their usual places in
    // the longer record.
    longer.resize(100, 0xCC);
    putLe(longer, 2, 100, 2);
    Bytes list = expectedList(43, "Channel Mode", {"Stereo"}, 0);
    // Both the received and the stated length must reach 72. The same value record cut to 20 bytes
    // is TooShort, but cut to 5 it is OtherType.
    struct Row
    {
        const char *what;
        Bytes bytes;
        qint64 length;
        R expected;
    } rows[] = {
        {"whole record", record, 72, R::Read},
        {"stated length beyond 72", longer, 100, R::Read},
        {"71 bytes received", record, 71, R::TooShort},
        {"20 bytes received", record, 20, R::TooShort},
        {"stated length 71", shortStated, 72, R::TooShort},
        {"option list", list, qint64(list.size()), R::OtherType},
        {"header only", record, 5, R::OtherType},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Exactly the counted bytes on the heap, so reading past them is caught
        // by the address sanitizer.
        std::vector<quint8> exact(r.bytes.begin(), r.bytes.begin() + r.length);
        // Starting values that no row's record holds, so an id still at 99 shows that a refused
        // read left it alone.
        quint32 id = 99;
        double value = -1;
        EXPECT_EQ(BivaneStudioRecords::readValue(exact.data(), r.length, &id, &value), r.expected);
        if (r.expected == R::Read) {
            EXPECT_EQ(id, 5u);
            EXPECT_EQ(value, 0.8);
        } else {
            EXPECT_EQ(id, 99u);
        }
    }
    quint32 id = 0;
    double value = 0;
    // The length claims a whole record, so the null pointer has to be noticed before any byte is
    // read.
    EXPECT_EQ(BivaneStudioRecords::readValue(nullptr, 72, &id, &value), R::OtherType);
}
