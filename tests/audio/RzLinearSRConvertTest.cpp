#include "audio/RzLinearSRConvert.h"
#include "audio/RzLinearSRConvertBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <vector>

namespace {
std::vector<float> ramp(int n, float start = 0.0f)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.push_back(start + float(i));
    return v;
}

// Feeds the input in blocks of blockSize into outputs of capacity samples,
// calling again with the same block while the converter asks for it, then
// flushes. Returns everything written.
std::vector<float> run(float step, const std::vector<float> &input, qint64 blockSize, qint64 capacity)
{
    RzLinearSRConvert converter(step);
    std::vector<float> result, out(static_cast<size_t>(capacity));
    qint64 written = 0;
    for (size_t at = 0; at < input.size(); at += static_cast<size_t>(blockSize)) {
        const qint64 n = std::min<qint64>(blockSize, qint64(input.size() - at));
        bool more = true;
        while (more) {
            more = converter.process(input.data() + at, out.data(), n, capacity, &written);
            EXPECT_LE(written, capacity);
            EXPECT_EQ(more, converter.pendingInput() != nullptr);
            result.insert(result.end(), out.begin(), out.begin() + written);
        }
    }
    do {
        EXPECT_FALSE(converter.process(nullptr, out.data(), 0, capacity, &written));
        EXPECT_LE(written, capacity);
        result.insert(result.end(), out.begin(), out.begin() + written);
    } while (written > 0);
    return result;
}
} // namespace

TEST(RzLinearSRConvertTest, KnownSequences)
{
    const struct
    {
        float step;
        std::vector<float> input;
        std::vector<float> expected; // including the flush
    } cases[] = {
        {0.5f, ramp(6), {0, 0, 0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 2.5f}},
        {2.0f, ramp(8), {0.5f, 2.5f, 4.5f, 6.5f}},
        {2.0f, ramp(7), {0.5f, 2.5f, 4.5f, 3.0f}}, // the last box is half filled
        {1.0f, ramp(4, 1.0f), {0, 1, 2, 3, 4}},
        {4.0f, {4, 4, 4, 4, 8}, {4, 2}},
        {0.5f, {}, {0, 0}}, // a flush before any input: its zeros, once
        {2.0f, {}, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << ", " << c.input.size() << " samples");
        EXPECT_EQ(run(c.step, c.input, 1000, 1000), c.expected);
    }
}

TEST(RzLinearSRConvertTest, BlockAndCapacitySplitsGiveTheSameStream)
{
    std::vector<float> input;
    for (int i = 0; i < 97; ++i)
        input.push_back(float((i * 37) % 11) - 5.0f);
    for (float step : {0.3f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.25f}) {
        const std::vector<float> reference = run(step, input, 1000, 1000);
        for (qint64 block : {1, 2, 5, 16}) {
            for (qint64 capacity : {1, 3, 8}) {
                SCOPED_TRACE(testing::Message() << step << " " << block << " " << capacity);
                EXPECT_EQ(run(step, input, block, capacity), reference);
            }
        }
    }
}

TEST(RzLinearSRConvertTest, PendingInputOnlyWhileInputRemains)
{
    RzLinearSRConvert converter(1.0f);
    const float block[] = {1, 2, 3};
    float out[4] = {};
    qint64 written = -1;
    // Output full with input left: resume in the same block.
    EXPECT_TRUE(converter.process(block, out, 3, 1, &written));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(converter.pendingInput(), block + 2);
    // The last sample is consumed exactly as the output fills: a clean end.
    EXPECT_FALSE(converter.process(block, out, 3, 1, &written));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(converter.pendingInput(), nullptr);
    // The next block is read from its start.
    const float next[] = {4};
    EXPECT_FALSE(converter.process(next, out, 1, 4, &written));
    ASSERT_EQ(written, 1);
    EXPECT_EQ(out[0], 2.0f);
}

TEST(RzLinearSRConvertTest, BadArgumentsWriteNothing)
{
    RzLinearSRConvert converter(0.5f);
    float out[4];
    qint64 written = -1;
    const float in[] = {1, 2};
    EXPECT_FALSE(converter.process(in, out, -1, 4, &written));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(converter.process(nullptr, out, 2, 4, &written));
    EXPECT_FALSE(converter.process(in, nullptr, 2, 4, &written));
    EXPECT_FALSE(converter.process(in, out, 2, -4, &written));
}

// A flush before any input interpolates between the two zero samples a new
// converter holds until the first step past them: zeros, 2 for step 0.5 and
// one for a step of 1 or more; never more than the room given, and once.
TEST(RzLinearSRConvertTest, FlushBeforeAnyInputWritesItsZeros)
{
    const struct
    {
        float step;
        qint64 capacity, written, total;
    } cases[] = {{0.5f, 8, 2, 2}, {0.25f, 8, 4, 4}, {2.0f, 8, 1, 1},
                 {1.0f, 8, 1, 1}, {0.5f, 1, 1, 2},  {0.5f, 0, 0, 0}};
    for (const auto &c : cases) {
        RzLinearSRConvert converter(c.step);
        float out[8];
        std::fill(std::begin(out), std::end(out), 7.0f);
        qint64 written = -1;
        EXPECT_FALSE(converter.process(nullptr, out, 0, c.capacity, &written));
        ASSERT_EQ(written, c.written) << c.step;
        for (qint64 i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], i < written ? 0.0f : 7.0f) << c.step << " at " << i;
        // Further flushes write the rest, then nothing.
        qint64 total = written;
        for (int i = 0; i < 4 && written > 0; ++i) {
            converter.process(nullptr, out, 0, c.capacity, &written);
            total += written;
        }
        EXPECT_EQ(total, c.total) << c.step << " room " << c.capacity;
        // The converter still starts from 0 with its first input.
        const float in[] = {1, 2, 3, 4};
        converter.process(in, out, 4, 8, &written);
        if (c.step == 0.5f) {
            EXPECT_EQ(out[0], 0.0f);
            EXPECT_EQ(out[1], 0.5f);
        }
    }
}

TEST(RzLinearSRConvertTest, BankFillsEachChannelBuffer)
{
    const qint64 n = 20000;
    std::vector<float> left = ramp(int(n)), right(static_cast<size_t>(n), 0.25f);
    const float *in[] = {left.data(), right.data()};
    RzLinearSRConvertBank bank(2, 0.5);
    float *const *buffers = nullptr;
    qint64 count = 0;
    EXPECT_TRUE(bank.process(in, n, &buffers, &count));
    ASSERT_EQ(count, RzLinearSRConvertBank::BufferSize);
    EXPECT_EQ(buffers[0], bank.buffer(0));
    EXPECT_EQ(buffers[0][5], 1.5f);
    EXPECT_EQ(buffers[1][100], 0.25f);
    EXPECT_EQ(bank.buffer(2), nullptr);
    EXPECT_EQ(bank.buffer(-1), nullptr);
    // The rest of the same input.
    EXPECT_FALSE(bank.process(in, n, &buffers, &count));
    EXPECT_EQ(count, 2 * n - RzLinearSRConvertBank::BufferSize);
    EXPECT_EQ(RzLinearSRConvertBank(-3, 1.0).channels(), 0);
}
