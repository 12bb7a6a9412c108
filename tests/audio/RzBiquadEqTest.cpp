/*
 * Checks RzBiquadEq in two ways: by evaluating the frequency response of its coefficients and by
 * running samples through it. The helpers compute the expected figures on their own, and
 * sineAmplitude ties both ways together by measuring a filtered sine. Setters do not touch the
 * running filter; beginBlock hands new coefficients over, so the sample tests call it before
 * process. The later tests cover kept and cleared history, unusable settings, non-finite samples
 * and the end of the tail.
 */
#include "audio/dsp/RzBiquadEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

// |H(e^jw)| of a coefficient set at a frequency in Hz.
double magnitude(const RzBiquadCoefficients &c, double hz, double rate = kRate)
{
    // One sample of delay on the unit circle: z1 is 1 at 0 Hz and -1 at half the rate, which makes
    // both ends easy to check.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.c0 + c.c1 * z1 + c.c2 * z2) / (1.0 + c.c3 * z1 + c.c4 * z2));
}

double fromDb(double db)
{
    // Amplitude ratio, not power: 18 dB gives about 7.94.
    return std::pow(10.0, db / 20.0);
}

// Quality factor that a bandwidth in octaves stands for at f0.
double qualityOf(double octaves, double hz, double rate = kRate)
{
    const double w0 = 2.0 * kPi * hz / rate;
    // The factor w0 / sin(w0) corrects for the warping of the frequency axis towards Nyquist. One
    // octave at 2000 Hz gives about 1.40.
    return 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / std::sin(w0)));
}

RzBiquadCoefficients coefficientsOf(qint64 type, double gain, double hz, double bandwidthValue)
{
    // The sample rate keeps its default, which must equal kRate for the comparisons to hold. The
    // bandwidth passed in is half the width in octaves.
    RzBiquadEq eq;
    eq.setType(type);
    eq.setGain(gain);
    eq.setFrequency(hz);
    eq.setBandwidth(bandwidthValue);
    return eq.coefficients();
}

// Amplitude of the steady output of a filter fed with a unit sine at hz:
// the first half second settles, the second half is projected on sin and cos.
double sineAmplitude(RzBiquadEq &eq, double hz)
{
    // One second of samples. The measured half must hold whole cycles, or the projections would
    // leak into each other: 1500 Hz gives 750 cycles, and an odd number of Hz would leave half a
    // cycle over.
    const int n = int(kRate);
    double s = 0.0, c = 0.0;
    eq.beginBlock();
    for (int i = 0; i < n; ++i) {
        const double phase = 2.0 * kPi * hz * i / kRate;
        const double y = eq.process(std::sin(phase));
        if (i >= n / 2) {
            s += y * std::sin(phase);
            c += y * std::cos(phase);
        }
    }
    // Over N samples, an output of amplitude A gives sums whose hypotenuse is A * N / 2, whatever
    // the phase shift.
    return 2.0 * std::hypot(s, c) / (n - n / 2);
}

bool samePass(const RzBiquadCoefficients &c)
{
    // Exact comparison, because the pass-through set is assigned rather than computed.
    return c.c0 == 1.0 && c.c1 == 0.0 && c.c2 == 0.0 && c.c3 == 0.0 && c.c4 == 0.0;
}

} // namespace

TEST(RzBiquadEq, PeakingGainAtCentreAndUnityFarAway)
{
    const struct
    {
        double gain;
        double db;
    } cases[] = {{0.0, -18.0}, {0.25, -9.0}, {0.5, 0.0}, {0.9, 14.4}, {1.0, 18.0}, {1.5, 18.0}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.gain);
        // The gain number maps linearly to decibels, 36 * (gain - 0.5), and is limited at the top:
        // 0.9 gives 14.4, while 1.5 gives the same 18 as 1.0.
        EXPECT_NEAR(RzBiquadEq::gainDecibels(t.gain), t.db, 1e-12);
        const RzBiquadCoefficients c = coefficientsOf(RzBiquadEq::Peaking, t.gain, 1000.0, 0.5);
        EXPECT_NEAR(magnitude(c, 1000.0), fromDb(t.db), 1e-9);
        EXPECT_NEAR(magnitude(c, 0.0), 1.0, 1e-9);
        EXPECT_NEAR(magnitude(c, kRate / 2), 1.0, 1e-9);
    }
}

TEST(RzBiquadEq, ShelvesReachTheirGainAtOneEndAndUnityAtTheOther)
{
    for (double gain : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(gain);
        const double a2 = fromDb(RzBiquadEq::gainDecibels(gain)); // A squared
        const RzBiquadCoefficients low = coefficientsOf(RzBiquadEq::LowShelf, gain, 1000.0, 0.5);
        EXPECT_NEAR(magnitude(low, 0.0), a2, 1e-9);
        EXPECT_NEAR(magnitude(low, kRate / 2), 1.0, 1e-9);
        // At the corner frequency a shelf has reached half its decibels, which is the square root
        // of the ratio: 7.2 dB for a gain of 0.9.
        EXPECT_NEAR(magnitude(low, 1000.0), std::sqrt(a2), 1e-9);
        const RzBiquadCoefficients high = coefficientsOf(RzBiquadEq::HighShelf, gain, 1000.0, 0.5);
        EXPECT_NEAR(magnitude(high, 0.0), 1.0, 1e-9);
        EXPECT_NEAR(magnitude(high, kRate / 2), a2, 1e-9);
        EXPECT_NEAR(magnitude(high, 1000.0), std::sqrt(a2), 1e-9);
    }
}

TEST(RzBiquadEq, PassesAndStopsAtDcCentreAndNyquist)
{
    // One octave matches the 0.5 passed to coefficientsOf below. Low-pass and high-pass have
    // exactly this quality factor as their magnitude at the corner.
    const double q = qualityOf(1.0, 2000.0);
    const struct
    {
        qint64 type;
        double dc, centre, nyquist;
    } cases[] = {
        {RzBiquadEq::LowPass, 1.0, q, 0.0},
        {RzBiquadEq::HighPass, 0.0, q, 1.0},
        {RzBiquadEq::BandPass, 0.0, 1.0, 0.0},
        {RzBiquadEq::Notch, 1.0, 0.0, 1.0},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.type);
        // The gain acts on the peaking and shelf types only.
        const RzBiquadCoefficients c = coefficientsOf(t.type, 0.9, 2000.0, 0.5);
        EXPECT_NEAR(magnitude(c, 0.0), t.dc, 1e-9);
        EXPECT_NEAR(magnitude(c, 2000.0), t.centre, 1e-9);
        EXPECT_NEAR(magnitude(c, kRate / 2), t.nyquist, 1e-9);
    }
}

TEST(RzBiquadEq, BandwidthIsTwiceTheNumberInOctaves)
{
    // Half-power points of the band-pass around 1 kHz, found by bisection.
    for (double value : {0.25, 0.4, 0.5, 1.0}) {
        SCOPED_TRACE(value);
        const RzBiquadCoefficients c = coefficientsOf(RzBiquadEq::BandPass, 0.5, 1000.0, value);
        // Halves the interval until it closes on the half-power point. Below the centre the
        // response rises, so a value that is too small moves lo up; above the centre it falls, so
        // the same finding moves hi down.
        auto edge = [&](double lo, double hi, bool rising) {
            for (int i = 0; i < 100; ++i) {
                const double mid = 0.5 * (lo + hi);
                ((magnitude(c, mid) < std::sqrt(0.5)) == rising ? lo : hi) = mid;
            }
            return lo;
        };
        const double octaves = std::log2(edge(1000.0, 20000.0, false) / edge(1.0, 1000.0, true));
        // A number of 0.25 must measure about half an octave, and 1.0 about two.
        EXPECT_NEAR(octaves, 2.0 * value, 0.01);
    }
}

TEST(RzBiquadEq, SineComesOutAtTheResponseMagnitude)
{
    const struct
    {
        qint64 type;
        double gain, hz;
    } cases[] = {
        {RzBiquadEq::Peaking, 0.9, 1000.0},  {RzBiquadEq::Peaking, 0.2, 1500.0},
        {RzBiquadEq::LowPass, 0.5, 3000.0},  {RzBiquadEq::HighPass, 0.5, 500.0},
        {RzBiquadEq::BandPass, 0.5, 1500.0}, {RzBiquadEq::Notch, 0.5, 1200.0},
        {RzBiquadEq::LowShelf, 0.8, 200.0},  {RzBiquadEq::HighShelf, 0.3, 6000.0},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.type);
        RzBiquadEq eq;
        eq.setType(t.type);
        eq.setGain(t.gain);
        eq.setFrequency(1000.0);
        // sineAmplitude calls beginBlock itself, so the settings made above are in force.
        EXPECT_NEAR(sineAmplitude(eq, t.hz), magnitude(eq.coefficients(), t.hz), 1e-6);
    }
}

TEST(RzBiquadEq, UnityPeakingPassesSamplesBitExact)
{
    RzBiquadEq eq;
    eq.setFrequency(1234.0);
    eq.setBandwidth(0.7);
    // The gain is left at its default, which must mean 0 dB here.
    eq.beginBlock();
    for (int i = 0; i < 10000; ++i) {
        const float x = float(std::sin(0.01 * i) + 0.3 * std::sin(0.37 * i));
        // Compared after rounding to float, so tiny differences in double precision do not count.
        ASSERT_EQ(float(eq.process(x)), x) << i;
    }
}

TEST(RzBiquadEq, ChangesArriveAtBlockStartAndOnlyEffectiveOnesClearHistory)
{
    // The sample index sets the phase, so successive calls with adjoining ranges continue one
    // unbroken sine.
    auto feed = [](RzBiquadEq &eq, int from, int count) {
        std::vector<double> out;
        for (int i = from; i < from + count; ++i)
            out.push_back(eq.process(std::sin(0.05 * i)));
        return out;
    };
    RzBiquadEq eq, twin;
    eq.setGain(0.9);
    twin.setGain(0.9);
    eq.beginBlock();
    twin.beginBlock();
    feed(eq, 0, 100);
    feed(twin, 0, 100);

    // Same numbers again: nothing is handed over, the history stays.
    eq.setBandwidth(0.25);
    eq.setGain(0.9);
    eq.setType(RzBiquadEq::Peaking);
    eq.beginBlock();
    // The twin gets neither setters nor a new block here; equal output proves that the filter kept
    // its history.
    EXPECT_EQ(feed(eq, 100, 50), feed(twin, 100, 50));

    // A new number is not used before the next block, then starts from silence.
    eq.setBandwidth(0.4);
    // The getter reports octaves, 2 * 0.4, and shows the new setting at once although the samples
    // still use the old one.
    EXPECT_EQ(eq.bandwidth(), 0.8);
    EXPECT_EQ(feed(eq, 150, 10), feed(twin, 150, 10));
    RzBiquadEq fresh;
    fresh.setGain(0.9);
    fresh.setBandwidth(0.4);
    fresh.beginBlock();
    eq.beginBlock();
    // A filter that never ran matches from sample 160 on, so the old history is gone.
    EXPECT_EQ(feed(eq, 160, 50), feed(fresh, 160, 50));
}

TEST(RzBiquadEq, UnusableFrequenciesAreHeldInsideTheBand)
{
    // The upper limit is 0.49 of the rate, 23520 Hz here, just short of Nyquist.
    const double held = 0.49 * kRate;
    const struct
    {
        double hz;
        bool heldHigh;
    } cases[] = {{kRate / 2, true}, {30000.0, true}, {std::numeric_limits<double>::infinity(), true},
                 {0.0, false},      {-5.0, false},   {std::numeric_limits<double>::quiet_NaN(), false}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.hz);
        // Relies on the types being numbered without gaps from LowPass to HighShelf.
        for (qint64 type = RzBiquadEq::LowPass; type <= RzBiquadEq::HighShelf; ++type) {
            const RzBiquadCoefficients c = coefficientsOf(type, 0.9, t.hz, 0.5);
            // A held frequency must still give a working filter, not the pass-through used for
            // unusable settings.
            EXPECT_FALSE(samePass(c)) << type;
            const double f = RzBiquadEq::heldFrequency(t.hz, kRate);
            EXPECT_GT(f, 0.0);
            EXPECT_LT(f, held + 1e-9);
            if (t.heldHigh) {
                // Too low and NaN frequencies need just a positive result; their exact limit is
                // left open.
                EXPECT_EQ(f, held);
            }
        }
    }
}

TEST(RzBiquadEq, NoUsableFilterPassesTheSignal)
{
    // Types on either side of the valid range, a zero and a NaN rate, and an infinite bandwidth.
    const struct
    {
        qint64 type;
        double rate;
        double bandwidth;
    } cases[] = {{-1, kRate, 0.5},
                 {7, kRate, 0.5},
                 {RzBiquadEq::Peaking, 0.0, 0.5},
                 {RzBiquadEq::LowPass, std::numeric_limits<double>::quiet_NaN(), 0.5},
                 {RzBiquadEq::BandPass, kRate, std::numeric_limits<double>::infinity()}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.type);
        RzBiquadEq eq;
        eq.setGain(0.9);
        eq.setType(t.type);
        eq.setSampleRate(t.rate);
        eq.setBandwidth(t.bandwidth);
        EXPECT_TRUE(samePass(eq.coefficients()));
        eq.beginBlock();
        for (double x : {0.5, -0.25, 1.0})
            EXPECT_EQ(eq.process(x), x);
    }
}

TEST(RzBiquadEq, NonFiniteOutputResetsTheHistory)
{
    RzBiquadEq eq, fresh;
    for (RzBiquadEq *f : {&eq, &fresh}) {
        f->setGain(0.95);
        f->setType(RzBiquadEq::LowShelf);
        f->beginBlock();
    }
    for (int i = 0; i < 50; ++i)
        eq.process(std::cos(0.1 * i));
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // A bad sample comes out as 0 and clears the history. Kept, a NaN would feed back into
        // every later output.
        EXPECT_EQ(eq.process(bad), 0.0);
        for (int i = 0; i < 50; ++i) {
            const double x = std::sin(0.2 * i);
            ASSERT_EQ(eq.process(x), fresh.process(x));
        }
        // Changing the gain and changing it back ends on the same numbers but still counts as a
        // change, so beginBlock clears the history. The reference then starts from silence again
        // for the next bad value.
        fresh.setGain(0.2);
        fresh.setGain(0.95);
        fresh.beginBlock();
    }
}

TEST(RzBiquadEq, DyingTailEndsAtExactZero)
{
    // After a fifth of a second of silence the tail would still ring at about
    // 1e-43, deep in the slow range of numbers; it is cut to 0 before.
    RzBiquadEq eq;
    eq.setGain(0.9);
    eq.beginBlock();
    for (int i = 0; i < 480; ++i)
        eq.process(std::sin(0.3 * i));
    // Starts away from 0, so the check cannot pass without the loop.
    double last = 1.0;
    for (int i = 0; i < 9600; ++i)
        last = eq.process(0.0);
    // Exact zero is required, as a tiny remainder would keep the slow arithmetic going.
    EXPECT_EQ(last, 0.0);
}
