#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>

// Reverberator: per side eight parallel comb filters with a one-pole low-pass
// in their feedback, followed by four all-pass filters in series. Delay lengths
// are fixed in samples whatever the rate; all memory lives inside the object.
//
// The block keeps its input at unity and the reverberated signal is added:
//   left  = inL + outL x wet1 + outR x wet2
//   right = inR + outR x wet1 + outL x wet2
// so a wet level of 0 passes the block unchanged. The dry level is kept as a
// parameter but adds no second copy of the input.
//
// The set... operations (which ignore a number that is not finite), update
// and mute run on the main thread; process runs
// on the audio thread and reads the derived parameters (relaxed atomics) once
// per block. mute must not run while the audio thread processes.
class RzReverbCore
{
public:
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;
    static constexpr int kStereoSpread = 23;
    static constexpr std::array<int, kCombs> kCombLengths{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr std::array<int, kAllPasses> kAllPassLengths{556, 441, 341, 225};

    // Wet 0, room size 0.5, dry 0, damping 0.5, width 1, memories cleared.
    RzReverbCore();

    RzReverbCore(const RzReverbCore &) = delete;
    RzReverbCore &operator=(const RzReverbCore &) = delete;

    // Room size 0.28 x v + 0.7 (the comb feedback), held within 0..0.98 so
    // that the combs always die away.
    void setRoomSize(float v);
    // Damping 0.4 x v, held within 0..0.4.
    void setDamp(float v);
    // Wet level 3 x v.
    void setWet(float v);
    // Dry level 2 x v.
    void setDry(float v);
    // Stereo width v.
    void setWidth(float v);
    // The mix number v of the WetDry parameter: wet 3 x v, dry 2 x (1 - v).
    void setWetDry(float v);
    void update();
    void mute();

    // Processes two channels in place; false when a channel is missing or the
    // frame count is negative.
    bool process(float *left, float *right, qint64 frames); // audio thread
    // One channel: the left filters on sample x gain, the sample kept at unity
    // and outL x wet added.
    bool processMono(float *samples, qint64 frames); // audio thread

    float roomSize() const { return m_roomSize; }
    float damp() const { return m_damp; }
    float wet() const { return m_wet; }
    float dry() const { return m_dry; }
    float width() const { return m_width; }
    float wet1() const { return m_wet1.load(std::memory_order_relaxed); }
    float wet2() const { return m_wet2.load(std::memory_order_relaxed); }
    float combFeedback() const { return m_roomSize1.load(std::memory_order_relaxed); }
    float combDamping() const { return m_damp1.load(std::memory_order_relaxed); }

    // A delay memory value below 2^-100 in magnitude (zero, every subnormal
    // number and the smallest normal ones, some 600 dB down) reads as 0.
    static float flushed(float v);

private:
    struct Comb
    {
        float *memory = nullptr;
        int size = 0;
        int position = 0;
        float filterStore = 0.0f;
        float step(float x, float feedback, float damp1, float damp2); // audio thread
    };
    struct AllPass
    {
        float *memory = nullptr;
        int size = 0;
        int position = 0;
        float step(float x); // audio thread
    };
    struct Side
    {
        std::array<Comb, kCombs> combs;
        std::array<AllPass, kAllPasses> allPasses;
        float run(float input, float feedback, float damp1, float damp2); // audio thread
    };

    // Main thread.
    float m_roomSize = 0.0f;
    float m_damp = 0.0f;
    float m_wet = 0.0f;
    float m_dry = 0.0f;
    float m_width = 0.0f;

    // Read by the audio thread.
    std::atomic<float> m_gain{0.015f};
    std::atomic<float> m_roomSize1{0.0f};
    std::atomic<float> m_damp1{0.0f};
    std::atomic<float> m_wet1{0.0f};
    std::atomic<float> m_wet2{0.0f};

    Side m_left;
    Side m_right;
    // Both sides' delay lines: the sums of the lengths above, the right side
    // longer by the spread for each filter.
    static constexpr int kMemorySize = 2 * 11024 + 2 * 1563 + kStereoSpread * (kCombs + kAllPasses);
    std::array<float, kMemorySize> m_memory{};
};
