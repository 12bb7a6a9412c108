#pragma once

// Which of a few tones a stretch of audio carries: the virtual devices can
// give every input its own frequency, so the tone heard names the input it
// came from. Each candidate is measured by a Goertzel filter over a Hann
// window.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace rig {

// The amplitude of the sine of `hz` in `count` samples at `rate` (a sine of
// amplitude 1 reads about 1; 15% less when it falls between two bins).
inline double toneAmplitude(const float *samples, size_t count, double rate, double hz)
{
    if (samples == nullptr || count < 2 || !(rate > 0.0))
        return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(count - 1));
        windowSum += hann;
        const double s0 = double(samples[i]) * hann + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum;
}

struct ToneHeard
{
    int index = -1; // of the candidate heard, -1 when none stands out
    std::vector<double> amplitudes;
    std::string text; // "700 Hz 0.48, 1100 Hz 0.002 ..." for a failure message
};

// The candidate frequency heard: at least `minimum` loud and ten times (20 dB)
// as loud as every other candidate.
inline ToneHeard toneHeard(const float *samples, size_t count, double rate, const std::vector<double> &candidates,
                           double minimum = 0.02)
{
    ToneHeard heard;
    for (double hz : candidates)
        heard.amplitudes.push_back(toneAmplitude(samples, count, rate, hz));
    for (size_t i = 0; i < candidates.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%s%.0f Hz %.3f", i > 0 ? ", " : "", candidates[i], heard.amplitudes[i]);
        heard.text += line;
        bool standsOut = heard.amplitudes[i] >= minimum;
        for (size_t j = 0; j < candidates.size() && standsOut; ++j)
            standsOut = j == i || heard.amplitudes[i] >= 10.0 * heard.amplitudes[j];
        if (standsOut)
            heard.index = int(i);
    }
    return heard;
}

inline ToneHeard toneHeard(const std::vector<float> &samples, double rate, const std::vector<double> &candidates,
                           double minimum = 0.02)
{
    return toneHeard(samples.data(), samples.size(), rate, candidates, minimum);
}

} // namespace rig
