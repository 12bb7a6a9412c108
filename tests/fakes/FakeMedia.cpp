/*
 * Builds and reads media packets that share a six-byte header, and turns PCM into Vorbis records
 * and back. On the way out, VorbisEncoder::open() yields three header records and encode() the
 * audio ones; encodeVorbisRecord() flattens a record and audioPacket() wraps it. The way in is the
 * reverse, ending in VorbisDecoder::push(), which must see the three headers before any audio.
 * MessageJoiner stands apart from this: it collects fragments by message id until a message is
 * whole.
 */
#include "tests/fakes/FakeMedia.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cstring>

#include "tests/fakes/WireBytes.h"

namespace fake {
namespace media {

namespace {

using bytes::put16;
using bytes::put32;
using bytes::get16;
using bytes::get32;
void put64(QByteArray &b, int at, quint64 v)
{
    // Lowest byte first: 0x0102 is stored as 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}
void putDouble(QByteArray &b, int at, double v)
{
    quint64 bits = 0;
    // Copies the bit pattern; a cast to quint64 would convert the number and lose its fraction.
    std::memcpy(&bits, &v, sizeof bits);
    put64(b, at, bits);
}
quint64 get64(const QByteArray &b, int at)
{
    return quint64(get32(b, at)) | (quint64(get32(b, at + 4)) << 32);
}

QByteArray header(quint8 type, int length, quint8 counter = 0, quint8 flags = 0)
{
    // The length counts the header too. The zero fill matters: fields that the packet builders
    // leave unwritten go out as zero.
    QByteArray b(length, '\0');
    b[0] = char(kMarker);
    b[1] = char(type);
    put16(b, 2, quint16(length));
    b[4] = char(counter);
    b[5] = char(flags);
    return b;
}

} // namespace

bool readHeader(const QByteArray &p, Header *h)
{
    if (p.size() < 6)
        return false;
    h->marker = quint8(p[0]);
    h->type = quint8(p[1]);
    h->length = get16(p, 2);
    h->counter = quint8(p[4]);
    h->flags = quint8(p[5]);
    // A datagram may be longer than its stated length but not shorter, so callers can read up to
    // h->length once this returns true. The fields are filled in even when the marker or length is
    // refused.
    return h->marker == kMarker && h->length >= 6 && h->length <= p.size();
}

QByteArray textPacket(const QByteArray &text)
{
    // The extra byte is the terminating zero, supplied by the fill: "abc" makes a packet of 10
    // bytes.
    QByteArray b = header(Text, 6 + text.size() + 1);
    std::memcpy(b.data() + 6, text.constData(), size_t(text.size()));
    return b;
}

QByteArray textOf(const QByteArray &p)
{
    Header h;
    // Length 7 is an empty text. The final zero is required because the text is then read as a C
    // string, which has to end inside the packet.
    if (!readHeader(p, &h) || h.type != Text || h.length < 7 || p[h.length - 1] != '\0')
        return QByteArray();
    return QByteArray(p.constData() + 6);
}

QByteArray encodeVorbisRecord(const VorbisRecord &r)
{
    // Bytes 12 to 15 stay zero, which puts the two 64-bit fields at multiples of eight.
    QByteArray b(32, '\0');
    put32(b, 0, quint32(r.packet.size()));
    put32(b, 4, quint32(r.bos));
    put32(b, 8, quint32(r.eos));
    put64(b, 16, quint64(r.granule));
    put64(b, 24, quint64(r.packetNo));
    return b + r.packet;
}

bool decodeVorbisRecord(const QByteArray &b, VorbisRecord *r)
{
    if (b.size() < 32)
        return false;
    // Read as signed, so a size with its top bit set turns negative and fails the lower bound. A
    // 40-byte buffer can carry a packet of at most 8 bytes; bytes beyond the stated size are
    // ignored. On failure the record is left untouched.
    const qint32 bytes = qint32(get32(b, 0));
    if (bytes < 1 || bytes > 30000 || bytes > b.size() - 32)
        return false;
    r->bos = qint32(get32(b, 4));
    r->eos = qint32(get32(b, 8));
    r->granule = qint64(get64(b, 16));
    r->packetNo = qint64(get64(b, 24));
    r->packet = b.mid(32, bytes);
    return true;
}

QByteArray audioPacket(const AudioFields &f, const QByteArray &record)
{
    QByteArray b = header(Audio, 32 + record.size(), f.counter, f.flags);
    put32(b, 8, f.blockPosition);
    put32(b, 12, f.runningPosition);
    put32(b, 16, f.previousGranule);
    put32(b, 20, f.sampleRate);
    put16(b, 24, 5);
    put16(b, 26, 2);
    put16(b, 28, f.headerIndex);
    put16(b, 30, f.transportFlags);
    std::memcpy(b.data() + 32, record.constData(), size_t(record.size()));
    return b;
}

bool readAudioPacket(const QByteArray &p, AudioFields *f, QByteArray *record)
{
    Header h;
    // The fixed part is 32 bytes, so every offset read below lies inside the packet. The record
    // ends at the header's length, leaving out any trailing bytes of the datagram.
    if (!readHeader(p, &h) || h.type != Audio || h.length < 32)
        return false;
    f->counter = h.counter;
    f->flags = h.flags;
    f->blockPosition = get32(p, 8);
    f->runningPosition = get32(p, 12);
    f->previousGranule = get32(p, 16);
    f->sampleRate = get32(p, 20);
    f->headerIndex = get16(p, 28);
    f->transportFlags = get16(p, 30);
    *record = p.mid(32, h.length - 32);
    return true;
}

QByteArray videoPacket(quint8 counter, quint8 flags, quint32 samplePosition, quint16 width, quint16 height,
                       const QByteArray &frame, quint32 transportFlags)
{
    QByteArray b = header(Video, 24 + frame.size(), counter, flags);
    put32(b, 8, samplePosition);
    put32(b, 12, transportFlags);
    b[16] = 2;
    b[17] = 18;
    put16(b, 20, width);
    put16(b, 22, height);
    std::memcpy(b.data() + 24, frame.constData(), size_t(frame.size()));
    return b;
}

QByteArray audioInfoPacket(double sampleRate, quint32 bitsPerSecond)
{
    QByteArray b = header(AudioInfo, 32);
    putDouble(b, 8, sampleRate);
    put32(b, 16, bitsPerSecond);
    put16(b, 20, 2);
    put16(b, 22, 5);
    put16(b, 24, 1);
    return b;
}

QByteArray valueRecordPacket(quint32 id, double value, const QByteArray &name)
{
    QByteArray b = header(ValueRecord, 72);
    putDouble(b, 8, value);
    put32(b, 16, id);
    // The name has 48 bytes, 24 to 71; copying at most 47 leaves a terminating zero.
    std::memcpy(b.data() + 24, name.constData(), size_t(qMin(name.size(), 47)));
    return b;
}

// ---- Vorbis ----

namespace {
VorbisRecord recordOf(const ogg_packet &p)
{
    VorbisRecord r;
    // Makes a deep copy, since the packet's memory belongs to libvorbis and is reused by later
    // calls.
    r.packet = QByteArray(reinterpret_cast<const char *>(p.packet), int(p.bytes));
    r.bos = qint32(p.b_o_s);
    r.eos = qint32(p.e_o_s);
    r.granule = qint64(p.granulepos);
    r.packetNo = qint64(p.packetno);
    return r;
}
} // namespace

struct VorbisEncoder::State
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    bool open = false;

    void close()
    {
        if (!open)
            return;
        // The info goes last because the DSP state refers to it. The open flag makes a second
        // close() harmless.
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        open = false;
    }
    void drain(std::vector<VorbisRecord> *out)
    {
        // One call to encode() may complete several blocks or none. Each block passes through the
        // bitrate manager, which decides when packets come out, hence the inner loop.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&dsp, &p) == 1)
                out->push_back(recordOf(p));
        }
    }
};

VorbisEncoder::VorbisEncoder() : d(new State) {}

VorbisEncoder::~VorbisEncoder()
{
    d->close();
}

bool VorbisEncoder::open(int sampleRate, int kbitPerSecond, std::vector<VorbisRecord> *headers)
{
    // Lets an encoder be opened again for a new stream; after a failure it stays closed and
    // encode() does nothing.
    d->close();
    vorbis_info_init(&d->info);
    if (vorbis_encode_init(&d->info, 2, sampleRate, -1, kbitPerSecond * 1000, -1) != 0) {
        // libvorbis has average-bitrate set-ups only up to 48 kHz (and not
        // for the highest rates below it): elsewhere its VBR mode, its rate
        // management steered to the same average.
        vorbis_info_clear(&d->info);
        vorbis_info_init(&d->info);
        ovectl_ratemanage2_arg manage{};
        // The set-up stays adjustable until vorbis_encode_setup_init(), so the changes must be
        // made before that call. Reading the current settings first keeps the library's values for
        // fields not assigned here.
        bool set = vorbis_encode_setup_vbr(&d->info, 2, sampleRate, 0.4f) == 0
                   && vorbis_encode_ctl(&d->info, OV_ECTL_RATEMANAGE2_GET, &manage) == 0;
        if (set) {
            manage.management_active = 1;
            manage.bitrate_average_kbps = kbitPerSecond;
            manage.bitrate_limit_min_kbps = 0;
            manage.bitrate_limit_max_kbps = 0;
            // Two seconds' worth of bits at the average rate: 128 kbit/s gives 256000.
            manage.bitrate_limit_reservoir_bits = kbitPerSecond * 2000;
            manage.bitrate_limit_reservoir_bias = 0.1;
            manage.bitrate_average_damping = 1.5;
            set = vorbis_encode_ctl(&d->info, OV_ECTL_RATEMANAGE2_SET, &manage) == 0
                  && vorbis_encode_setup_init(&d->info) == 0;
        }
        if (!set) {
            vorbis_info_clear(&d->info);
            return false;
        }
    }
    vorbis_comment_init(&d->comment);
    vorbis_analysis_init(&d->dsp, &d->info);
    vorbis_block_init(&d->dsp, &d->block);
    // Set only once all four structures are initialised, because close() clears all of them.
    d->open = true;
    ogg_packet id, comments, code;
    vorbis_analysis_headerout(&d->dsp, &d->comment, &id, &comments, &code);
    // The order is fixed by Vorbis: identification, comments, then codebooks. A decoder needs them
    // in this sequence.
    headers->push_back(recordOf(id));
    headers->push_back(recordOf(comments));
    headers->push_back(recordOf(code));
    return true;
}

void VorbisEncoder::encode(const float *left, const float *right, int frames, std::vector<VorbisRecord> *out)
{
    // Zero frames must not get through: vorbis_analysis_wrote() takes a count of 0 as the end of
    // the stream.
    if (!d->open || frames <= 0)
        return;
    float **buffer = vorbis_analysis_buffer(&d->dsp, frames);
    std::memcpy(buffer[0], left, sizeof(float) * size_t(frames));
    std::memcpy(buffer[1], right, sizeof(float) * size_t(frames));
    vorbis_analysis_wrote(&d->dsp, frames);
    d->drain(out);
}

struct VorbisDecoder::State
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    int headers = 0;
    bool started = false;

    State()
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~State()
    {
        // The DSP state and block are initialised only after the third header, so a decoder
        // dropped earlier must not clear them.
        if (started) {
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

VorbisDecoder::VorbisDecoder() : d(new State) {}
VorbisDecoder::~VorbisDecoder() = default;

bool VorbisDecoder::ready() const
{
    return d->started;
}

int VorbisDecoder::sampleRate() const
{
    return d->started ? int(d->info.rate) : 0;
}

int VorbisDecoder::channels() const
{
    return d->started ? d->info.channels : 0;
}

bool VorbisDecoder::push(const VorbisRecord &r, std::vector<float> *left)
{
    ogg_packet p{};
    // The packet borrows the record's bytes for this call only; the cast is needed because
    // ogg_packet holds a non-const pointer.
    p.packet = reinterpret_cast<unsigned char *>(const_cast<char *>(r.packet.constData()));
    p.bytes = r.packet.size();
    p.b_o_s = r.bos;
    p.e_o_s = r.eos;
    p.granulepos = r.granule;
    p.packetno = r.packetNo;
    // An identification header begins a new stream (the sender restarted,
    // perhaps at another rate): its headers follow.
    if (d->headers > 0 && vorbis_synthesis_idheader(&p) == 1)
        d.reset(new State);
    // Until three headers have been accepted, each record is taken as a header and yields no
    // samples. A refused one is not counted.
    if (!d->started) {
        if (vorbis_synthesis_headerin(&d->info, &d->comment, &p) != 0)
            return false;
        if (++d->headers == 3) {
            if (vorbis_synthesis_init(&d->dsp, &d->info) != 0)
                return false;
            vorbis_block_init(&d->dsp, &d->block);
            d->started = true;
        }
        return true;
    }
    if (vorbis_synthesis(&d->block, &p) != 0)
        return false;
    // Consecutive blocks overlap, so the first audio record yields no samples; it only primes the
    // decoder for the next.
    vorbis_synthesis_blockin(&d->dsp, &d->block);
    float **pcm = nullptr;
    int n = 0;
    while ((n = vorbis_synthesis_pcmout(&d->dsp, &pcm)) > 0) {
        left->insert(left->end(), pcm[0], pcm[0] + n);
        // Tells libvorbis the samples are used up; without it the loop would get the same ones
        // again and never end. Only the first channel is handed on.
        vorbis_synthesis_read(&d->dsp, n);
    }
    return true;
}

bool MessageJoiner::add(const QByteArray &datagram, QByteArray *message)
{
    wire::Fragment f;
    if (!wire::decodeFragment(datagram, &f) || f.marker != wire::kMarker || (f.flags & wire::kFlagConnection))
        return false;
    // Runs before this fragment is filed, so a reset drops everything older but keeps the fragment
    // that carries it.
    if (f.flags & wire::kFlagReset)
        m_pending.clear();
    QList<wire::Fragment> &list = m_pending[f.id];
    list.append(f);
    // The last piece may arrive before others, so the whole list is searched, not just the new
    // fragment.
    bool hasLast = false;
    for (const wire::Fragment &piece : list)
        hasLast = hasLast || (piece.flags & wire::kFlagLast);
    if (!hasLast)
        return false;
    int covered = 0;
    for (const wire::Fragment &piece : list)
        covered += piece.payload.size();
    const QByteArray joined = wire::joinFragments(list);
    if (joined.isEmpty() || covered < joined.size())
        return false;
    // The list above is a reference into this map and must not be used after the erase.
    m_pending.erase(f.id);
    // Ids left far behind belong to messages lost on the way.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        // The cast makes the distance wrap at 65536: with id 5 just completed, 65400 is 141 behind
        // and goes, while 65500 is 41 behind and stays. Distances from 32768 up count as ids still
        // ahead and are kept.
        if (quint16(f.id - it->first) > 100 && quint16(f.id - it->first) < 32768)
            it = m_pending.erase(it);
        else
            ++it;
    }
    *message = joined;
    return true;
}

} // namespace media
} // namespace fake
