#pragma once

#include <QtGlobal>

#include <vector>

class RzLinearSRConvert;

// One linear converter per channel, each writing into its own fixed buffer.
class RzLinearSRConvertBank
{
public:
    static constexpr qint64 BufferSize = 32768;

    // A negative channel count gives an empty bank.
    RzLinearSRConvertBank(int channels, double step);
    ~RzLinearSRConvertBank();

    RzLinearSRConvertBank(const RzLinearSRConvertBank &) = delete;
    RzLinearSRConvertBank &operator=(const RzLinearSRConvertBank &) = delete;

    // Converts inCount samples of every channel (in holds one array per
    // channel). *outBuffers receives the bank's buffers, *outCount the
    // samples written per channel. True only when every channel filled its
    // buffer with input left over.
    // audio thread
    bool process(const float *const *in, qint64 inCount, float *const **outBuffers, qint64 *outCount);

    int channels() const { return m_channels; }
    float *buffer(int channel) const;

private:
    std::vector<float *> m_buffers;
    std::vector<RzLinearSRConvert *> m_converters;
    int m_channels;
};
