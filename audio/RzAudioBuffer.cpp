/*
 * Holds one separate float array per channel and moves samples between blocks of different
 * layouts. A change of size or layout goes through allocate(), which discards the old samples and
 * leaves silence. addFrom() and copyFrom() both end in transfer(), which handles single channels
 * itself and passes whole blocks to transferLayout(), where the pair of bus types picks the fold
 * or spread; the sample arithmetic is in mix(). A block whose arrays could not be allocated keeps
 * its counts but gives null channels, and transfers then do nothing.
 */
#include "audio/RzAudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

struct BusTypeEntry
{
    const char *name;
    int64_t channels;
};

// Indexed by bus type; 9 to 11 carry neither a name nor channels.
const BusTypeEntry kBusTypes[] = {
    {"No Bus Type", 0}, {"Mono", 1},   {"Stereo", 2}, {"Quadro", 4}, {"5.1", 6}, {"7.1", 8},    {"16 ch", 16},
    {"24 ch", 24},      {"32 ch", 32}, {"", 0},       {"", 0},       {"", 0},    {"64 ch", 64},
};
constexpr uint32_t kBusTypeCount = sizeof(kBusTypes) / sizeof(kBusTypes[0]);

// dst = gain * (src[0] + ... + src[n-1]), or dst += the same with add.
// audio thread
void mix(float *dst, const float *const *src, int n, float gain, int64_t frames, bool add)
{
    // n is 0 when no source channel could be found, and src[0] below must not be read then.
    if (dst == nullptr || n < 1 || frames < 1)
        return;
    if (n == 1 && gain == 1.0f && !add) {
        // A block copied onto itself would give memcpy overlapping ranges, so that case is left
        // out.
        if (dst != src[0])
            std::memcpy(dst, src[0], size_t(frames) * sizeof(float));
        return;
    }
    for (int64_t f = 0; f < frames; ++f) {
        // The sum is complete before dst[f] is written, so dst may also be one of the sources.
        float v = src[0][f];
        for (int i = 1; i < n; ++i)
            v += src[i][f];
        if (gain != 1.0f)
            v *= gain;
        dst[f] = add ? dst[f] + v : v;
    }
}

} // namespace

RzAudioBuffer::RzAudioBuffer(int64_t frames, int64_t channels)
{
    setClassName("RzAudioBuffer");
    allocate(frames, channels);
}

RzAudioBuffer::~RzAudioBuffer()
{
    freeChannels();
}

uint32_t RzAudioBuffer::busTypeForChannelCount(int64_t count)
{
    static const uint32_t kSmall[] = {kBusTypeNone, kBusTypeMono, kBusTypeStereo, 9, kBusTypeQuadro, 10,
                                      kBusType51,   11,           kBusType71};
    if (count <= 0)
        return kBusTypeNone;
    if (count <= 8)
        return kSmall[count];
    if (count <= 16)
        return kBusType16;
    if (count <= 24)
        return kBusType24;
    if (count <= 56)
        return kBusType32;
    return kBusType64;
}

int64_t RzAudioBuffer::channelCountForBusType(uint32_t type)
{
    return type < kBusTypeCount ? kBusTypes[type].channels : 0;
}

QString RzAudioBuffer::nameForBusType(uint32_t type)
{
    return type < kBusTypeCount ? QString::fromLatin1(kBusTypes[type].name) : QString();
}

void RzAudioBuffer::setFrameCount(int64_t frames)
{
    allocate(frames, m_channelCount);
}

void RzAudioBuffer::clear()
{
    if (m_channels == nullptr || m_channelCount < 1 || m_frameCount < 1)
        return;
    for (int64_t c = 0; c < m_channelCount; ++c)
        std::memset(m_channels[c], 0, size_t(m_frameCount) * sizeof(float));
}

void RzAudioBuffer::setBusType(uint32_t type)
{
    const int64_t channels = channelCountForBusType(type);
    // With the same type and count the arrays already fit and the samples are kept; any other case
    // reallocates and clears them. The count is compared too because the constructor and
    // allocate() set channels without touching the type.
    if (type == m_busType && channels == m_channelCount)
        return;
    m_busType = type;
    allocate(m_frameCount, channels);
}

uint32_t RzAudioBuffer::busType() const
{
    return m_busType;
}

QString RzAudioBuffer::busTypeName() const
{
    return nameForBusType(m_busType);
}

int64_t RzAudioBuffer::channelCount() const
{
    return m_channelCount;
}

int64_t RzAudioBuffer::frameCount() const
{
    return m_frameCount;
}

double RzAudioBuffer::duration(double sampleRate) const
{
    // A rate of 0 (no device yet) has no meaningful duration.
    if (!(sampleRate > 0.0))
        return 0.0;
    return double(m_frameCount) / sampleRate;
}

float **RzAudioBuffer::channels() const
{
    return m_channels;
}

float *RzAudioBuffer::channel(int64_t index) const
{
    if (m_channels == nullptr || index < 0 || index >= m_channelCount)
        return nullptr;
    return m_channels[index];
}

void RzAudioBuffer::freeChannels()
{
    // The count must still be the one the arrays were made with, so allocate() calls this before
    // it stores the new one. The counts themselves stay, and readers go by the null table.
    if (m_channelCount > 0 && m_channels != nullptr) {
        for (int64_t c = 0; c < m_channelCount; ++c)
            delete[] m_channels[c];
        delete[] m_channels;
    }
    m_channels = nullptr;
}

void RzAudioBuffer::allocate(int64_t frames, int64_t channels)
{
    freeChannels();
    m_frameCount = frames;
    m_channelCount = channels;
    if (channels >= 1 && frames >= 1) {
        // An allocation that cannot be satisfied leaves the buffer without
        // channels, which every reader already handles.
        m_channels = new (std::nothrow) float *[size_t(channels)];
        if (m_channels != nullptr) {
            // Null entries come first: if a later array cannot be had, freeChannels() runs over
            // the whole table, and delete[] on null does nothing.
            std::fill(m_channels, m_channels + channels, nullptr);
            for (int64_t c = 0; c < channels; ++c) {
                m_channels[c] = new (std::nothrow) float[size_t(frames)];
                if (m_channels[c] == nullptr) {
                    freeChannels();
                    break;
                }
            }
        }
    }
    // Fresh arrays hold indeterminate values, so they are silenced; after a failed allocation this
    // returns at once.
    clear();
}

void RzAudioBuffer::addFrom(const RzAudioBuffer *source, int64_t sourceChannel, int64_t destinationChannel)
{
    transfer(source, sourceChannel, destinationChannel, true);
}

void RzAudioBuffer::copyFrom(const RzAudioBuffer *source, int64_t sourceChannel, int64_t destinationChannel)
{
    transfer(source, sourceChannel, destinationChannel, false);
}

void RzAudioBuffer::transfer(const RzAudioBuffer *source, int64_t sourceChannel, int64_t destinationChannel,
                             bool add)
{
    if (m_channels == nullptr || source == nullptr)
        return;
    // A negative index means no particular channel. Both negative converts whole layouts; only the
    // destination negative sends one source channel to every destination channel; only the source
    // negative sums the source into one channel.
    if (sourceChannel < 0 && destinationChannel < 0) {
        transferLayout(source, add);
        return;
    }
    if (sourceChannel >= source->channelCount() || destinationChannel >= m_channelCount)
        return;
    // Never read past the shorter of the two blocks.
    const int64_t frames = std::min(m_frameCount, source->frameCount());
    if (sourceChannel >= 0) {
        const float *s = source->channel(sourceChannel);
        if (s == nullptr)
            return;
        if (destinationChannel >= 0) {
            mix(channel(destinationChannel), &s, 1, 1.0f, frames, add);
        } else {
            for (int64_t d = 0; d < m_channelCount; ++d)
                mix(m_channels[d], &s, 1, 1.0f, frames, add);
        }
        return;
    }
    // Only the destination channel: it takes the sum of every source channel.
    const float *src[kMaxChannels];
    // Missing source channels are skipped and the rest move up, so n counts the usable ones and
    // never passes the size of src.
    int n = 0;
    for (int64_t c = 0; c < source->channelCount() && n < kMaxChannels; ++c) {
        if (const float *s = source->channel(c))
            src[n++] = s;
    }
    mix(channel(destinationChannel), src, n, 1.0f, frames, add);
}

void RzAudioBuffer::transferLayout(const RzAudioBuffer *source, bool add)
{
    const int64_t frames = std::min(m_frameCount, source->frameCount());
    const uint32_t dstType = m_busType;
    const uint32_t srcType = source->busType();
    const int dstCount = int(std::min(m_channelCount, kMaxChannels));

    // Every source channel pointer is fetched once; a missing one ends the call.
    const float *s[kMaxChannels];
    const int srcCount = int(std::min(source->channelCount(), kMaxChannels));
    if (srcCount < 1)
        return;
    for (int c = 0; c < srcCount; ++c) {
        s[c] = source->channel(c);
        if (s[c] == nullptr)
            return;
    }
    float *const *d = m_channels;

    // Equal types go channel by channel over the smaller count, which also serves blocks whose
    // type is still none but whose constructor gave them channels.
    if (srcType == dstType) {
        for (int c = 0; c < std::min(dstCount, srcCount); ++c)
            mix(d[c], &s[c], 1, 1.0f, frames, add);
        return;
    }

    // Layout pairs below rely on the channel counts that the types give.
    if (dstCount != channelCountForBusType(dstType) || srcCount != channelCountForBusType(srcType))
        return;

    // From here d[] and s[] can be indexed by the layout's own channel numbers. Pairs with no rule
    // below leave the destination as it is, on a copy as well.
    switch (dstType) {
    case kBusTypeMono:
        // Stereo is averaged with gain 0.5, so 0.8 and 0.4 give 0.6. The wider layouts are summed
        // at unity, so four channels of 0.4 give 1.6; no limit is applied.
        if (srcType == kBusTypeStereo)
            mix(d[0], s, 2, 0.5f, frames, add);
        else if (srcType == kBusTypeQuadro || srcType == kBusType51 || srcType == kBusType71)
            mix(d[0], s, srcCount, 1.0f, frames, add);
        return;
    case kBusTypeStereo:
        if (srcType == kBusTypeMono) {
            mix(d[0], &s[0], 1, 1.0f, frames, add);
            mix(d[1], &s[0], 1, 1.0f, frames, add);
            return;
        }
        // A 32 or 64 channel source is folded only on a copy; with add it leaves the stereo block
        // unchanged.
        if (srcType == kBusTypeQuadro || srcType == kBusType51 || srcType == kBusType71 ||
            srcType == kBusType16 || srcType == kBusType24 ||
            (!add && (srcType == kBusType32 || srcType == kBusType64))) {
            const float *even[kMaxChannels / 2];
            const float *odd[kMaxChannels / 2];
            int pairs = 0;
            // Even channels are left, odd ones right: a 5.1 source puts channels 0, 2 and 4 in the
            // left sum and 1, 3 and 5 in the right. At most 64 channels reach this loop, so 32
            // entries a side suffice.
            for (int c = 0; c + 1 < srcCount; c += 2, ++pairs) {
                even[pairs] = s[c];
                odd[pairs] = s[c + 1];
            }
            mix(d[0], even, pairs, 1.0f, frames, add);
            mix(d[1], odd, pairs, 1.0f, frames, add);
        }
        return;
    case kBusTypeQuadro:
        if (srcType == kBusTypeMono) {
            for (int c = 0; c < 4; ++c)
                mix(d[c], &s[0], 1, 1.0f, frames, add);
        } else if (srcType == kBusTypeStereo) {
            for (int c = 0; c < 4; ++c)
                mix(d[c], &s[c % 2], 1, 1.0f, frames, add);
        } else if (srcType == kBusType51) {
            for (int c = 0; c < 4; ++c)
                mix(d[c], &s[c], 1, 1.0f, frames, add);
        } else if (srcType == kBusType71) {
            for (int c = 0; c < 4; ++c) {
                // Pairs (0,2), (1,3), (4,6), (5,7).
                const int first = (c / 2) * 4 + c % 2;
                // For c = 2, first is 1 * 4 + 0 = 4, so the third output sums source channels 4
                // and 6.
                const float *pair[2] = {s[first], s[first + 2]};
                mix(d[c], pair, 2, 1.0f, frames, add);
            }
        }
        return;
    case kBusType51:
    case kBusType71:
    case kBusType16:
    case kBusType24:
    case kBusType32:
        // Stereo goes into the first pair; the other channels keep their content.
        if (srcType == kBusTypeStereo && !add) {
            mix(d[0], &s[0], 1, 1.0f, frames, false);
            mix(d[1], &s[1], 1, 1.0f, frames, false);
        }
        return;
    default:
        return;
    }
}
