/*
 * Maps doubtful input, such as a studio's number, a stored setting or a device list, to a usable
 * value or a fixed fallback. Each function works from its arguments and the header's constants
 * alone, apart from the translators that the caption functions consult, so the calls need no
 * order. Input that cannot be used is answered by a default, by -1 or by false, and the caller has
 * to know which of these applies.
 */
#include "app/BivaneArtRules.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

// Translated in the audio process's context: the texts are its own.
QString processText(const char *text)
{
    // The lookup key is the text itself: a source text changed here shows untranslated until the
    // translation file holds the same text.
    return QCoreApplication::translate("BivaneArtAudioProcess", text);
}

} // namespace

qint64 BivaneArtRules::requestIndex(double number)
{
    // 2^63: every double below it and at or above -2^63 fits.
    constexpr double limit = 9223372036854775808.0;
    // The range is tested before the cast, since converting a double that does not fit a qint64 is
    // undefined in C++.
    if (!std::isfinite(number) || number >= limit || number < -limit)
        return -1;
    const qint64 index = qint64(number);
    // 2.9 gives 2, -0.5 gives 0 and so still asks for the first entry, -1.5 gives -1. The length
    // of the list is not known here.
    return index < 0 ? -1 : index;
}

bool BivaneArtRules::studioNumber(double received, double *applied)
{
    // On false, *applied keeps whatever it held.
    if (!std::isfinite(received))
        return false;
    *applied = qBound(0.0, received, 1.0);
    return true;
}

double BivaneArtRules::storedNumber(const QVariant &stored, double fallback)
{
    bool ok = false;
    const double number = stored.toDouble(&ok);
    // The text "nan" or "inf" converts with ok set, hence the second test. The fallback is
    // returned as given, not limited.
    if (!ok || !std::isfinite(number))
        return fallback;
    return qBound(0.0, number, 1.0);
}

qint64 BivaneArtRules::storedRate(const QVariant &stored, qint64 minKbits, qint64 maxKbits)
{
    bool ok = false;
    const qint64 rate = stored.toLongLong(&ok);
    // The text "128.5" fails the conversion and gives the default, which is itself not held
    // against the limits.
    if (!ok || rate <= 0 || rate < minKbits || rate > maxKbits)
        return DefaultUpstreamRate;
    return rate;
}

QString BivaneArtRules::rateCaption(qint64 kbits)
{
    if (kbits > 999)
        return processText("%1 MBit/sec").arg(kbits / 1000);
    return processText("%1 kBit/sec").arg(kbits);
}

QString BivaneArtRules::rateDisplay(qint64 kbits)
{
    if (kbits < 1000)
        return processText("%1 kBit/s").arg(kbits);
    return processText("%1 MBit/s").arg(kbits / 1000);
}

QStringList BivaneArtRules::channelModeNames()
{
    return {processText("Stereo"), processText("Mono"), processText("Dual Mono")};
}

QStringList BivaneArtRules::rateCaptions(bool audio)
{
    QStringList captions;
    if (audio) {
        for (qint64 rate : AudioUpstreamRates)
            captions << rateCaption(rate);
    } else {
        for (qint64 rate : VideoUpstreamRates)
            captions << rateCaption(rate);
    }
    return captions;
}

qint64 BivaneArtRules::rateIndex(bool audio, qint64 kbits)
{
    // The tables differ in length and so in type; a pointer and a count let one loop serve both.
    // 256 gives 2 for audio and 4 for video.
    const qint64 *rates = audio ? AudioUpstreamRates.data() : VideoUpstreamRates.data();
    const size_t count = audio ? AudioUpstreamRates.size() : VideoUpstreamRates.size();
    for (size_t i = 0; i < count; ++i) {
        if (rates[i] == kbits)
            return qint64(i);
    }
    return 0;
}

qint64 BivaneArtRules::entryIndex(const QStringList &items, const QString &text)
{
    // An empty list gives 0 too, so the result does not prove that the entry exists.
    const int index = items.indexOf(text);
    return index < 0 ? 0 : index;
}

QString BivaneArtRules::defaultMicInput(const QStringList &inputs, double instrument)
{
    if (inputs.isEmpty())
        return QString();
    return instrument != 0.0 && inputs.size() >= 2 ? inputs.at(1) : inputs.at(0);
}

QString BivaneArtRules::defaultInstrumentInput(const QStringList &inputs)
{
    return inputs.isEmpty() ? QString() : inputs.at(0);
}

qint64 BivaneArtRules::cameraRequest(const QString &stored, const QStringList &names)
{
    if (!stored.isEmpty())
        return names.indexOf(stored);
    // Index 1 is a camera only because the placeholder holds index 0, so both the size and the
    // first name are tested.
    if (names.size() >= 2 && names.at(0) == QLatin1String("<no video>"))
        return 1;
    return -1;
}

double BivaneArtRules::bufferAheadLevel(double bufferPosition, bool playing, bool connected,
                                        qint64 transportPosition, double sampleRate)
{
    // Written as a negated comparison so that a position that is not a number also ends here.
    if (!(bufferPosition > 0.0) || !playing || !connected)
        return 0.0;
    const double ahead = bufferPosition - double(transportPosition);
    const double fullScale = 0.5 * sampleRate;
    if (!(ahead > 0.0))
        return 0.0;
    // A sample rate of 0 or below reads as full and never reaches the division. At 48000 Hz full
    // scale is 24000, so 6000 ahead gives 0.25.
    if (!(fullScale > 0.0) || ahead > fullScale)
        return 1.0;
    return ahead / fullScale;
}

QStringList BivaneArtRules::warningsToShow(const QStringList &queued)
{
    if (queued.size() <= MaxWarningBoxes)
        return queued;
    // Ten queued texts are returned whole, eleven shrink to the last one. last() needs a non-empty
    // list, which the return above ensures.
    return QStringList{queued.last()};
}
