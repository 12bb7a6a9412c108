// Feeds text to the transport's time parser and numbers to its formatter,
// under any time signature and tempo the input asks for.
#include "audio/RzTransport.h"

#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
double readDouble(const uint8_t *&data, size_t &size)
{
    double v = 0.0;
    if (size >= sizeof v) {
        std::memcpy(&v, data, sizeof v);
        data += sizeof v;
        size -= sizeof v;
    }
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "TransportTimeFuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static RzTransport *transport = new RzTransport(nullptr);

    // Layout: flags byte, numerator, denominator, tempo, seconds, then the text.
    const uint8_t flags = size > 0 ? data[0] : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    const double numerator = readDouble(data, size);
    const double denominator = readDouble(data, size);
    const double tempo = readDouble(data, size);
    const double seconds = readDouble(data, size);
    transport->setTempo(tempo);
    transport->setTimeSignature(numerator, denominator);

    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const bool bars = flags & 1;
    const double parsed = transport->parseTime(text, bars, flags & 2);
    transport->formatTime(parsed, bars, flags & 4, flags & 8);
    transport->formatTime(seconds, !bars, flags & 4, flags & 8);
    RzTransport::formatBarsBeatsTicks(3, transport->barsBeatsTicks(seconds, flags & 2));
    RzTransport::formatHoursMinutesSeconds(2, RzTransport::hoursMinutesSeconds(seconds));
    transport->timeInfo();
    return 0;
}
