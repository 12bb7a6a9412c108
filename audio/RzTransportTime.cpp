// The transport's musical time: conversions between seconds, beats and bars,
// the quantize grid, and the texts of a time (formatTime, parseTime).
#include "audio/RzTransport.h"

#include "foundation/RzUtilities.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Counted per quarter note, not per note of the denominator: barsBeatsTicks multiplies a remainder
// in quarter notes by it.
constexpr double kTicksPerBeat = 480.0;
// Bars form: the largest bar that parseTime reads.
constexpr qint64 kMaxParsedBar = 100000;
// A parsed number is held within this size before any arithmetic, so every
// text gives a defined result (the checks below then refuse it).
constexpr qint64 kParsedPartLimit = 1000000000;

// The time the texts and musical conversions count from: within
// +-kMaxTimeSeconds (a NaN stays a NaN and truncates to 0).
double boundedTime(double seconds)
{
    // A NaN must leave here: every comparison with it fails, so the std::max below would answer
    // with its first argument and turn the NaN into the lower limit, a huge time. Infinities do go
    // through the limits and become finite.
    if (!(seconds == seconds))
        return seconds;
    return std::min(RzTransport::kMaxTimeSeconds, std::max(-RzTransport::kMaxTimeSeconds, seconds));
}

// Keeps the sign change in parseTime defined: negating the smallest qint64 would overflow, while a
// value within the limit can be negated and have the base subtracted without harm.
qint64 boundedPart(qint64 n)
{
    return qBound(-kParsedPartLimit, n, kParsedPartLimit);
}

} // namespace

// Sixteenths in one note of the denominator, picked by its power of two: 2 gives 8, 4 gives 4, 8
// gives 2, 16 gives 1, and 32 or more gives 0.5. Other values fall to the power below, so 6 (log2
// about 2.58) counts as 4.
double RzTransport::gridForDenominator(double denominator)
{
    static const double kGrid[5] = {8.0, 4.0, 2.0, 1.0, 0.5};
    const double octaves = std::log2(denominator); // exact for powers of two
    // NaN and anything below 2 give the first entry.
    const double bounded = octaves >= 1.0 ? std::min(std::trunc(octaves), 5.0) : 1.0;
    return kGrid[int(bounded) - 1];
}

// ---------------------------------------------------------------------------
// Musical time

double RzTransport::beatsPerBar() const
{
    const double den = denominator();
    const double num = numerator();
    // The result is in quarter notes whatever the denominator: 6/8 gives 0.5 * 6 = 3.
    return den == 4.0 ? num : (4.0 / den) * num;
}

double RzTransport::noteLength() const
{
    return 4.0 * secondsPerBeat() / denominator();
}

// Counts bars from 0 and drops the fraction: at 120 beats per minute in 4/4, 5 s is 10 beats, 10 /
// 4 = 2.5, so bar 2. Nothing is bounded here; the callers in this file pass an absolute value that
// went through boundedTime.
qint64 RzTransport::barIndex(double seconds) const
{
    return truncToInt64(seconds * beatsPerSecond() / beatsPerBar());
}

double RzTransport::secondsToBeats(double seconds) const
{
    return seconds * beatsPerSecond();
}

double RzTransport::beatsToSeconds(double beats) const
{
    return beats * secondsPerBeat();
}

double RzTransport::secondsToTicks(double seconds) const
{
    return seconds / tickLength();
}

// Splits the size of the time; the sign is dropped, so a caller that needs it must keep it. At 120
// beats per minute in 4/4 with a grid of 4, 2.3 s is 4.6 beats: bar 1 with 0.6 left, note 0,
// sixteenth 2 (0.6 * 4 = 2.4), and 0.1 beat left gives tick 48. With oneBased this reads 2, 1, 3,
// 48.
RzTransport::BarsBeatsTicks RzTransport::barsBeatsTicks(double seconds, bool oneBased) const
{
    BarsBeatsTicks result;
    const double a = std::abs(boundedTime(seconds));
    const double beats = a * beatsPerSecond();
    const qint64 bar = barIndex(a);
    // barIndex divides while this line multiplies back, so rounding can leave a tiny negative rest
    // just at a bar line; it is held at 0 to keep the parts below from going negative.
    const double inBar = std::max(0.0, beats - beatsPerBar() * double(bar));
    const double noteBeats = 4.0 / denominator(); // quarter notes in one note of the denominator
    const double notes = inBar / noteBeats;
    const qint64 note = truncToInt64(notes);
    const double g = grid();
    const qint64 sixteenth = truncToInt64((notes - double(note)) * g);
    const double sixteenthStart = (double(note) + double(sixteenth) / g) * noteBeats;
    // Rounds to the nearest tick instead of cutting, with an exact half going down: 47.6 gives 48,
    // 47.5 gives 47.
    const qint64 tick = truncToInt64((inBar - sixteenthStart) * kTicksPerBeat + 0.4999999999);
    // Shifts bar, beat and sixteenth only; ticks count from 0 in both forms.
    const qint64 base = oneBased ? 1 : 0;
    result.bar = bar + base;
    result.beat = note + base;
    result.sixteenth = sixteenth + base;
    result.tick = tick;
    return result;
}

// Unlike barsBeatsTicks this keeps the sign, and each part carries it: -3661.5 s gives -1 h, -1
// min, -1 s and -500 ms. Every step takes the whole units off the rest before the next smaller
// unit is read.
RzTransport::HoursMinutesSeconds RzTransport::hoursMinutesSeconds(double seconds)
{
    HoursMinutesSeconds result;
    seconds = boundedTime(seconds);
    result.hours = truncToInt64(seconds * (1.0 / 3600.0));
    double rest = seconds - 3600.0 * double(result.hours);
    result.minutes = truncToInt64(rest * (1.0 / 60.0));
    rest -= 60.0 * double(result.minutes);
    result.seconds = truncToInt64(rest);
    result.milliseconds = truncToInt64((rest - double(result.seconds)) * 1000.0);
    return result;
}

QString RzTransport::formatBarsBeatsTicks(int width, const BarsBeatsTicks &value)
{
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value.bar, width, 10, zero)
        .arg(value.beat, 2, 10, zero)
        .arg(value.sixteenth)
        .arg(value.tick, 3, 10, zero);
}

QString RzTransport::formatHoursMinutesSeconds(int width, const HoursMinutesSeconds &value)
{
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(value.hours, width, 10, zero)
        .arg(value.minutes, 2, 10, zero)
        .arg(value.seconds)
        .arg(value.milliseconds, 3, 10, zero);
}

QString RzTransport::formatTime(double seconds, bool bars, bool shortForm, bool noPad) const
{
    const QChar zero(QLatin1Char('0'));
    const QChar blank(QLatin1Char(' '));
    // Taken from the unbounded argument, before the size is split; a NaN is not below 0 and so
    // takes the unsigned forms.
    const bool negative = seconds < 0.0;
    const double a = std::abs(boundedTime(seconds));
    if (!bars) {
        // Hundredths are cut, not rounded: 3725.678 s gives 1, 2, 5 and 67, shown as
        // "01:02:05:67".
        const qint64 h = truncToInt64(a * (1.0 / 3600.0));
        double rest = a - 3600.0 * double(h);
        const qint64 m = truncToInt64(rest * (1.0 / 60.0));
        rest -= 60.0 * double(m);
        const qint64 s = truncToInt64(rest);
        const qint64 cs = truncToInt64((rest - double(s)) * 100.0);
        if (!negative) {
            if (shortForm)
                return QStringLiteral("%1:%2:%3").arg(h, 2, 10, zero).arg(m, 2, 10, zero).arg(s, 2, 10, zero);
            return QStringLiteral("%1:%2:%3:%4")
                .arg(h, 2, 10, zero)
                .arg(m, 2, 10, zero)
                .arg(s, 2, 10, zero)
                .arg(cs, 2, 10, zero);
        }
        // The minus sign takes the place of the first hour digit, so "-1:02:05:67" is as wide as
        // "01:02:05:67".
        if (h <= 9) {
            if (shortForm)
                return QStringLiteral("-%1:%2:%3")
                    .arg(h, 1, 10, zero)
                    .arg(m, 2, 10, zero)
                    .arg(s, 2, 10, zero);
            return QStringLiteral("-%1:%2:%3:%4")
                .arg(h, 1, 10, zero)
                .arg(m, 2, 10, zero)
                .arg(s, 2, 10, zero)
                .arg(cs, 2, 10, zero);
        }
        // Ten hours or more leave no room beside the sign, so "!" stands for the hours: -36330 s
        // gives "-!:05:30:00".
        if (shortForm)
            return QStringLiteral("-!:%1:%2").arg(m, 2, 10, zero).arg(s, 2, 10, zero);
        return QStringLiteral("-!:%1:%2:%3").arg(m, 2, 10, zero).arg(s, 2, 10, zero).arg(cs, 2, 10, zero);
    }

    const int w = denominator() < 10.0 ? 1 : 2;
    const double beats = a * beatsPerSecond();
    const qint64 bar = barIndex(a);
    // The beat shown here counts quarter notes, where barsBeatsTicks counts notes of the
    // denominator. In 6/8, five eighths into a bar b is 2.5, which shows beat 3, sixteenth 3.
    double b = beats - beatsPerBar() * double(bar);
    if (b < 0.0)
        b = 0.0;
    const qint64 beat = truncToInt64(b) + 1;
    const qint64 sixteenth = truncToInt64((b - std::trunc(b)) * 4.0) + 1;
    const qint64 shownBar = bar + 1;
    // At 120 beats per minute in 4/4, 5 s gives "0003.3.1" in the long form; the short form pads
    // the bar with blanks to four places, or gives "3.3" with noPad. noPad has no effect on the
    // long form or on negative times.
    if (!negative) {
        if (!shortForm)
            return QStringLiteral("%1.%2.%3")
                .arg(shownBar, 4, 10, zero)
                .arg(beat, w, 10, blank)
                .arg(sixteenth, 1, 10, blank);
        if (noPad)
            return QStringLiteral("%1.%2").arg(shownBar).arg(beat, w, 10, blank);
        return QStringLiteral("%1.%2").arg(shownBar, 4, 10, blank).arg(beat, w, 10, blank);
    }
    // Three places for the bar instead of four, since the sign fills the fourth.
    if (!shortForm)
        return QStringLiteral("-%1.%2.%3")
            .arg(shownBar, 3, 10, zero)
            .arg(beat, w, 10, blank)
            .arg(sixteenth, 1, 10, blank);
    return QStringLiteral("-%1.%2").arg(shownBar, 3, 10, blank).arg(beat, w, 10, blank);
}

QString RzTransport::formatPosition(bool bars) const
{
    return formatTime(position(), bars, false, false);
}

double RzTransport::parseTime(const QString &text, bool bars, bool oneBased) const
{
    const QStringList parts = text.split(bars ? QLatin1Char('.') : QLatin1Char(':'), Qt::SkipEmptyParts);
    qint64 numbers[4] = {0, 0, 0, 0};
    const int wanted = bars ? 3 : 4;
    int count = 0;
    for (const QString &part : parts) {
        if (count >= wanted)
            break;
        // A part that is not a whole number is passed over without using up a slot, so in "1.x.3"
        // the 3 becomes the second number. Slots that get no number stay 0.
        bool ok = false;
        const qint64 n = part.toLongLong(&ok, 10);
        if (ok)
            numbers[count++] = boundedPart(n);
    }
    const bool negative = numbers[0] < 0;
    // The sign belongs to the whole time; the first number counts by its size.
    const qint64 first = negative ? -numbers[0] : numbers[0];
    double result = 0.0;
    if (!bars) {
        const qint64 h = first, m = numbers[1], s = numbers[2], hundredths = numbers[3];
        // A refused text returns 0.0, the same as a text for time zero, so a caller cannot tell
        // them apart from the result.
        if (h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || hundredths < 0 || hundredths > 99)
            return 0.0;
        result = double((h * 60 + m) * 60 + s) + double(hundredths) / 100.0;
    } else {
        // With oneBased all three numbers must be present and non-zero: a missing one is still 0,
        // becomes -1 here and makes the text refused.
        const qint64 base = oneBased ? 1 : 0;
        const qint64 bar = first - base;
        const qint64 beat = numbers[1] - base;
        const qint64 third = numbers[2] - base;
        const qint64 num = truncToInt64(numerator());
        const qint64 den = truncToInt64(denominator());
        // The test of num also protects the division below from a zero numerator.
        if (bar < 0 || bar > kMaxParsedBar || beat < 0 || double(beat) >= beatsPerBar() || third < 0 ||
            third >= den || num <= 0)
            return 0.0;
        // In 4/4 at 120 beats per minute, "3.3.1" with oneBased is bar 2, beat 2, third 0: 2 + 2 *
        // 4 = 10 beats, times 0.5 s gives 5 s, the time formatTime shows that way.
        result = (std::trunc(double(beat) + double(bar) * beatsPerBar()) + double(third) / double(num)) *
                 secondsPerBeat();
    }
    return negative ? -result : result;
}
