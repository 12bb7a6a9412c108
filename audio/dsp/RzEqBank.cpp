#include "audio/dsp/RzEqBank.h"

#include "audio/dsp/IBaseEqFactory.h"
#include "audio/dsp/RzBaseEq.h"
#include "audio/dsp/RzBiquadSection.h"

#include <algorithm>
#include <cmath>

namespace {

enum Kind { GainKind = 0, FreqKind, QKind, TypeKind };

constexpr double kFrequencyScale = 20000.0;

// Second-order bands run back to back on each sample, this many at most (their
// coefficients and histories then stay in registers).
constexpr int kCascade = 4;
// Frames filtered at a time where bands run one after the other.
constexpr qint64 kStretch = 256;

// Runs N sections one after the other on each sample, from in to out (which
// may be the same), with the sections held in locals for the whole run.
template <int N, typename In, typename Out>
void cascade(RzBiquadSection *const *sections, const In *in, Out *out, qint64 frames) // audio thread
{
    RzBiquadSection s[N];
    for (int k = 0; k < N; ++k)
        s[k] = *sections[k];
    for (qint64 i = 0; i < frames; ++i) {
        double v = in[i];
        for (int k = 0; k < N; ++k)
            v = s[k].step(v);
        out[i] = Out(v);
    }
    for (int k = 0; k < N; ++k)
        *sections[k] = s[k];
}

// The same for 1..kCascade sections.
template <typename In, typename Out>
void cascade(RzBiquadSection *const *sections, int count, const In *in, Out *out, qint64 frames) // audio thread
{
    switch (count) {
    case 1:
        cascade<1>(sections, in, out, frames);
        break;
    case 2:
        cascade<2>(sections, in, out, frames);
        break;
    case 3:
        cascade<3>(sections, in, out, frames);
        break;
    case 4:
        cascade<4>(sections, in, out, frames);
        break;
    }
}

} // namespace

RzEqBank::RzEqBank(IBaseEqFactory *factory, qint64 bandCount)
    : m_factory(factory), m_bandCount(qBound<qint64>(0, bandCount, kMaxBands))
{
}

RzEqBank::~RzEqBank() = default;

bool RzEqBank::setChannelCount(qint64 channelCount)
{
    if (channelCount == m_channelCount)
        return false;
    m_filters.clear();
    if (channelCount < 0 || channelCount > kMaxChannels || !m_factory) {
        m_channelCount = 0;
        return true;
    }
    m_channelCount = channelCount;
    const qint64 count = m_bandCount * m_channelCount;
    m_filters.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i) {
        RzBaseEq *eq = m_factory->createEq();
        if (!eq) {
            m_filters.clear();
            m_bandCount = 0;
            m_channelCount = 0;
            return true;
        }
        m_filters.emplace_back(eq);
    }
    return true;
}

void RzEqBank::applyValue(qint64 id, double number)
{
    if (id < 0)
        return;
    const qint64 band = id / 4;
    if (band >= m_bandCount || m_filters.empty())
        return;
    for (qint64 c = 0; c < m_channelCount; ++c) {
        RzBaseEq *eq = m_filters[size_t(band * m_channelCount + c)].get();
        switch (id % 4) {
        case GainKind:
            eq->setGain(number);
            break;
        case FreqKind:
            eq->setFrequency(number * kFrequencyScale);
            break;
        case QKind:
            eq->setBandwidth(number);
            break;
        case TypeKind: {
            // A number beyond the 64-bit range, or NaN, selects no valid type.
            const double whole = std::trunc(number);
            eq->setType(whole >= -1e18 && whole <= 1e18 ? qint64(whole) : qint64(-1));
            break;
        }
        }
    }
}

void RzEqBank::setSampleRate(double rate)
{
    for (auto &eq : m_filters)
        eq->setSampleRate(rate);
}

bool RzEqBank::process(float *const *channels, qint64 channelCount, qint64 frames)
{
    if (m_filters.empty() || !channels || channelCount != m_channelCount || frames < 0)
        return false;
    for (qint64 c = 0; c < m_channelCount; ++c) {
        if (!channels[c])
            return false;
    }
    for (auto &eq : m_filters)
        eq->beginBlock();
    // Each band keeps its own state, so any order of the work that passes every
    // sample through the bands in turn gives the same result. Second-order
    // bands next to each other run together on each sample; other bands filter
    // a stretch of the channel at a time through their own block call.
    RzBiquadSection *sections[kMaxBands]; // in the order the samples pass them
    double stretch[kStretch];
    for (qint64 c = 0; c < m_channelCount; ++c) {
        float *samples = channels[c];
        bool allSections = true;
        for (qint64 k = 0; k < m_bandCount; ++k) {
            sections[k] = m_filters[size_t((m_bandCount - 1 - k) * m_channelCount + c)]->biquadSection();
            allSections = allSections && sections[k] != nullptr;
        }
        if (allSections && m_bandCount <= kCascade) {
            cascade(sections, int(m_bandCount), samples, samples, frames);
            continue;
        }
        for (qint64 start = 0; start < frames; start += kStretch) {
            const qint64 n = std::min(kStretch, frames - start);
            for (qint64 i = 0; i < n; ++i)
                stretch[i] = samples[start + i];
            for (qint64 k = 0; k < m_bandCount;) {
                if (!sections[k]) {
                    m_filters[size_t((m_bandCount - 1 - k) * m_channelCount + c)]->processBlock(stretch, n);
                    ++k;
                    continue;
                }
                int run = 1;
                while (run < kCascade && k + run < m_bandCount && sections[k + run])
                    ++run;
                cascade(sections + k, run, stretch, stretch, n);
                k += run;
            }
            for (qint64 i = 0; i < n; ++i)
                samples[start + i] = float(stretch[i]);
        }
    }
    return true;
}

RzBaseEq *RzEqBank::filter(qint64 band, qint64 channel) const
{
    if (band < 0 || band >= m_bandCount || channel < 0 || channel >= m_channelCount || m_filters.empty())
        return nullptr;
    return m_filters[size_t(band * m_channelCount + channel)].get();
}

QString RzEqBank::valueName(qint64 id)
{
    static const char *const kNames[] = {"Gain", "Freq", "Q", "Type"};
    if (id < 0)
        return QString();
    return QString::fromLatin1(kNames[id % 4]) + QString::number(id / 4 + 1);
}

double RzEqBank::valueDefault(qint64 id)
{
    static const double kDefaults[] = {0.5, 0.05, 0.5, 2.0};
    return id < 0 ? 0.0 : kDefaults[id % 4];
}
