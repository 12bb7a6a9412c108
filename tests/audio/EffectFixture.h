#pragma once

#include "GraphFixture.h"
#include "TestSignals.h"
#include "audio/RzAudioValueContainer.h"
#include "foundation/QGuiValue.h"

#include <vector>

// Streams prepared tracks, one per channel, block by block; silence after
// their end.
class StreamSource : public RzAudioProcess
{
public:
    explicit StreamSource(std::vector<Signal> tracks) : tracks(std::move(tracks))
    {
        setBusType(RzAudioBuffer::busTypeForChannelCount(int64_t(this->tracks.size())));
    }

    std::vector<Signal> tracks;
    size_t position = 0;

    bool process() override // audio thread
    {
        if (!beginProcess())
            return hasSignal();
        const int64_t frames = std::min<int64_t>(bufferSize(), buffer()->frameCount());
        for (int64_t c = 0; c < channelCount() && size_t(c) < tracks.size(); ++c) {
            const Signal &s = tracks[size_t(c)];
            float *out = channel(c);
            for (int64_t f = 0; f < frames; ++f)
                out[f] = position + size_t(f) < s.size() ? s[position + size_t(f)] : 0.0f;
        }
        position += size_t(frames);
        return endProcess(true);
    }
};

// The graph fixture with a choice of rate and block size, and a helper that
// runs an effect over a whole signal.
class EffectFixture : public GraphFixture
{
protected:
    void reopen(double rate, int64_t frames)
    {
        driver->rate = rate;
        open({"In A", "In B"}, "Pair", {outputGroup(2, "Out", "Main", 0, {"L", "R"})}, 2, frames);
    }

    // Passes until the effect has given `frames` frames; the output per
    // channel. `signal` becomes false when any pass answered no signal.
    std::vector<Signal> run(RzAudioProcess &effect, size_t frames, bool *signal = nullptr)
    {
        std::vector<Signal> out(size_t(effect.channelCount()));
        bool all = true;
        while (!out.empty() && effect.bufferSize() > 0 && out[0].size() < frames) {
            system->nextCycle();
            all = effect.process() && all;
            const size_t n = std::min(size_t(effect.bufferSize()), frames - out[0].size());
            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert(out[c].end(), effect.channel(int64_t(c)), effect.channel(int64_t(c)) + n);
        }
        if (signal != nullptr)
            *signal = all;
        return out;
    }

    // Sets the effect's value of that name; fails the test when it has none.
    static void setValue(RzAudioValueContainer &effect, const QString &name, double v)
    {
        QGuiValue *value = effect.getValue(name);
        ASSERT_NE(value, nullptr) << name.toStdString();
        value->setValue(v);
    }
};
