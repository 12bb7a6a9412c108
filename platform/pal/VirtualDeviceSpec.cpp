/*
 * Turns a one-line text description into a list of virtual audio devices and answers questions
 * about their channels and rates. The text is cut in layers: ';' separates devices, ':' the fields
 * of one device, ',' its rates and '+' its streams. parseList walks the devices and hands each to
 * parseEntry, which passes the fields to the smaller parsers. A device with a bad field is dropped
 * whole with a reason, and the rest of the list is still read.
 */
#include "platform/pal/VirtualDeviceSpec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace pal {

namespace {

// Empty parts are kept, so a field's position stays fixed when earlier ones are blank: "a::b"
// gives three parts, and an empty string gives one empty part.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::string trimmed(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Both bounds are inclusive, and out is written only on success.
bool toNumber(const std::string &s, double lo, double hi, double &out)
{
    const std::string t = trimmed(s);
    if (t.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // The end check refuses trailing text such as "48000Hz". The negated range test also refuses
    // NaN, which strtod accepts and which fails both comparisons.
    if (errno != 0 || end != t.c_str() + t.size() || !(v >= lo && v <= hi))
        return false;
    out = v;
    return true;
}

// Zeros are dropped after counting towards the stream limit: "2+0+6" gives {2, 6}, and "0" gives
// no streams. An empty piece is an error.
bool parseStreams(const std::string &s, std::vector<uint32_t> &streams)
{
    streams.clear();
    const std::vector<std::string> parts = split(s, '+');
    if (parts.size() > VirtualDeviceSpec::kMaxStreams)
        return false;
    for (const std::string &p : parts) {
        double n;
        // The range test must run first, as it keeps the cast to uint32_t defined; the cast then
        // exposes fractions such as 1.5.
        if (!toNumber(p, 0, VirtualDeviceSpec::kMaxStreamChannels, n) || n != double(uint32_t(n)))
            return false;
        if (n > 0)
            streams.push_back(uint32_t(n));
    }
    return true;
}

// "48000" gives min == max, "44100-48000" a range; a reversed range fails. On failure r may be
// half written.
bool parseRange(const std::string &s, double lo, double hi, RateRange &r)
{
    const size_t dash = s.find('-');
    if (dash == std::string::npos) {
        if (!toNumber(s, lo, hi, r.min))
            return false;
        r.max = r.min;
        return true;
    }
    return toNumber(s.substr(0, dash), lo, hi, r.min) && toNumber(s.substr(dash + 1), lo, hi, r.max) &&
           r.min <= r.max;
}

// ',' separated rates or min-max ranges, sorted ascending.
bool parseRates(const std::string &s, std::vector<RateRange> &rates, std::string &why)
{
    rates.clear();
    for (const std::string &item : split(s, ',')) {
        RateRange r;
        if (!parseRange(item, 1000, 1000000, r)) {
            why = "bad rate \"" + item + "\" (1000..1000000 Hz, or min-max)";
            return false;
        }
        rates.push_back(r);
    }
    // Sorted by lower bound only; duplicates and overlapping ranges stay as given.
    std::sort(rates.begin(), rates.end(), [](const RateRange &a, const RateRange &b) { return a.min < b.min; });
    return true;
}

// On failure d may be partly filled, so the caller must discard it.
bool parseEntry(const std::string &entry, VirtualDeviceSpec &d, std::string &why)
{
    const std::vector<std::string> f = split(entry, ':');
    if (f.size() < 3 || f.size() > 8) {
        why = "expected name:in:out[:rates[:frames[:default[:refused[:at]]]]], found " + std::to_string(f.size()) +
              " field(s)";
        return false;
    }
    d = VirtualDeviceSpec();
    d.name = trimmed(f[0]);
    if (d.name.empty() || d.name.size() > VirtualDeviceSpec::kMaxNameBytes) {
        why = d.name.empty() ? "the name is empty" : "the name is longer than 256 bytes";
        return false;
    }
    if (!parseStreams(f[1], d.inStreams)) {
        why = "bad input channels \"" + f[1] + "\" (0..64 per stream, at most 8 streams joined by '+')";
        return false;
    }
    if (!parseStreams(f[2], d.outStreams)) {
        why = "bad output channels \"" + f[2] + "\" (0..64 per stream, at most 8 streams joined by '+')";
        return false;
    }
    // A blank optional field counts as absent: "Mic:1:0::64-512" takes the default rates and 64 to
    // 512 frames.
    if (f.size() > 3 && !trimmed(f[3]).empty()) {
        if (!parseRates(f[3], d.rates, why))
            return false;
    } else {
        d.rates = VirtualDeviceSpec::defaults().front().rates;
    }
    if (f.size() > 4 && !trimmed(f[4]).empty()) {
        RateRange frames;
        if (!parseRange(f[4], 1, 65536, frames)) {
            why = "bad frames \"" + f[4] + "\" (min-max within 1..65536)";
            return false;
        }
        d.minFrames = frames.min;
        d.maxFrames = frames.max;
    }
    if (f.size() > 5) {
        const std::string flag = trimmed(f[5]);
        if (flag == "default") {
            // The flag covers only directions that have streams, so "X:0:2:::default" becomes the
            // default output but not the default input.
            d.defaultIn = !d.inStreams.empty();
            d.defaultOut = !d.outStreams.empty();
        } else if (!flag.empty()) {
            why = "unknown flag \"" + flag + "\" (only \"default\")";
            return false;
        }
    }
    if (f.size() > 6 && !trimmed(f[6]).empty() && !parseRates(f[6], d.refusedRates, why))
        return false;
    if (f.size() > 7) {
        const std::string at = trimmed(f[7]);
        if (at == "setup") {
            d.refuseAt = VirtualDeviceSpec::RefuseAt::SetUp;
        } else if (!at.empty() && at != "start") {
            why = "unknown refusal point \"" + at + "\" (\"start\" or \"setup\")";
            return false;
        }
    }
    return true;
}

} // namespace

uint32_t VirtualDeviceSpec::channels(Dir dir) const
{
    uint32_t sum = 0;
    for (uint32_t c : dir == Dir::In ? inStreams : outStreams)
        sum += c;
    return sum;
}

// Bounds are inclusive and compared exactly, so a single-rate entry matches that one value only.
bool VirtualDeviceSpec::supportsRate(double rate) const
{
    for (const RateRange &r : rates)
        if (r.min <= rate && rate <= r.max)
            return true;
    return false;
}

// Independent of supportsRate: a rate may be in both lists, being offered and yet refused.
bool VirtualDeviceSpec::refusesRate(double rate) const
{
    for (const RateRange &r : refusedRates)
        if (r.min <= rate && rate <= r.max)
            return true;
    return false;
}

// parseEntry takes its fallback rates from the first device here.
std::vector<VirtualDeviceSpec> VirtualDeviceSpec::defaults()
{
    const std::vector<RateRange> rates = {{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}};
    VirtualDeviceSpec out;
    out.name = "Built-In Output";
    out.outStreams = {2};
    out.rates = rates;
    out.defaultOut = true;
    VirtualDeviceSpec in;
    in.name = "Built-In Input";
    in.inStreams = {2};
    in.rates = rates;
    in.defaultIn = true;
    return {out, in};
}

// Appends to what devices already holds and returns the number of entries skipped as bad; blank
// entries, as after a trailing ';', don't count. problems may be null.
int VirtualDeviceSpec::parseList(const std::string &text, std::vector<VirtualDeviceSpec> &devices,
                                 std::vector<std::string> *problems)
{
    int skipped = 0;
    for (const std::string &raw : split(text, ';')) {
        const std::string entry = trimmed(raw);
        if (entry.empty())
            continue;
        // Drops everything gathered so far, including the caller's own devices, while later
        // entries still add: "none;Mic:1:0" leaves only Mic.
        if (entry == "none") {
            devices.clear();
            continue;
        }
        VirtualDeviceSpec d;
        std::string why;
        if (parseEntry(entry, d, why)) {
            devices.push_back(d);
        } else {
            ++skipped;
            if (problems)
                problems->push_back("\"" + entry + "\": " + why);
        }
    }
    return skipped;
}

} // namespace pal
