#pragma once

#include <random>
#include <vector>

using Signal = std::vector<float>;

// Uniform noise in [-1, 1), the same for the same seed.
inline Signal noise(size_t frames, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal s(frames);
    for (float &x : s)
        x = dist(gen);
    return s;
}
