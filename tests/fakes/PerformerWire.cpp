#include "tests/fakes/PerformerWire.h"

#include "tests/fakes/FakeRecords.h"
#include "tests/fakes/WireBytes.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace fake {
namespace performer {

namespace {

using bytes::get16;
using bytes::get32;

// A field's raw bits; a double's as its 64 bits.
quint64 read(const QByteArray &p, int at, int width)
{
    switch (width) {
    case 1:
        return quint8(p[at]);
    case 2:
        return get16(p, at);
    case 4:
        return get32(p, at);
    default:
        return quint64(get32(p, at)) | (quint64(get32(p, at + 4)) << 32);
    }
}

double asDouble(quint64 bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

struct Field
{
    const char *name;
    int offset;
    int width; // bytes; 8: an IEEE 754 double
    const char *rule;
    std::function<bool(quint64)> holds;
};

std::function<bool(quint64)> is(quint64 expected)
{
    return [expected](quint64 v) { return v == expected; };
}
std::function<bool(quint64)> oneOf(std::set<quint64> allowed)
{
    return [allowed](quint64 v) { return allowed.count(v) != 0; };
}

// Transport flags of audio and video: 0x7700 always; 0x01 changed, 0x02
// playing, 0x04 cycle, 0x08 record; nothing else (0x40 and 0x80 are cleared
// on audio, never set on video).
bool transportFlagsHold(quint64 v)
{
    return (v & 0x7700) == 0x7700 && (v & ~quint64(0x770F)) == 0;
}

// Media flags a sender may raise: receive error, transmit error, receive
// problem, video loss, audio loss.
const quint64 kMediaFlags = 0x02 | 0x04 | 0x08 | 0x20 | 0x40;

// The header of every type: marker, the flags a sender may set, and the
// stream counter, which only audio and video carry.
std::vector<Field> headerFields(quint8 type)
{
    std::vector<Field> f = {
        {"marker", 0, 1, "0xA9", is(0xA9)},
        {"flags", 5, 1, "only 0x02, 0x04, 0x08, 0x20, 0x40", [](quint64 v) { return (v & ~kMediaFlags) == 0; }},
    };
    if (type != 1 && type != 2)
        f.push_back({"streamCounter", 4, 1, "0 outside audio and video", is(0)});
    return f;
}

// The expected fields of each type beyond its header; the length rule: the
// exact length, or the least for types that carry a payload.
struct TypeTable
{
    const char *name;
    int exactLength; // 0: any at or above minLength
    int minLength;
    std::vector<Field> fields;
};

const std::map<quint8, TypeTable> &tables()
{
    static const std::map<quint8, TypeTable> t = {
        {1, {"audio", 0, 32 + 32 + 1,
             {
                 {"reserved", 6, 2, "0", is(0)},
                 {"codec", 24, 2, "5 (Vorbis)", is(5)},
                 {"channels", 26, 2, "2", is(2)},
                 {"headerIndex", 28, 2, "0..3", [](quint64 v) { return v <= 3; }},
                 {"transportFlags", 30, 2, "0x7700 plus 0x01..0x08", transportFlagsHold},
                 {"record bytes", 32, 4, "1..30000", [](quint64 v) { return v >= 1 && v <= 30000; }},
             }}},
        {2, {"video", 0, 24 + 1,
             {
                 {"reserved", 6, 2, "0", is(0)},
                 {"transportFlags", 12, 4, "0x7700 plus 0x01..0x08", transportFlagsHold},
                 {"codec", 16, 1, "2 (VP8)", is(2)},
                 {"frameRate", 17, 1, "18", is(18)},
                 {"headerFlag", 18, 2, "0", is(0)},
                 {"width", 20, 2, "1..4096", [](quint64 v) { return v >= 1 && v <= 4096; }},
                 {"height", 22, 2, "1..4096", [](quint64 v) { return v >= 1 && v <= 4096; }},
             }}},
        {7, {"status report", 40, 40,
             {
                 {"reserved", 6, 2, "0", is(0)},
                 {"reserved", 8, 8, "0", is(0)},
                 {"value", 16, 8, "0.0", [](quint64 v) { return asDouble(v) == 0.0; }},
                 {"category", 28, 4, "1, 2 or 8", oneOf({1, 2, 8})},
                 {"detail", 32, 4, "a detail of the report table",
                  oneOf({0x2, 0x4, 0x8, 0x10, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x4000, 0x1000000, 0x2000000})},
                 {"reserved", 36, 4, "0", is(0)},
             }}},
        {8, {"audio info", 32, 32,
             {
                 {"reserved", 6, 2, "0", is(0)},
                 {"sampleRate", 8, 8, "8000..192000 Hz",
                  [](quint64 v) { return asDouble(v) >= 8000.0 && asDouble(v) <= 192000.0; }},
                 {"bitrate", 16, 4, "an audio upstream rate", oneOf({128000, 192000, 256000, 320000, 384000})},
                 {"channels", 20, 2, "2", is(2)},
                 {"codec", 22, 2, "5 (Vorbis)", is(5)},
                 {"flags", 24, 2, "1", is(1)},
                 {"reserved", 26, 2, "0", is(0)},
                 {"reserved", 28, 4, "0", is(0)},
             }}},
        {9, {"value record", 72, 72,
             {
                 {"reserved", 6, 2, "0", is(0)},
                 {"value", 8, 8, "finite", [](quint64 v) { return std::isfinite(asDouble(v)); }},
                 {"id", 16, 4, "a value id, no menu value",
                  [](quint64 v) { return v <= 43 && !std::set<quint64>{19, 20, 21, 23, 24, 25, 26}.count(v); }},
                 {"flags", 20, 2, "0 or 5", oneOf({0, 5})},
                 {"reserved", 22, 2, "0", is(0)},
                 {"name end", 71, 1, "0", is(0)},
             }}},
        {10, {"option list", 0, 64,
              {
                  {"reserved", 6, 2, "0", is(0)},
                  {"list id", 8, 4, "one of the eight menu values", oneOf({19, 20, 21, 23, 24, 25, 26, 43})},
                  {"caption end", 63, 1, "0", is(0)},
              }}},
        {11, {"text", 0, 8, {}}},
    };
    return t;
}

const std::map<quint32, QByteArray> kCaptions = {
    {19, "Audio Devices"}, {20, "Mic Input"},      {21, "Instr Input"},  {23, "Audio Outputs"},
    {24, "Audio Upstream"}, {25, "Video Upstream"}, {26, "Video Device"}, {43, "Channel Mode"}};

const std::set<quint32> kMeterIdsFlagged = {27, 28, 31, 32, 33, 34};

const std::set<QByteArray> kPerformerTexts = {"hello version 28", "hello ok version 28", "hello ok ok version 28",
                                              "nop",              "disconnect",          "restart audio"};

} // namespace

void WireCheck::fault(const QByteArray &packet, const char *field, const QString &what)
{
    ++m_faults;
    const quint8 kind = packet.size() > 1 ? quint8(packet[1]) : 0;
    const int sameField = ++m_faultsByField[QStringLiteral("%1 %2").arg(kind).arg(QLatin1String(field))];
    if (sameField <= 3 && m_faultTexts.size() < 40) {
        const quint8 type = packet.size() > 1 ? quint8(packet[1]) : 0;
        m_faultTexts << QStringLiteral("type %1 %2: %3").arg(type).arg(QLatin1String(field), what);
    }
}

void WireCheck::check(const QByteArray &p, const Moment &at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (p.size() < 6) {
        fault(p, "header", QStringLiteral("%1 bytes").arg(p.size()));
        return;
    }
    const quint8 type = quint8(p[1]);
    const auto table = tables().find(type);
    if (table == tables().end()) {
        fault(p, "type", QStringLiteral("not a type the performer sends"));
        return;
    }
    ++m_checked[type];
    if (m_firstTime == 0)
        m_firstTime = at.time;
    const int length = get16(p, 2);
    const TypeTable &t = table->second;
    if (length != p.size() || (t.exactLength != 0 && length != t.exactLength) || length < t.minLength) {
        fault(p, "length", QStringLiteral("%1 in a message of %2 bytes").arg(length).arg(p.size()));
        return;
    }
    std::vector<Field> fields = headerFields(type);
    fields.insert(fields.end(), t.fields.begin(), t.fields.end());
    for (const Field &f : fields) {
        const quint64 v = read(p, f.offset, f.width);
        if (!f.holds(v))
            fault(p, f.name, QStringLiteral("0x%1, not %2").arg(v, 0, 16).arg(QLatin1String(f.rule)));
    }

    switch (type) {
    case 1:
        checkAudio(p, at);
        break;
    case 2:
        checkVideo(p, at);
        break;
    case 8:
        m_rate = asDouble(read(p, 8, 8));
        m_nextHeader = 1;
        m_lastGranule = -1;
        break;
    case 9: {
        records::ValueRecord r;
        if (!records::decodeValueRecord(p, &r) || r.name.isEmpty()) {
            fault(p, "name", QStringLiteral("no NUL-terminated name"));
            break;
        }
        if ((r.flags == 5) != (kMeterIdsFlagged.count(r.id) != 0))
            fault(p, "flags", QStringLiteral("%1 for id %2").arg(r.flags).arg(r.id));
        const QByteArray tail = p.mid(24 + r.name.size(), 48 - r.name.size());
        if (tail != QByteArray(tail.size(), '\0'))
            fault(p, "name", QStringLiteral("the field is not 0 after the name"));
        auto known = m_valueNames.find(r.id);
        if (known == m_valueNames.end())
            m_valueNames[r.id] = r.name;
        else if (known->second != r.name)
            fault(p, "name", QStringLiteral("id %1 named %2 and %3").arg(r.id).arg(QString::fromLatin1(known->second),
                                                                                   QString::fromLatin1(r.name)));
        break;
    }
    case 10: {
        records::StringList list;
        if (!records::decodeStringList(p, &list)) {
            fault(p, "items", QStringLiteral("the count or an item runs past the packet"));
            break;
        }
        int expected = 64;
        for (const QByteArray &item : list.items)
            expected += item.size() + 1;
        if (expected != length)
            fault(p, "length", QStringLiteral("%1 for items that take %2").arg(length).arg(expected));
        const auto caption = kCaptions.find(list.id);
        if (caption != kCaptions.end() && list.caption != caption->second)
            fault(p, "caption", QStringLiteral("\"%1\" for list %2").arg(QString::fromLatin1(list.caption)).arg(list.id));
        if (list.selected != 0xFFFF && list.selected >= std::max(list.items.size(), 1))
            fault(p, "selected", QStringLiteral("%1 of %2 items").arg(list.selected).arg(list.items.size()));
        break;
    }
    case 11: {
        const int nul = p.indexOf('\0', 6);
        if (nul != length - 1)
            fault(p, "text", QStringLiteral("not one text with its NUL at the end"));
        else if (!kPerformerTexts.count(p.mid(6, nul - 6)))
            fault(p, "text", QStringLiteral("\"%1\" is no text of the performer").arg(QString::fromLatin1(p.mid(6, nul - 6))));
        break;
    }
    default:
        break;
    }
}

void WireCheck::checkAudio(const QByteArray &p, const Moment &at)
{
    const quint8 counter = quint8(p[4]);
    if (m_lastAudioCounter >= 0 && counter != quint8(m_lastAudioCounter + 1))
        fault(p, "streamCounter", QStringLiteral("%1 after %2").arg(counter).arg(m_lastAudioCounter));
    m_lastAudioCounter = counter;
    if (m_rate > 0 && get32(p, 20) != quint32(m_rate))
        fault(p, "sampleRate", QStringLiteral("%1, announced %2 (packet %3, %4 ms in, header %5)")
                                   .arg(get32(p, 20)).arg(m_rate).arg(m_checked[1]).arg(at.time - m_firstTime)
                                   .arg(get16(p, 28)));

    const int headerIndex = get16(p, 28);
    const quint32 blockPosition = get32(p, 8);
    const quint32 runningPosition = get32(p, 12);
    const quint32 granule = get32(p, 16);
    if (headerIndex != 0) {
        // The three codec headers follow each audio info, numbered 1, 2, 3;
        // Vorbis header packets are 1, 3, 5 followed by "vorbis".
        if (headerIndex != m_nextHeader)
            fault(p, "headerIndex", QStringLiteral("%1 where %2 was due").arg(headerIndex).arg(m_nextHeader));
        m_nextHeader = headerIndex < 3 ? headerIndex + 1 : 0;
        const QByteArray packet = p.mid(64);
        if (packet.size() < 7 || quint8(packet[0]) != 2 * headerIndex - 1 || packet.mid(1, 6) != "vorbis")
            fault(p, "record", QStringLiteral("header %1 is no Vorbis header packet").arg(headerIndex));
        if (granule != 0)
            fault(p, "previousGranule", QStringLiteral("%1 on a header").arg(granule));
        ++m_vorbisHeaders;
    } else {
        if (m_nextHeader != 0)
            fault(p, "headerIndex", QStringLiteral("audio before header %1").arg(m_nextHeader));
        if (runningPosition > granule)
            fault(p, "runningPosition", QStringLiteral("%1 past the packet's granule %2").arg(runningPosition).arg(granule));
        if (m_lastGranule >= 0 && qint64(granule) < m_lastGranule)
            fault(p, "previousGranule", QStringLiteral("%1 after %2").arg(granule).arg(m_lastGranule));
        m_lastGranule = granule;
    }
    if (get32(p, 32) != quint32(p.size() - 64))
        fault(p, "record bytes", QStringLiteral("%1 in a record of %2").arg(get32(p, 32)).arg(p.size() - 64));
    // Runs of the sample rate the packets state, with when each began.
    const quint32 stated = get32(p, 20);
    if (m_rateRuns.empty() || m_rateRuns.back().rate != stated)
        m_rateRuns.push_back({stated, 0, at.time - m_firstTime});
    ++m_rateRuns.back().packets;
    Stamped s;
    s.at = at;
    s.transportFlags = get16(p, 30);
    // While the performer's transport plays, a packet's first sample belongs
    // at the anchor's position plus what was coded since the anchor; while
    // it stands, the block position alone is where it is.
    s.position = (s.transportFlags & 0x02) != 0 ? blockPosition + (granule - runningPosition) : blockPosition;
    s.header = headerIndex != 0;
    m_audio.push_back(s);
}

void WireCheck::checkVideo(const QByteArray &p, const Moment &at)
{
    const quint8 counter = quint8(p[4]);
    if (m_lastVideoCounter >= 0 && counter != quint8(m_lastVideoCounter + 1))
        fault(p, "streamCounter", QStringLiteral("%1 after %2").arg(counter).arg(m_lastVideoCounter));
    m_lastVideoCounter = counter;
    // A VP8 key frame (bit 0 of its first byte clear) states its size after
    // the start code 9D 01 2A: 14 bits of width, 14 of height.
    const QByteArray frame = p.mid(24);
    if (frame.size() >= 10 && (quint8(frame[0]) & 1) == 0) {
        if (quint8(frame[3]) != 0x9D || quint8(frame[4]) != 0x01 || quint8(frame[5]) != 0x2A) {
            fault(p, "payload", QStringLiteral("a key frame without the VP8 start code"));
        } else {
            const quint16 width = get16(frame, 6) & 0x3FFF;
            const quint16 height = get16(frame, 8) & 0x3FFF;
            if (width != get16(p, 20) || height != get16(p, 22))
                fault(p, "width/height", QStringLiteral("%1 x %2 for a frame of %3 x %4")
                                             .arg(get16(p, 20)).arg(get16(p, 22)).arg(width).arg(height));
        }
    }
    Stamped s;
    s.at = at;
    s.position = get32(p, 8);
    s.transportFlags = get32(p, 12);
    m_video.push_back(s);
}

int WireCheck::checked(quint8 type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_checked.find(type);
    return it == m_checked.end() ? 0 : it->second;
}

int WireCheck::faults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

QStringList WireCheck::faultTexts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QStringList out;
    for (const auto &entry : m_faultsByField)
        out << QStringLiteral("type %1: %2 packets").arg(entry.first).arg(entry.second);
    return out + m_faultTexts;
}

std::vector<Stamped> WireCheck::audio() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_audio;
}

std::vector<Stamped> WireCheck::video() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_video;
}

int WireCheck::vorbisHeaders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vorbisHeaders;
}

double WireCheck::announcedRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rate;
}

QString WireCheck::summary() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QStringList parts;
    for (const auto &entry : tables()) {
        const auto n = m_checked.find(entry.first);
        parts << QStringLiteral("%1 %2").arg(n == m_checked.end() ? 0 : n->second).arg(QLatin1String(entry.second.name));
    }
    parts << QStringLiteral("of which %1 Vorbis header packets").arg(m_vorbisHeaders);
    for (const RateRun &run : m_rateRuns)
        parts << QStringLiteral("%1 audio packets stating %2 Hz from %3 ms").arg(run.packets).arg(run.rate).arg(run.from);
    return parts.join(QStringLiteral(", "));
}

} // namespace performer
} // namespace fake
