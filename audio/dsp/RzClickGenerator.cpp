/*
 * Precomputes two fading square-wave clicks and mixes them into silence at the beats of a block.
 * build() fills both tables for a sample rate, and render() reads them without changing anything.
 * It finds the table and the index from the sample position by remainders of the beat and bar
 * lengths, so blocks may be rendered in any order. Beat and bar lengths are in samples and may be
 * fractional.
 */
#include "audio/dsp/RzClickGenerator.h"

#include <algorithm>
#include <cmath>

namespace {

bool usableRate(double rate)
{
    return rate > 0.0 && std::isfinite(rate);
}

bool usableLength(double samples)
{
    return samples > 0.0 && std::isfinite(samples);
}

} // namespace

qint64 RzClickGenerator::clickLength(double rate, double lengthValue)
{
    const double samples = lengthValue * rate * 0.5;
    // Written as a negated comparison so that a NaN also ends here.
    if (!(samples >= double(kMinClickLength)) || !usableRate(rate))
        return kMinClickLength;
    const double most = std::floor(kMaxClickSeconds * rate);
    // The limit is applied before the conversion, since a double too large for qint64 has no
    // defined conversion. Clearing the lowest bit makes the length even: 2401 becomes 2400.
    const qint64 whole = qint64(std::min(samples, most)) & ~qint64(1);
    return std::max(whole, kMinClickLength);
}

double RzClickGenerator::clickFrequency(double freqValue)
{
    const double hz = 4000.0 * freqValue;
    return hz > 40.0 ? hz : 40.0;
}

void RzClickGenerator::buildClick(std::vector<float> &table, double rate, double freqValue,
                                  double lengthValue)
{
    table.clear();
    if (!usableRate(rate))
        return;
    const qint64 length = clickLength(rate, lengthValue);
    const double half = 0.5 * rate / clickFrequency(freqValue);
    table.resize(size_t(length));
    double sign = -1.0;
    double amplitude = 1.0;
    double count = 0.0;
    for (qint64 i = 0; i < length; ++i) {
        table[size_t(i)] = float(sign * amplitude);
        count += 1.0;
        if (count >= half) {
            // Subtracts the half period instead of resetting to 0, so its fraction carries over
            // and the pitch holds: 1000 Hz at 44100 Hz has a half period of 22.05 samples.
            count -= half;
            sign = sign >= 0.0 ? -1.0 : 1.0;
        }
        // Repeated subtraction gathers rounding errors; the floor keeps the amplitude from going
        // below 0.
        amplitude = std::max(0.0, amplitude - 1.0 / double(length));
    }
}

void RzClickGenerator::build(double rate, double freqLo, double lengthLo, double freqHi, double lengthHi)
{
    buildClick(m_lo, rate, freqLo, lengthLo);
    buildClick(m_hi, rate, freqHi, lengthHi);
}

void RzClickGenerator::clear()
{
    m_lo = std::vector<float>();
    m_hi = std::vector<float>();
}

bool RzClickGenerator::render(float *out, qint64 frames, qint64 position, double beatLength, double barLength,
                              float loGain, float hiGain) const
{
    if (!out || frames <= 0)
        return false;
    std::fill(out, out + frames, 0.0f);
    if (!hasTables() || !usableLength(beatLength) || !usableLength(barLength) || position < -frames)
        return false;
    qint64 start = 0;
    double t = double(position);
    // Samples before position 0 stay silent, and time starts at 0 because fmod of a negative
    // number is negative and could not index a table.
    if (position < 0) {
        start = -position;
        t = 0.0;
    }
    const double hiLength = double(m_hi.size());
    const double loLength = double(m_lo.size());
    for (qint64 i = start; i < frames; ++i, t += 1.0) {
        const double inBeat = std::fmod(t, beatLength);
        // With a beat of 24000 and a bar of 96000 samples, position 96100 is 100 into the bar and
        // plays accent sample 100; position 120100 is 24100 into it and plays plain sample 100. A
        // table longer than a beat is cut off where the next beat starts.
        if (std::fmod(t, barLength) < beatLength) {
            if (inBeat < hiLength)
                out[i] = hiGain * m_hi[size_t(inBeat)];
        } else if (inBeat < loLength) {
            out[i] = loGain * m_lo[size_t(inBeat)];
        }
    }
    return true;
}
