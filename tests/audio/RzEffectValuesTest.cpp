// Named values of the effect processes and the metronome: names, ids,
// numbers after construction, and a save/load round trip that reaches the
// processing.
#include "EffectFixture.h"
#include "audio/RzFreeverb.h"
#include "audio/RzMetronome.h"
#include "audio/RzMultiEq.h"
#include "audio/RzSimpleCompressor.h"
#include "audio/RzTransport.h"
#include "audio/dsp/IBaseEqFactory.h"
#include "audio/dsp/RzBiquadEq.h"
#include "audio/dsp/RzReverbCore.h"
#include "foundation/QGuiValue.h"

#include <QDomDocument>

#include <functional>
#include <memory>

namespace {

// Supplies the concrete filter type that the equaliser case casts to when it reads the frequency
// back.
class BiquadFactory : public IBaseEqFactory
{
public:
    RzBaseEq *createEq() override { return new RzBiquadEq; }
};

struct Named
{
    const char *name;
    quint64 id;
    double number; // after construction, also the default
};

struct Case
{
    const char *what;
    // Called twice per case, for the instance that saves and the one that loads. The caller owns
    // the new object.
    std::function<RzAudioValueContainer *()> make;
    std::vector<Named> values;
    // Sets one value of a fresh instance, saves, loads into another and
    // reads what the processing took over.
    const char *changed;
    // Must differ from the value's default, otherwise an instance that loaded nothing would pass
    // as well.
    double number;
    // Reads the setting from the processing side instead of the named value, so it shows whether
    // loading passes the number on. It casts without a check and must match the type that make
    // creates.
    std::function<double(RzAudioValueContainer *)> applied;
    double expected;
};

class EffectValuesTest : public EffectFixture
{
protected:
    // The equaliser and the metronome are handed pointers to these members, which outlive the
    // instances made inside the test body.
    BiquadFactory factory;
    RzTransport transport;
};

} // namespace

TEST_F(EffectValuesTest, NamesIdsNumbersAndRoundTrip)
{
    // The expected settings follow from the changed numbers: a threshold of 0.25 x -96 gives -24
    // dB, and a frequency of 0.3 x 20000 gives 6000 Hz.
    const Case cases[] = {
        {"compressor",
         [] { return new RzSimpleCompressor; },
         {{"Threshold", 0, 0.5},
          {"Ratio", 1, 0.0},
          {"Attack", 2, 0.1},
          {"Release", 3, 0.5},
          {"Out", 4, 0.25}},
         "Threshold",
         0.25,
         [](RzAudioValueContainer *p) { return static_cast<RzSimpleCompressor *>(p)->core().threshold(); },
         -24.0},
        {"reverb",
         [] { return new RzFreeverb; },
         {{"ReverbTime", 0, 0.5}, {"WetDry", 1, 0.0}, {"Damp", 2, 0.5}, {"Width", 3, 1.0}},
         "WetDry",
         0.5,
         [](RzAudioValueContainer *p) { return double(static_cast<RzFreeverb *>(p)->core().wet()); },
         1.5},
        {"metronome",
         [this] { return new RzMetronome(&transport); },
         {{"Active", 1006, 0.0},
          {"Volume Lo", 1000, 0.25},
          {"Volume Hi", 1001, 0.25},
          {"Freq Lo", 1002, 0.11},
          {"Freq Hi", 1003, 0.22},
          {"Length Lo", 1004, 0.05},
          {"Length Hi", 1005, 0.05}},
         "Length Lo",
         0.1,
         [](RzAudioValueContainer *p) { return double(static_cast<RzMetronome *>(p)->loLength()); },
         2204.0},
        {"equaliser",
         [this] { return new RzMultiEq(&factory, 1); },
         {{"Gain1", 0, 0.5}, {"Freq1", 1, 0.05}, {"Q1", 2, 0.5}, {"Type1", 3, 2.0}},
         "Freq1",
         0.3,
         [](RzAudioValueContainer *p) {
             // Looks at band 0 on the second channel, so the loaded frequency has to reach more
             // than the first one.
             return static_cast<RzBiquadEq *>(static_cast<RzMultiEq *>(p)->filter(0, 1))->frequency();
         },
         6000.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<RzAudioValueContainer> first(c.make());
        const QList<QGuiValue *> values = first->values();
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(values.size(), int(c.values.size()));
        for (size_t i = 0; i < c.values.size(); ++i) {
            SCOPED_TRACE(c.values[i].name);
            EXPECT_EQ(values[int(i)]->name(), QString::fromLatin1(c.values[i].name));
            EXPECT_EQ(values[int(i)]->id(), c.values[i].id);
            EXPECT_EQ(values[int(i)]->value(), c.values[i].number);
            EXPECT_EQ(values[int(i)]->defaultValue(), c.values[i].number);
        }

        first->getValue(QString::fromLatin1(c.changed))->setValue(c.number);
        QDomDocument doc;
        QDomElement properties = doc.createElement("properties");
        // The same element serves for both arguments in saving and in loading, so what is written
        // is found again in the same place.
        first->writeProperties(properties, properties);
        std::unique_ptr<RzAudioValueContainer> second(c.make());
        second->readProperties(properties, properties);
        // Compared exactly: the number must come back from the document without losing digits.
        EXPECT_EQ(second->getValue(QString::fromLatin1(c.changed))->value(), c.number);
        EXPECT_DOUBLE_EQ(c.applied(second.get()), c.expected);
    }
}
