#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

class IBaseEqFactory;
class RzBaseEq;

// The filters of a multi-band equaliser: one filter per band and channel, the
// filter of band b and channel c at index b x channelCount + c, all made by a
// factory. Each band takes four parameters, addressed by id 4b + kind:
//   kind 0 "Gain<n>"  default 0.5   filter gain (0..1, 0.5 = 0 dB)
//   kind 1 "Freq<n>"  default 0.05  frequency number x 20000 Hz
//   kind 2 "Q<n>"     default 0.5   bandwidth 2 x number octaves
//   kind 3 "Type<n>"  default 2.0   filter type, the number cut toward zero
// (n = b + 1). New filters keep their own initial state until a parameter or
// the sample rate reaches them.
//
// setChannelCount, applyValue and setSampleRate run on the main thread;
// setChannelCount replaces the table, so the audio thread must not run
// process meanwhile. process runs on the audio thread.
class RzEqBank
{
public:
    static constexpr qint64 kMaxBands = 256;
    static constexpr qint64 kMaxChannels = 64;

    // The band count is held within 0..kMaxBands.
    RzEqBank(IBaseEqFactory *factory, qint64 bandCount);
    ~RzEqBank();

    RzEqBank(const RzEqBank &) = delete;
    RzEqBank &operator=(const RzEqBank &) = delete;

    // Rebuilds the filter table when the channel count differs from the current
    // one; true when it did (the parameters then have to be made anew). When the
    // factory gives no filter, the bank is left with no bands and no channels.
    // A count outside 0..kMaxChannels leaves the bank empty as well.
    bool setChannelCount(qint64 channelCount);
    // Applies the parameter with the given id to the band's filters; ids of no
    // band are ignored.
    void applyValue(qint64 id, double number);
    void setSampleRate(double rate);

    // Runs every channel through the bands, last band first, in double precision.
    // False (nothing processed) when the bank has no filters, when the channel
    // count differs from the bank's, or for a missing channel.
    bool process(float *const *channels, qint64 channelCount, qint64 frames); // audio thread

    qint64 bandCount() const { return m_bandCount; }
    qint64 channelCount() const { return m_channelCount; }
    qint64 valueCount() const { return 4 * m_bandCount; }
    RzBaseEq *filter(qint64 band, qint64 channel) const;

    static QString valueName(qint64 id);
    static double valueDefault(qint64 id);

private:
    IBaseEqFactory *m_factory;
    qint64 m_bandCount;
    qint64 m_channelCount = 0;
    std::vector<std::unique_ptr<RzBaseEq>> m_filters;
};
