#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <array>

// The small decisions of the performer's audio process that need no process:
// how the studio's numbers and the stored settings are taken, the upstream
// rate tables and their texts, the default inputs, the camera request, the
// buffer meter and which warnings are shown. Pure functions, any thread.
class BivaneArtRules
{
public:
    // The upstream rates the performer offers, in kbit/s; their indexes travel
    // in the option lists and in the studio's answers.
    static constexpr std::array<qint64, 5> AudioUpstreamRates{{128, 192, 256, 320, 384}};
    static constexpr std::array<qint64, 8> VideoUpstreamRates{{64, 96, 128, 192, 256, 384, 512, 768}};
    // The rate a stored rate that is missing or unusable stands for.
    static constexpr qint64 DefaultUpstreamRate = 128;

    // The index that a studio record asks for in a menu value's list: the
    // number truncated toward zero; -1 (no request) for a number that is not
    // finite, lies outside the signed 64-bit range, or truncates below 0.
    static qint64 requestIndex(double number);

    // The number a studio record sets on an ordinary value: false (drop the
    // record) when it is not finite, else the number limited to 0..1.
    static bool studioNumber(double received, double *applied);

    // A stored value's number (read with its default text when the key is
    // missing): a text that is no number, or a number that is not finite,
    // gives fallback; any other is limited to 0..1.
    static double storedNumber(const QVariant &stored, double fallback);

    // A stored upstream rate in kbit/s: a whole number within the limits the
    // encoder publishes (minKbits to maxKbits), as stored, whether the rate
    // menus offer it or not and whatever the device runs at this start;
    // anything else (missing, no whole number, 0 or below, outside the
    // limits) gives 128.
    static qint64 storedRate(const QVariant &stored, qint64 minKbits, qint64 maxKbits);

    // The caption of a rate in the menus and option lists ("128 kBit/sec",
    // "%1 MBit/sec" from 1000 kbit/s on) and in the display ("kBit/s",
    // "MBit/s"); megabits are whole (1500 gives 1).
    static QString rateCaption(qint64 kbits);
    static QString rateDisplay(qint64 kbits);
    // The captions of one table, in table order.
    static QStringList rateCaptions(bool audio);
    // The index of the first table entry equal to the rate, or 0.
    static qint64 rateIndex(bool audio, qint64 kbits);

    // The channel modes' names in the menus and option lists, in the order
    // of their numbers: "Stereo", "Mono", "Dual Mono".
    static QStringList channelModeNames();

    // The index of the first item equal to the text, or 0.
    static qint64 entryIndex(const QStringList &items, const QString &text);

    // The microphone input chosen when none is stored: the second input when
    // the Instrument switch is on and there are two or more, else the first;
    // empty without inputs. The instrument always takes the first.
    static QString defaultMicInput(const QStringList &inputs, double instrument);
    static QString defaultInstrumentInput(const QStringList &inputs);

    // The camera request from the stored camera name: its position in the
    // names (exact comparison), -1 when it is not there; for an empty name 1
    // (the first capture device) when the list holds "<no video>" and at
    // least one camera, else -1.
    static qint64 cameraRequest(const QString &stored, const QStringList &names);

    // How far the studio's audio is buffered ahead of playback, full scale
    // half a second: 0 unless the buffer's position is above 0, the
    // transport plays and a connection stands; then (bufferPosition -
    // transportPosition) / (0.5 x sampleRate) limited to 0..1.
    static double bufferAheadLevel(double bufferPosition, bool playing, bool connected, qint64 transportPosition,
                                   double sampleRate);

    // The most boxes one pass shows: with more texts queued only the newest
    // is shown.
    static constexpr int MaxWarningBoxes = 10;
    static QStringList warningsToShow(const QStringList &queued);
};
