// Golden bytes below are written by hand from the wire tables, never produced
// by the writers under test.

#include "media/VorbisPacketRecord.h"
#include "net/MediaPackets.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Bytes = std::vector<quint8>;

namespace {

Bytes zeros(int n) { return Bytes(size_t(n), 0); }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes ascii(const char *s, bool nul)
{
    Bytes out(s, s + strlen(s));
    if (nul)
        out.push_back(0);
    return out;
}

// The record gets only a pointer, so size must cover everything it writes. A byte it leaves out
// stays 0xEE and shows up in the comparison.
template <typename Record>
Bytes written(const Record &r, qint64 size)
{
    Bytes out(size_t(size), 0xEE); // reserved bytes must be overwritten
    r.write(out.data());
    return out;
}

// Reading the golden bytes and writing the record again gives them back.
template <typename Record>
Bytes rewritten(const Bytes &golden, qint64 size)
{
    // A refused read gives an empty result, which can never equal the golden bytes, so the caller
    // needs no separate check.
    Record r;
    if (!r.read(golden.data(), qint64(golden.size())))
        return {};
    return written(r, size);
}

// One record in both directions: write builds it from field values, readAndWrite takes it through
// the reader first. Both must end in the same golden bytes.
struct GoldenRow
{
    const char *name;
    Bytes golden;
    std::function<Bytes()> write;
    std::function<Bytes(const Bytes &)> readAndWrite;
};

// Multi-byte values are little-endian. Golden bytes that a row's write function does not set, such
// as type and length in most rows, must come from the record itself.
std::vector<GoldenRow> goldenRows()
{
    std::vector<GoldenRow> rows;

    // The length 0x29 is 41, nine more than the 32 bytes of the header, and the reader must accept
    // it although only the header is present.
    rows.push_back({"Audio type 1",
                    cat({{0xA9, 0x01, 0x29, 0x00, 0x07, 0x00}, {0x00, 0x00},
                         {0x45, 0x23, 0x01, 0x00}, {0x10, 0x00, 0x00, 0x00},
                         {0x00, 0x02, 0x00, 0x00}, {0x80, 0xBB, 0x00, 0x00},
                         {0x05, 0x00}, {0x02, 0x00}, {0x01, 0x00}, {0x02, 0x77}}),
                    [] {
                        // The 05 00 and 02 00 at offsets 24 and 26 are not set here, so the record
                        // has to supply them.
                        AudioPacketHeader a;
                        a.header = {0xA9, 1, 41, 7, 0};
                        a.blockPosition = 0x12345;
                        a.runningPosition = 0x10;
                        a.previousGranule = 0x200;
                        a.sampleRate = 48000;
                        a.headerIndex = 1;
                        a.transportFlags = 0x7702;
                        return written(a, 32);
                    },
                    [](const Bytes &g) { return rewritten<AudioPacketHeader>(g, 32); }});

    // Here the transport flags fill four bytes, against two in the audio header. The 0x02 at
    // offset 16 comes from the record, and 0x12 after it is the frame rate 18.
    rows.push_back({"Video type 2",
                    cat({{0xA9, 0x02, 0x1C, 0x00, 0x03, 0x00}, {0x00, 0x00},
                         {0xFF, 0xFF, 0xFF, 0xFF}, {0x02, 0x77, 0x00, 0x00},
                         {0x02}, {0x12}, {0x00, 0x00}, {0x80, 0x02}, {0xE0, 0x01}}),
                    [] {
                        VideoPacketHeader v;
                        v.header = {0xA9, 2, 28, 3, 0};
                        v.samplePosition = 0xFFFFFFFFu;
                        v.transportFlags = 0x7702;
                        v.frameRate = 18;
                        v.width = 640;
                        v.height = 480;
                        return written(v, 24);
                    },
                    [](const Bytes &g) { return rewritten<VideoPacketHeader>(g, 24); }});

    // The category lands at offset 28 and the detail at 32; the words on either side of them stay
    // zero.
    rows.push_back({"Status report type 7 (1, 0x10, 0)",
                    cat({{0xA9, 0x07, 0x28, 0x00, 0x00, 0x00}, zeros(18),
                         {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00}}),
                    [] {
                        StatusReportPacket s;
                        s.header.marker = 0xA9;
                        s.category = 1;
                        s.detail = 0x10;
                        return written(s, 40);
                    },
                    [](const Bytes &g) { return rewritten<StatusReportPacket>(g, 40); }});

    // The sample rate travels as an eight-byte double: 48000.0 is 0x40E7700000000000, lowest byte
    // first. The bit rate 128000 is 0x0001F400.
    rows.push_back({"Audio info type 8, 48 kHz 128 kbit/s",
                    cat({{0xA9, 0x08, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00},
                         {0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xE7, 0x40},
                         {0x00, 0xF4, 0x01, 0x00}, {0x02, 0x00}, {0x05, 0x00}, {0x01, 0x00},
                         zeros(6)}),
                    [] {
                        AudioInfoPacket i;
                        i.header.marker = 0xA9;
                        i.sampleRate = 48000.0;
                        i.bitrate = 128000;
                        return written(i, 32);
                    },
                    [](const Bytes &g) { return rewritten<AudioInfoPacket>(g, 32); }});

    // The name field is 48 bytes wide, so "Gain" is followed by 44 zeros, which brings the record
    // to 72.
    rows.push_back({"Value record type 9",
                    cat({{0xA9, 0x09, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00},
                         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F},
                         {0x07, 0x00, 0x00, 0x00}, {0x05, 0x00}, {0x00, 0x00},
                         ascii("Gain", false), zeros(44)}),
                    [] {
                        ValueRecordPacket v;
                        v.header.marker = 0xA9;
                        v.value = 1.5;
                        v.id = 7;
                        v.flags = 5;
                        v.name = "Gain";
                        return written(v, 72);
                    },
                    [](const Bytes &g) { return rewritten<ValueRecordPacket>(g, 72); }});

    // A fixed part of 64 bytes, then the items, each ended by a NUL: "128" and "192" add 8, giving
    // the length 0x48, or 72. The 02 00 at offset 12 is the item count, taken from the list and
    // not set by hand.
    rows.push_back({"String list type 10",
                    cat({{0xA9, 0x0A, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00},
                         {0x18, 0x00, 0x00, 0x00}, {0x02, 0x00}, {0xFF, 0xFF},
                         ascii("Audio Upstream", false), zeros(34),
                         {0x31, 0x32, 0x38, 0x00, 0x31, 0x39, 0x32, 0x00}}),
                    [] {
                        StringListPacket s;
                        s.header.marker = 0xA9;
                        s.listId = 24;
                        s.selected = 0xFFFF;
                        s.caption = "Audio Upstream";
                        s.items = {"128", "192"};
                        return written(s, s.size());
                    },
                    [](const Bytes &g) { return rewritten<StringListPacket>(g, 72); }});

    // The length 10 is six header bytes, three letters and the NUL.
    rows.push_back({"Text type 11 \"nop\" as queued",
                    {0xA9, 0x0B, 0x0A, 0x00, 0x00, 0x00, 0x6E, 0x6F, 0x70, 0x00},
                    [] {
                        TextMessagePacket t;
                        t.setText("nop");
                        // Set after setText, so the result does not depend on what that call does
                        // to the header.
                        t.header.marker = 0xA9;
                        return written(t, t.size());
                    },
                    [](const Bytes &g) { return rewritten<TextMessagePacket>(g, 10); }});

    // This record has no marker, type or length in front. The granule position uses eight
    // different bytes, so any swap within it would show.
    rows.push_back({"Vorbis packet record",
                    cat({{0x03, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x00},
                         {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00},
                         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
                         {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
                    [] {
                        VorbisPacketRecord r;
                        r.bytes = 3;
                        r.b_o_s = 1;
                        r.granulepos = 0x0102030405060708;
                        r.packetno = 5;
                        return written(r, 32);
                    },
                    [](const Bytes &g) { return rewritten<VorbisPacketRecord>(g, 32); }});
    return rows;
}

} // namespace

TEST(MediaPackets, GoldenBytesWrittenAndReadBack)
{
    for (const GoldenRow &row : goldenRows()) {
        SCOPED_TRACE(row.name);
        // Writing is compared with the golden bytes on its own, since a mistake shared by reader
        // and writer would cancel out in the round trip below.
        EXPECT_EQ(row.write(), row.golden);
        EXPECT_EQ(row.readAndWrite(row.golden), row.golden);
    }
}

TEST(MediaPackets, ReadFieldsFromGoldenBytes)
{
    // Rows are picked by position: 3 is the audio info, 5 the string list and 6 the text.
    // Inserting or moving a row in goldenRows() means changing these numbers.
    const auto rows = goldenRows();
    AudioInfoPacket info;
    ASSERT_TRUE(info.read(rows[3].golden.data(), 32));
    EXPECT_EQ(info.sampleRate, 48000.0);
    EXPECT_EQ(info.bitrate, 128000u);
    StringListPacket list;
    ASSERT_TRUE(list.read(rows[5].golden.data(), 72));
    EXPECT_EQ(list.caption, QByteArray("Audio Upstream"));
    EXPECT_EQ(list.items, (QList<QByteArray>{"128", "192"}));
    EXPECT_EQ(list.selected, 0xFFFF);
    TextMessagePacket text;
    ASSERT_TRUE(text.read(rows[6].golden.data(), 10));
    EXPECT_EQ(text.text, QByteArray("nop"));
}

// Each row: a packet of `count` bytes whose length field says `length`.
TEST(MediaPackets, ReadRefusesPacketsThatDoNotCoverTheRecord)
{
    struct Row { quint8 type; qint64 count; quint16 length; bool ok; };
    // Both the byte count and the length field must reach the smallest size of the record: 32, 24,
    // 40, 32, 72, 64 and 7 bytes in the order of the types. Type 1 at 40 bytes fails with length
    // 31 and passes with 33. For types 10 and 11 the rows also refuse a length one beyond the
    // bytes present.
    const Row rows[] = {
        {1, 32, 32, true}, {1, 31, 32, false}, {1, 40, 31, false}, {1, 40, 33, true},
        {2, 24, 24, true}, {2, 23, 24, false}, {2, 30, 23, false},
        {7, 40, 40, true}, {7, 39, 40, false}, {7, 40, 39, false},
        {8, 32, 32, true}, {8, 31, 32, false}, {8, 32, 31, false},
        {9, 72, 72, true}, {9, 71, 72, false}, {9, 72, 71, false},
        {10, 64, 64, true}, {10, 63, 64, false}, {10, 64, 63, false}, {10, 64, 65, false},
        {11, 7, 7, true}, {11, 6, 6, false}, {11, 7, 6, false}, {11, 6, 7, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << int(r.type) << " count " << r.count
                                        << " length " << r.length);
        // The zeroed body is a valid content for each type, such as a list of no items or an empty
        // text with its NUL, so the sizes decide the outcome.
        Bytes p(size_t(r.count), 0);
        p[0] = 0xA9;
        p[1] = r.type;
        p[2] = quint8(r.length & 0xFF);
        p[3] = quint8(r.length >> 8);
        bool ok = false;
        switch (r.type) {
        case 1: ok = AudioPacketHeader().read(p.data(), r.count); break;
        case 2: ok = VideoPacketHeader().read(p.data(), r.count); break;
        case 7: ok = StatusReportPacket().read(p.data(), r.count); break;
        case 8: ok = AudioInfoPacket().read(p.data(), r.count); break;
        case 9: ok = ValueRecordPacket().read(p.data(), r.count); break;
        case 10: ok = StringListPacket().read(p.data(), r.count); break;
        case 11: ok = TextMessagePacket().read(p.data(), r.count); break;
        }
        EXPECT_EQ(ok, r.ok);
    }
    // A record of another type is not read as this one.
    Bytes status(40, 0);
    status[1] = 7;
    // A length of 40 more than covers the 32 bytes of an audio info packet, so the refusal below
    // is not one of size.
    status[2] = 40;
    EXPECT_FALSE(AudioInfoPacket().read(status.data(), 40));
    // The Vorbis record has no type to compare; it is refused because 31 bytes are one short of
    // its 32.
    EXPECT_FALSE(VorbisPacketRecord().read(status.data(), 31));
}

TEST(MediaPackets, StringListMissingItemTerminatorIsRefused)
{
    // The length 0x43 is 67: the 64 fixed bytes plus 'a', NUL and 'b'. Two items are announced,
    // but the second runs to the end without its NUL.
    Bytes p = cat({{0xA9, 0x0A, 0x43, 0x00, 0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0}, {0, 0}, zeros(48),
                   {'a', 0, 'b'}});
    EXPECT_FALSE(StringListPacket().read(p.data(), qint64(p.size())));
    // The 'b' becomes the missing NUL, leaving an empty second item. The 'c' added next lies past
    // the length of 67, which is unchanged, so it must not count as an unfinished item.
    p.back() = 0;
    p.push_back('c');
    StringListPacket ok;
    EXPECT_TRUE(ok.read(p.data(), qint64(p.size())));
}

TEST(MediaPackets, IsMediaPacket)
{
    struct Row { Bytes bytes; bool ok; };
    const Row rows[] = {
        {{0xA9, 11, 6, 0, 0, 0}, true},
        {{0xA9, 11, 6, 0, 0}, false},              // under 6 bytes
        {{0xA8, 11, 6, 0, 0, 0}, false},           // marker
        {{0xA9, 11, 7, 0, 0, 0}, false},           // length beyond the bytes
        {{0xA9, 11, 6, 0, 0, 0, 1, 2}, true},      // shorter length: accepted
    };
    for (const Row &r : rows)
        EXPECT_EQ(MediaPacketHeader::isMediaPacket(r.bytes.data(), qint64(r.bytes.size())), r.ok);
    // One byte over the limit. The marker is right and the length 6 fits within the buffer, so
    // neither of those is a reason to refuse it.
    Bytes huge(size_t(MediaPacketMaxReceived + 1), 0);
    huge[0] = 0xA9;
    huge[2] = 6;
    EXPECT_FALSE(MediaPacketHeader::isMediaPacket(huge.data(), qint64(huge.size())));
}

TEST(MediaPackets, TextWriterLimitsAndFieldCaps)
{
    TextMessagePacket t;
    EXPECT_FALSE(t.setText(QString()));
    // 16382 characters are the most a text may have; with six header bytes and the NUL that makes
    // the 16389 checked below.
    EXPECT_FALSE(t.setText(QString(16383, 'x')));
    EXPECT_TRUE(t.setText(QString(16382, 'x')));
    EXPECT_EQ(t.size(), 16389);

    ValueRecordPacket v;
    // A name that is too long is cut: the 48-byte field at offset 24 keeps 47 characters and a NUL
    // in its last byte.
    v.name = QByteArray(60, 'n');
    const Bytes b = written(v, 72);
    EXPECT_EQ(b[24 + 46], 'n');
    EXPECT_EQ(b[24 + 47], 0);

    StringListPacket s;
    s.caption = QByteArray(46, 'c');
    EXPECT_EQ(written(s, 64)[16 + 45], 'c');
    // Unlike the name above, a caption that is too long is not cut. At 46 characters it is written
    // whole, at 47 the entire field stays zero.
    s.caption = QByteArray(47, 'c');
    const Bytes whole = written(s, 64);
    EXPECT_EQ(Bytes(whole.begin() + 16, whole.begin() + 64), zeros(48));
    // 64 fixed bytes, 65471 characters and a NUL make one more than the 16-bit length field can
    // hold, so the write must fail.
    s.items = {QByteArray(65535 - 64, 'i')}; // 65,536 bytes in all
    // Larger than the 65536 bytes of the packet, so a writer that failed to refuse it would still
    // stay inside the buffer.
    Bytes big(70000, 0);
    EXPECT_FALSE(s.write(big.data()));
}
