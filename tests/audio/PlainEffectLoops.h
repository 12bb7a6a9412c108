/*
 * Holds a stereo compressor, a bank of biquad filters and a reverb of comb and all-pass lines,
 * each as a struct that copies its settings from a configured effect when constructed. Later
 * changes to that effect are not picked up. process() overwrites the samples in place and carries
 * its envelope, filter history or delay lines into the next block, so blocks must arrive in order.
 * Outputs are compared for equality, so the order of operations and the mix of float and double
 * must stay as they are.
 */
#pragma once

// The performer's effects written as plain loops over one block: the same
// arithmetic in the same order as the effect classes, with the coefficients
// taken from a configured effect, so outputs are identical. They are the
// baselines the effect benchmarks are measured against (bench/) and are
// checked against the effects once (tests/audio/PlainEffectLoopsTest.cpp).
#include "audio/dsp/RzBiquadEq.h"
#include "audio/dsp/RzCompressorCore.h"
#include "audio/dsp/RzEqBank.h"
#include "audio/dsp/RzReverbCore.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

struct PlainCompressor
{
    double threshold, slope, outGain, attack, release, envelope = 1e-25;

    explicit PlainCompressor(const RzCompressorCore &c)
        : threshold(c.threshold()), slope(c.slope()), outGain(c.outGain()), attack(c.attack().coefficient()),
          release(c.release().coefficient())
    {
    }

    void process(float *left, float *right, int frames)
    {
        double env = envelope;
        for (int i = 0; i < frames; ++i) {
            const float l = left[i], r = right[i];
            // One key for both channels, the louder of the two, gives them the same gain and so
            // keeps the stereo balance.
            const double key = std::max(std::fabs(l), std::fabs(r));
            // A key of 0.5 gives about -6.02 dB. On silence the added 1e-25 keeps the logarithm
            // finite, at about -500 dB.
            const double keyDb = std::log(std::fabs(key) + 1e-25) * 8.685889638065037;
            double over = keyDb - threshold;
            over = over < 0.0 ? 1e-25 : over + 1e-25;
            // The coefficient is the share of the old distance that remains: with 0.9, an envelope
            // at 0 and 10 dB over, the envelope moves to 1. Attack applies while the level is
            // above the envelope, release otherwise.
            env = over + (over > env ? attack : release) * (env - over);
            // The envelope feeds the next sample, so a value that is not finite would otherwise
            // stay for good.
            if (!std::isfinite(env))
                env = 1e-25;
            // With slope 0.5 and an envelope 10 dB over the threshold the exponent is about -0.576
            // and the gain about 0.56, which is 5 dB down. A slope of 1 leaves the gain at 1.
            const double g = std::exp((slope - 1.0) * (env - 1e-25) * 0.11512925464970228);
            left[i] = float(outGain * (double(l) * g));
            right[i] = float(outGain * (double(r) * g));
        }
        envelope = env;
    }
};

struct PlainEq
{
    struct Band
    {
        double c0, c1, c2, c3, c4;
    };
    std::vector<Band> bands; // in the order the samples pass them
    std::vector<std::array<double, 4>> history; // per band and channel: x1 x2 y1 y2
    int channels;

    PlainEq(const RzEqBank &bank) : channels(int(bank.channelCount()))
    {
        for (qint64 b = bank.bandCount() - 1; b >= 0; --b) {
            // The cast is unchecked: the bank's factory must have created RzBiquadEq filters. One
            // set of coefficients per band serves all channels.
            const RzBiquadCoefficients c = static_cast<const RzBiquadEq *>(bank.filter(b, 0))->coefficients();
            bands.push_back({c.c0, c.c1, c.c2, c.c3, c.c4});
        }
        history.assign(bands.size() * size_t(channels), {0.0, 0.0, 0.0, 0.0});
    }

    void process(float *const *block, int frames)
    {
        for (int ch = 0; ch < channels; ++ch) {
            float *samples = block[ch];
            for (int i = 0; i < frames; ++i) {
                double s = samples[i];
                for (size_t b = 0; b < bands.size(); ++b) {
                    const Band &c = bands[b];
                    // With two channels, band 1 of channel 1 uses entry 1 * 2 + 1 = 3.
                    std::array<double, 4> &h = history[b * size_t(channels) + size_t(ch)];
                    const double y = c.c0 * s + c.c1 * h[0] + c.c2 * h[1] - c.c3 * h[2] - c.c4 * h[3];
                    if (!std::isfinite(y)) {
                        // Clears only this band and channel, and sends 0 on to the next band; the
                        // continue keeps the bad value out of the history.
                        h = {0.0, 0.0, 0.0, 0.0};
                        s = 0.0;
                        continue;
                    }
                    // The older entries are overwritten first; the other way round x1 and x2 would
                    // end up equal.
                    h[1] = h[0];
                    h[0] = s;
                    h[3] = h[2];
                    // Only the stored value is zeroed, so a fading tail ends in exact silence
                    // instead of shrinking into subnormal numbers; the next band still gets y
                    // itself.
                    h[2] = std::fabs(y) < 1e-30 ? 0.0 : y;
                    s = y;
                }
                samples[i] = float(s);
            }
        }
    }
};

struct PlainReverb
{
    float gain = 0.015f, feedback, damp1, damp2, wet1, wet2;
    std::vector<float> memory;
    // All delay lines lie end to end in memory; start, size and position pick out each one, with
    // the position counted from the line's own start.
    int combStart[2][8], combSize[2][8], combPos[2][8] = {};
    float combStore[2][8] = {};
    int allStart[2][4], allSize[2][4], allPos[2][4] = {};

    explicit PlainReverb(const RzReverbCore &core)
        : feedback(core.combFeedback()), damp1(core.combDamping()), damp2(1.0f - core.combDamping()),
          wet1(core.wet1()), wet2(core.wet2())
    {
        int next = 0;
        for (int side = 0; side < 2; ++side) {
            // Each line on side 1 is longer by the spread, so the two sides differ although they
            // are fed the same input.
            const int spread = side == 0 ? 0 : RzReverbCore::kStereoSpread;
            for (int i = 0; i < 8; ++i) {
                combStart[side][i] = next;
                combSize[side][i] = RzReverbCore::kCombLengths[size_t(i)] + spread;
                next += combSize[side][i];
            }
            for (int i = 0; i < 4; ++i) {
                allStart[side][i] = next;
                allSize[side][i] = RzReverbCore::kAllPassLengths[size_t(i)] + spread;
                next += allSize[side][i];
            }
        }
        memory.assign(size_t(next), 0.0f);
    }

    static float flushed(float v)
    {
        // Compares the bits without the sign: magnitudes below 2^-100 become 0, while infinities
        // and NaN pass through unchanged.
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & 0x7fffffffu) < ((127u - 100u) << 23) ? 0.0f : v;
    }

    float side(int s, float input)
    {
        float *mem = memory.data();
        float out = 0.0f;
        for (int i = 0; i < 8; ++i) {
            float *line = mem + combStart[s][i];
            int &p = combPos[s][i];
            // Read before the write below, so this is the value stored one full line length ago.
            const float o = flushed(line[p]);
            combStore[s][i] = flushed(o * damp2 + combStore[s][i] * damp1);
            line[p] = input + combStore[s][i] * feedback;
            if (++p >= combSize[s][i])
                p = 0;
            out += o;
        }
        for (int i = 0; i < 4; ++i) {
            float *line = mem + allStart[s][i];
            int &p = allPos[s][i];
            const float b = flushed(line[p]);
            // Stores the input plus half the delayed value, then passes on the delayed value minus
            // the input; out must still be the input at this point.
            line[p] = out + b * 0.5f;
            if (++p >= allSize[s][i])
                p = 0;
            out = b - out;
        }
        return out;
    }

    void process(float *left, float *right, int frames)
    {
        for (int i = 0; i < frames; ++i) {
            const float inL = left[i], inR = right[i];
            float input = (inL + inR) * gain;
            // Keeps bad values out of the feedback lines, where they would circulate. The dry
            // samples inL and inR are still added to the output as they came.
            if (!std::isfinite(input))
                input = 0.0f;
            const float outL = side(0, input);
            const float outR = side(1, input);
            left[i] = inL + outL * wet1 + outR * wet2;
            right[i] = inR + outR * wet1 + outL * wet2;
        }
    }
};
