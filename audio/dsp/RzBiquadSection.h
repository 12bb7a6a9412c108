#pragma once

#include <cmath>

// Normalised coefficients of a second-order section: b0, b1, b2, a1, a2, each
// divided by a0. The default set passes the signal unchanged.
struct RzBiquadCoefficients
{
    double c0 = 1.0;
    double c1 = 0.0;
    double c2 = 0.0;
    double c3 = 0.0;
    double c4 = 0.0;
};

// One running second-order section: its coefficients and its history. step()
// is the whole filter arithmetic, inline so that a loop over several sections
// (a band cascade) can keep them all in registers.
struct RzBiquadSection
{
    // A dying tail is cut some 600 dB down instead of running on through
    // subnormal numbers, which are slow on most processors.
    static constexpr double kTailFloor = 1e-30;

    RzBiquadCoefficients c;
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;

    void clear() { x1 = x2 = y1 = y2 = 0.0; }

    // A non-finite output clears the history and comes out as 0.
    double step(double x) // audio thread
    {
        const double y = c.c0 * x + c.c1 * x1 + c.c2 * x2 - c.c3 * y1 - c.c4 * y2;
        if (!std::isfinite(y)) {
            clear();
            return 0.0;
        }
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = std::fabs(y) < kTailFloor ? 0.0 : y;
        return y;
    }
};
