#pragma once

#include <QtGlobal>

#include <vector>

// The metronome's clicks: two precomputed tables, a square wave that starts on
// its negative half and fades linearly from 1 to 0, one for the accent on the
// first beat of a bar ("Hi") and one for the other beats ("Lo"). Rendering
// places them by the position alone, so a block depends on nothing but its
// position and the beat and bar lengths.
//
// build and clear run on the main thread while render is kept from running
// (the caller holds the process lock); render runs on the audio thread.
class RzClickGenerator
{
public:
    // A click table holds at most this many seconds.
    static constexpr double kMaxClickSeconds = 10.0;
    static constexpr qint64 kMinClickLength = 80;

    // Samples of a click for the Length number v: the whole part of v x rate / 2,
    // even, at least 80 and at most kMaxClickSeconds of samples; 80 for a number
    // or rate that is not finite.
    static qint64 clickLength(double rate, double lengthValue);
    // Pitch in Hz for the Freq number v: max(40, 4000 x v); 40 for NaN.
    static double clickFrequency(double freqValue);
    // Fills table with one click; empty when the rate is not a positive finite number.
    static void buildClick(std::vector<float> &table, double rate, double freqValue, double lengthValue);

    // Builds both tables for the rate; no tables (silence) for an unusable rate.
    void build(double rate, double freqLo, double lengthLo, double freqHi, double lengthHi);
    void clear();
    bool hasTables() const { return !m_lo.empty() && !m_hi.empty(); }
    const std::vector<float> &loTable() const { return m_lo; }
    const std::vector<float> &hiTable() const { return m_hi; }

    // Writes one block starting at the sample position (negative before the
    // start): silence, with the accent wherever the position is within the
    // first beat of a bar and inside the accent table, the plain click within
    // any other beat and inside its table. The gains are 2 x the Volume numbers.
    // False (the block silent) when there is nothing to render: no tables, no
    // samples, lengths that are not positive and finite, or a block that ends
    // before position 0.
    bool render(float *out, qint64 frames, qint64 position, double beatLength, double barLength, float loGain,
                float hiGain) const; // audio thread

private:
    std::vector<float> m_lo;
    std::vector<float> m_hi;
};
