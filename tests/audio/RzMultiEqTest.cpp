/*
 * Drives an equalizer of three bands through its named values and through blocks of audio, and
 * compares it with free-standing biquad filters. The fixture builds the equalizer over its own
 * factory, so a test can cast what filter(band, channel) returns and read the filter's state
 * directly. A value set by name has to show up in both channels of its band, and a block pulled
 * from a connected source has to match the reference filters bit for bit. Sources live on the
 * stack of a test and are disconnected before they go out of scope.
 */
#include "audio/RzMultiEq.h"
#include "EffectFixture.h"
#include "audio/dsp/IBaseEqFactory.h"
#include "audio/dsp/RzBiquadEq.h"
#include "foundation/QGuiValue.h"

#include <functional>
#include <memory>

namespace {

class BiquadFactory : public IBaseEqFactory
{
public:
    // While this is false each request for a filter gets null, which lets a test build an
    // equalizer without filters.
    bool give = true;
    RzBaseEq *createEq() override { return give ? new RzBiquadEq : nullptr; }
};

class EqFixture : public EffectFixture
{
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        eq = std::make_unique<RzMultiEq>(&factory, 3);
    }
    void TearDown() override
    {
        // Goes before the base fixture's teardown, the reverse of SetUp, so that it does not
        // outlive what the base has set up.
        eq.reset();
        EffectFixture::TearDown();
    }
    void set(const QString &name, double v) { setValue(*eq, name, v); }
    RzBiquadEq *biquad(qint64 band, qint64 channel) const
    {
        // A null filter casts to null as well, so an assertion on the result catches both a
        // missing filter and one of another class.
        return dynamic_cast<RzBiquadEq *>(eq->filter(band, channel));
    }

    BiquadFactory factory;
    std::unique_ptr<RzMultiEq> eq;
};

} // namespace

TEST_F(EqFixture, ThreeStereoBandsHaveSixFiltersAtTheSystemRateAndTwelveValues)
{
    EXPECT_EQ(eq->className(), "RzAudioValueContainer");
    EXPECT_EQ(eq->bandCount(), 3);
    EXPECT_EQ(eq->eqChannelCount(), 2);
    const QList<QGuiValue *> values = eq->values();
    ASSERT_EQ(values.size(), 12);
    const char *const names[] = {"Gain", "Freq", "Q", "Type"};
    const double defaults[] = {0.5, 0.05, 0.5, 2.0};
    // Ids run band by band, four to a band: id 6 has 6 % 4 = 2 and 6 / 4 + 1 = 2, so it is "Q2"
    // with the default 0.5.
    for (int id = 0; id < 12; ++id) {
        EXPECT_EQ(values[id]->name(), QString("%1%2").arg(names[id % 4]).arg(id / 4 + 1));
        EXPECT_EQ(values[id]->id(), quint64(id));
        EXPECT_EQ(values[id]->value(), defaults[id % 4]);
    }
    for (qint64 b = 0; b < 3; ++b) {
        for (qint64 c = 0; c < 2; ++c) {
            RzBiquadEq *f = biquad(b, c);
            ASSERT_NE(f, nullptr);
            // The values were not applied: the filters keep their own state,
            // but they run at the device's rate from the start.
            EXPECT_EQ(f->type(), RzBiquadEq::Peaking);
            EXPECT_EQ(f->frequency(), 1000.0);
            EXPECT_EQ(f->sampleRate(), 44100.0);
        }
    }
    // Bands and channels count from zero, so band 3 and channel 2 are the first past the end, and
    // both give null.
    EXPECT_EQ(eq->filter(3, 0), nullptr);
    EXPECT_EQ(eq->filter(0, 2), nullptr);
    reopen(48000.0, 64);
    EXPECT_EQ(biquad(2, 1)->sampleRate(), 48000.0);
}

// Each value reaches its band on both channels, mapped to the filter's units.
TEST_F(EqFixture, ValuesReachTheirBandOnEveryChannel)
{
    // The rows share one equalizer, so their order counts. Q3 starts at 0.5, which makes the first
    // Q3 row no change: the filter keeps its own 0.5. Moving to 0.4 does reach it and reads back
    // as 0.8. Freq2 at 0.3 becomes 0.3 * 20000 = 6000, and a type of 5.9 is cut to 5.
    const struct
    {
        const char *name;
        double number;
        qint64 band;
        std::function<double(RzBiquadEq *)> read;
        double expected;
    } rows[] = {
        {"Freq2", 0.3, 1, &RzBiquadEq::frequency, 6000.0},
        {"Gain1", 0.9, 0, &RzBiquadEq::gain, 0.9},
        {"Q3", 0.5, 2, &RzBiquadEq::bandwidth, 0.5}, // the value does not change
        {"Q3", 0.4, 2, &RzBiquadEq::bandwidth, 0.8},
        {"Type3", 5.9, 2, [](RzBiquadEq *f) { return double(f->type()); }, 5.0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        set(row.name, row.number);
        EXPECT_EQ(row.read(biquad(row.band, 0)), row.expected);
        EXPECT_EQ(row.read(biquad(row.band, 1)), row.expected);
    }
    EXPECT_EQ(biquad(0, 0)->frequency(), 1000.0) << "other bands keep theirs";
}

TEST_F(EqFixture, NewChannelCountRebuildsFiltersAndValues)
{
    const QList<QGuiValue *> before = eq->values();
    RzBaseEq *filter = eq->filter(0, 0);
    // This is the channel count already in force; equal pointers show that neither values nor
    // filters were created anew.
    eq->setBusType(kBusTypeStereo);
    EXPECT_EQ(eq->values(), before);
    EXPECT_EQ(eq->filter(0, 0), filter);

    set("Freq1", 0.3);
    // The pointers taken above are not used past this point, because the change of count builds a
    // new set; values and filters are looked up again.
    eq->setBusType(kBusTypeMono);
    EXPECT_EQ(eq->eqChannelCount(), 1);
    EXPECT_EQ(eq->values().size(), 12);
    // The 0.3 set before the change is lost: the value is back at its default and the new filter
    // at its own 1000.
    EXPECT_EQ(eq->getValue("Freq1")->value(), 0.05);
    ASSERT_NE(biquad(2, 0), nullptr);
    EXPECT_EQ(biquad(0, 0)->frequency(), 1000.0);
    EXPECT_EQ(eq->filter(0, 1), nullptr);
}

TEST_F(EqFixture, FactoryWithoutFiltersLeavesNoBandsAndNoSignal)
{
    // The fixture's equalizer already has its filters, so this affects only the one built next.
    factory.give = false;
    RzMultiEq empty(&factory, 3);
    EXPECT_EQ(empty.bandCount(), 0);
    EXPECT_TRUE(empty.values().isEmpty());
    StreamSource source({noise(256, 1), noise(256, 2)});
    empty.connectSource(&source);
    bool signal = true;
    run(empty, 256, &signal);
    EXPECT_FALSE(signal);
    empty.disconnectAllSources();
}

// The block runs through the bands last band first, exactly as the filters
// would run it on their own; with no value applied it passes bit-exact.
TEST_F(EqFixture, BlocksRunThroughTheBandsOfTheirChannel)
{
    const Signal l = noise(4096, 3), r = noise(4096, 4);
    {
        StreamSource source({l, r});
        eq->connectSource(&source);
        bool signal = false;
        EXPECT_EQ(run(*eq, 4096, &signal), (std::vector<Signal>{l, r}));
        EXPECT_TRUE(signal);
        // The source ends with this scope while the equalizer lives on, so the link is cut here.
        eq->disconnectAllSources();
    }
    const struct
    {
        const char *name;
        double number;
    } settings[] = {{"Gain1", 0.7}, {"Freq1", 0.004}, {"Gain2", 0.3}, {"Freq2", 0.05},
                    {"Type2", 5},   {"Gain3", 0.8},   {"Freq3", 0.3}, {"Q3", 0.25}};
    std::unique_ptr<RzBiquadEq> reference[3][2];
    for (auto &band : reference)
        for (auto &f : band) {
            f = std::make_unique<RzBiquadEq>();
            f->setSampleRate(44100.0);
        }
    for (const auto &s : settings) {
        set(s.name, s.number);
        const QString name = QString::fromLatin1(s.name);
        // The last character is the band counted from one, so "Freq3" gives index 2.
        const int band = name.right(1).toInt() - 1;
        for (auto &f : reference[band]) {
            if (name.startsWith("Gain"))
                f->setGain(s.number);
            else if (name.startsWith("Freq"))
                f->setFrequency(s.number * 20000.0);
            else if (name.startsWith("Q"))
                f->setBandwidth(s.number);
            else
                f->setType(qint64(s.number));
        }
    }
    std::vector<Signal> expected = {l, r};
    for (size_t c = 0; c < 2; ++c) {
        for (auto &band : reference)
            band[c]->beginBlock();
        // The sample stays a double through all three bands and is rounded to float once at the
        // end; rounding between bands could change the last bits and break the exact comparison.
        for (float &x : expected[c]) {
            double y = x;
            for (int b = 2; b >= 0; --b)
                y = reference[b][c]->process(y);
            x = float(y);
        }
    }
    StreamSource source({l, r});
    eq->connectSource(&source);
    EXPECT_EQ(run(*eq, 4096), expected);
    // Without this the match above would also hold if no setting had any effect.
    EXPECT_NE(expected[0], l);
    eq->disconnectAllSources();
}
