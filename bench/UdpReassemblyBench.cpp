// Reassembly of 65,535-byte messages (the largest a receiver rebuilds) from
// 496-byte fragments, in order and shuffled within each message. One
// iteration is one datagram; items/s is datagrams per second on one core.

#include "net/FragmentHeader.h"
#include "net/IUdpDataReader.h"
#include "net/RzHostAddress.h"
#include "net/RzUdpReader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

class CountingReader : public IUdpDataReader
{
public:
    void receiveMessage(const char *data, int length, const RzHostAddress &) override
    {
        // Reads the last byte of the rebuilt message, so length must be at least 1; the messages
        // here are all 65,535 bytes.
        benchmark::DoNotOptimize(data[length - 1]);
        ++messages;
    }
    long messages = 0;
};

const int kMessageLength = 65535;
const int kMessages = 64;

// Datagrams of kMessages consecutive messages, optionally shuffled per message.
std::vector<std::vector<char>> makeDatagrams(bool shuffled)
{
    std::vector<std::vector<char>> all;
    // The fixed seed repeats the same shuffle on each run, which keeps timings comparable.
    std::mt19937 random(42);
    for (int m = 0; m < kMessages; ++m) {
        std::vector<std::vector<char>> pieces;
        for (int sent = 0; sent < kMessageLength; sent += FragmentHeader::MaxPayload) {
            const int payload = std::min<int>(FragmentHeader::MaxPayload, kMessageLength - sent);
            FragmentHeader h;
            // Only the piece that reaches the end of the message gets the flag. After shuffling it
            // can arrive first, and its offset plus payload then gives the full length before the
            // other pieces are in.
            h.flags = sent + payload == kMessageLength ? FragmentHeader::FlagLast : 0;
            h.size = quint16(FragmentHeader::Size + payload);
            h.messageId = quint16(m + 1);
            h.offset = quint16(sent);
            // The buffer covers header and payload, filled with the message number; the header is
            // then written over its start.
            std::vector<char> d(h.size, char(m));
            h.write(d.data());
            pieces.push_back(std::move(d));
        }
        // Shuffling before the pieces are appended keeps the messages apart: fragments of two
        // messages never interleave.
        if (shuffled)
            std::shuffle(pieces.begin(), pieces.end(), random);
        for (auto &p : pieces)
            all.push_back(std::move(p));
    }
    return all;
}

void reassemble(benchmark::State &state, bool shuffled)
{
    // Built ahead of the timed loop, so that making and shuffling the datagrams costs the
    // measurement nothing.
    const auto datagrams = makeDatagrams(shuffled);
    CountingReader reader;
    RzUdpReader udp(&reader);
    const RzHostAddress sender(QStringLiteral("10.0.0.7"), 4000, QString());
    size_t next = 0;
    for (auto _ : state) {
        const auto &d = datagrams[next];
        udp.receive(d.data(), int(d.size()), sender);
        // After the last datagram the same 64 message ids come round again from the same sender,
        // so an id returns only after 63 other messages.
        if (++next == datagrams.size())
            next = 0;
    }
    state.SetItemsProcessed(state.iterations());
    // Counts completed messages only; a run that stops in the middle of a message leaves that one
    // out.
    state.counters["messages"] = double(reader.messages);
}

void BM_ReassembleInOrder(benchmark::State &state)
{
    reassemble(state, false);
}
void BM_ReassembleShuffled(benchmark::State &state)
{
    reassemble(state, true);
}

} // namespace

BENCHMARK(BM_ReassembleInOrder);
BENCHMARK(BM_ReassembleShuffled);
