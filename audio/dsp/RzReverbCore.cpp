/*
 * Adds a reverberated signal to audio blocks in place. The constructor cuts one array into the
 * delay lines of both sides; the setters keep scaled values, from which update derives the atomics
 * that the process calls load once per block. Both sides are fed the same mono sum, so their
 * outputs differ only through the longer lines of the right side. The filter steps are defined
 * ahead of the process calls so that they can be inlined into the sample loops.
 */
#include "audio/dsp/RzReverbCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr float kFixedGain = 0.015f;
constexpr float kAllPassFeedback = 0.5f;
constexpr float kScaleRoom = 0.28f;
constexpr float kOffsetRoom = 0.7f;
constexpr float kScaleDamp = 0.4f;
constexpr float kScaleWet = 3.0f;
constexpr float kScaleDry = 2.0f;
// The comb feedback stays where the ReverbTime range 0..1 ends: at 1 or more
// the delay lines would ring on for ever and grow without bound.
constexpr float kMaxRoomSize = kScaleRoom + kOffsetRoom;
// Likewise the damping: at 1 or more its low-pass would run away.
constexpr float kMaxDamp = kScaleDamp;

// Bit pattern of 2^-100 (about 7.9e-31): magnitudes below it read as 0. This
// takes in every subnormal number and keeps a dying tail from producing
// subnormal intermediate results, which are slow on most processors.
constexpr std::uint32_t kFloorBits = (127u - 100u) << 23;

constexpr int sum(const std::array<int, RzReverbCore::kCombs> &a)
{
    int s = 0;
    for (int v : a)
        s += v;
    return s;
}

constexpr int sum(const std::array<int, RzReverbCore::kAllPasses> &a)
{
    int s = 0;
    for (int v : a)
        s += v;
    return s;
}

// The delay memory flush of flushed(), with internal linkage so that the
// filter steps below are inlined into the sample loop (a library built
// position-independent keeps calls to functions it exports).
inline float flushedValue(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The mask drops the sign, and the bit patterns of non-negative floats sort like their values,
    // so one integer comparison tests the magnitude. Infinities and NaN have the largest exponent
    // and pass through unchanged.
    return (bits & 0x7fffffffu) < kFloorBits ? 0.0f : v;
}

} // namespace

RzReverbCore::RzReverbCore()
{
    // The header states the size as plain numbers, so a changed length table must fail here rather
    // than let the lines run past the array: 2 x 11024 + 2 x 1563 + 23 x 12 = 25450 floats.
    static_assert(kMemorySize == 2 * sum(kCombLengths) + 2 * sum(kAllPassLengths) +
                                     kStereoSpread * (kCombs + kAllPasses),
                  "delay memory holds every line of both sides");
    // The lines lie back to back, left side first, and next moves on by each line's own size. The
    // stored pointers lead into this very object, so a copied or moved instance would need them
    // set again.
    float *next = m_memory.data();
    for (int side = 0; side < 2; ++side) {
        Side &s = side == 0 ? m_left : m_right;
        const int spread = side == 0 ? 0 : kStereoSpread;
        for (int i = 0; i < kCombs; ++i) {
            s.combs[size_t(i)].memory = next;
            // The first comb, for example, is 1116 samples long on the left and 1139 on the right.
            s.combs[size_t(i)].size = kCombLengths[size_t(i)] + spread;
            next += s.combs[size_t(i)].size;
        }
        for (int i = 0; i < kAllPasses; ++i) {
            s.allPasses[size_t(i)].memory = next;
            s.allPasses[size_t(i)].size = kAllPassLengths[size_t(i)] + spread;
            next += s.allPasses[size_t(i)].size;
        }
    }
    setWet(0.0f);
    setRoomSize(0.5f);
    setDry(0.0f);
    setDamp(0.5f);
    setWidth(1.0f);
    mute();
}

void RzReverbCore::setRoomSize(float v)
{
    if (!std::isfinite(v))
        return;
    // The default v of 0.5 gives a feedback of 0.84.
    m_roomSize = std::clamp(kScaleRoom * v + kOffsetRoom, 0.0f, kMaxRoomSize);
    update();
}

void RzReverbCore::setDamp(float v)
{
    if (!std::isfinite(v))
        return;
    m_damp = std::clamp(kScaleDamp * v, 0.0f, kMaxDamp);
    update();
}

void RzReverbCore::setWet(float v)
{
    if (!std::isfinite(v))
        return;
    m_wet = kScaleWet * v;
    update();
}

void RzReverbCore::setDry(float v)
{
    if (!std::isfinite(v))
        return;
    // No update is needed, since none of the derived values depends on the dry level.
    m_dry = kScaleDry * v;
}

void RzReverbCore::setWidth(float v)
{
    if (!std::isfinite(v))
        return;
    m_width = v;
    update();
}

void RzReverbCore::setWetDry(float v)
{
    // For a number that is not finite, 1 - v is not finite either, so both setters ignore it and
    // the old mix stays whole.
    setWet(v);
    setDry(1.0f - v);
}

void RzReverbCore::update()
{
    // Width moves the wet level between a side's own output and the opposite one, and the two
    // parts add up to m_wet. A wet level of 3 gives 3 and 0 at width 1, 2.25 and 0.75 at width
    // 0.5, and 1.5 each at width 0.
    m_wet1.store(m_wet * (m_width / 2.0f + 0.5f), std::memory_order_relaxed);
    m_wet2.store(m_wet * ((1.0f - m_width) / 2.0f), std::memory_order_relaxed);
    m_roomSize1.store(m_roomSize, std::memory_order_relaxed);
    m_damp1.store(m_damp, std::memory_order_relaxed);
    m_gain.store(kFixedGain, std::memory_order_relaxed);
}

void RzReverbCore::mute()
{
    // The positions can stay where they are, because in a line full of zeros each starting point
    // is equal. The low-pass state of the combs lies outside this array and is cleared separately.
    m_memory.fill(0.0f);
    for (Side *s : {&m_left, &m_right}) {
        for (Comb &c : s->combs)
            c.filterStore = 0.0f;
    }
}

float RzReverbCore::flushed(float v)
{
    return flushedValue(v);
}

inline float RzReverbCore::Comb::step(float x, float feedback, float damp1, float damp2)
{
    // The cell at position holds the value written size steps ago, so it must be read before it is
    // overwritten. With feedback 0.84 and damp1 0.2, a lone 1 comes out as 1, leaves 0.8 in the
    // cleared low-pass and goes back in as 0.672, the level of its next echo.
    const float out = flushedValue(memory[position]);
    filterStore = flushedValue(out * damp2 + filterStore * damp1);
    memory[position] = x + filterStore * feedback;
    if (++position >= size)
        position = 0;
    return out;
}

inline float RzReverbCore::AllPass::step(float x)
{
    const float b = flushedValue(memory[position]);
    // Here too the old value is read first. A lone 1 entering an empty line gives -1 at once, then
    // 1, 0.5 and 0.25 at intervals of size samples.
    memory[position] = x + b * kAllPassFeedback;
    if (++position >= size)
        position = 0;
    return b - x;
}

inline float RzReverbCore::Side::run(float input, float feedback, float damp1, float damp2)
{
    float out = 0.0f;
    for (Comb &c : combs)
        out += c.step(input, feedback, damp1, damp2);
    for (AllPass &a : allPasses)
        out = a.step(out);
    return out;
}

bool RzReverbCore::process(float *left, float *right, qint64 frames)
{
    if (!left || !right || frames < 0)
        return false;
    const float gain = m_gain.load(std::memory_order_relaxed);
    const float feedback = m_roomSize1.load(std::memory_order_relaxed);
    const float damp1 = m_damp1.load(std::memory_order_relaxed);
    const float damp2 = 1.0f - damp1;
    const float wet1 = m_wet1.load(std::memory_order_relaxed);
    const float wet2 = m_wet2.load(std::memory_order_relaxed);
    for (qint64 i = 0; i < frames; ++i) {
        // Both inputs are copied first because the outputs overwrite the same arrays.
        const float inL = left[i];
        const float inR = right[i];
        float input = (inL + inR) * gain;
        // A non-finite sample would stay in the delay lines for good.
        if (!std::isfinite(input))
            input = 0.0f;
        const float outL = m_left.run(input, feedback, damp1, damp2);
        const float outR = m_right.run(input, feedback, damp1, damp2);
        left[i] = inL + outL * wet1 + outR * wet2;
        right[i] = inR + outR * wet1 + outL * wet2;
    }
    return true;
}

bool RzReverbCore::processMono(float *samples, qint64 frames)
{
    if (!samples || frames < 0)
        return false;
    const float gain = m_gain.load(std::memory_order_relaxed);
    const float feedback = m_roomSize1.load(std::memory_order_relaxed);
    const float damp1 = m_damp1.load(std::memory_order_relaxed);
    const float damp2 = 1.0f - damp1;
    // The sum equals the full wet level whatever the width. Only the left side advances here; the
    // lines of the right side keep their contents.
    const float wet = m_wet1.load(std::memory_order_relaxed) + m_wet2.load(std::memory_order_relaxed);
    for (qint64 i = 0; i < frames; ++i) {
        const float in = samples[i];
        float input = in * gain;
        if (!std::isfinite(input))
            input = 0.0f;
        samples[i] = in + m_left.run(input, feedback, damp1, damp2) * wet;
    }
    return true;
}
