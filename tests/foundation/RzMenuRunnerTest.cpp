#include "foundation/RzMenuRunner.h"
#include "foundation/RzUtilities.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QStringList texts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions())
        out << a->text();
    return out;
}

class RzMenuRunnerTest : public ::testing::Test
{
protected:
    void TearDown() override { RzMenuRunner::setRunner(nullptr); }
};

} // namespace

TEST_F(RzMenuRunnerTest, EveryMenuGoesThroughTheInstalledRunner)
{
    QList<QStringList> shown;
    RzMenuRunner::setRunner([&shown](QMenu *menu) -> QAction * {
        shown << texts(menu);
        return menu->actions().value(1);
    });
    QMenu own;
    own.addAction("Stereo");
    QAction *mono = own.addAction("Mono");
    EXPECT_EQ(RzMenuRunner::run(&own), mono);
    EXPECT_EQ(RzMenuRunner::run(&own, QPoint(3, 4)), mono);
    EXPECT_EQ(RzMenuRunner::run(nullptr), nullptr);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0), (QStringList{"Stereo", "Mono"}));

    // Installing another runner hands back the one before; an empty one
    // restores the default, which is answered as empty.
    RzMenuRunner::Runner previous = RzMenuRunner::setRunner([](QMenu *) -> QAction * { return nullptr; });
    EXPECT_TRUE(bool(previous));
    EXPECT_EQ(RzMenuRunner::run(&own), nullptr);
    EXPECT_EQ(shown.size(), 2);
    RzMenuRunner::setRunner(nullptr);
    EXPECT_FALSE(bool(RzMenuRunner::setRunner(nullptr)));
}

// The string menu is driven like any other: the chosen entry's index, -1 when
// dismissed, and no action left behind on its parent, even when the parent
// goes while the menu is up.
TEST_F(RzMenuRunnerTest, StringMenuAnswersTheChosenIndexThroughTheRunner)
{
    QWidget parent;
    const struct
    {
        int pick; // -1: dismiss
        qint64 expected;
    } cases[] = {{0, 0}, {2, 2}, {-1, -1}};
    for (const auto &c : cases) {
        QStringList shown;
        RzMenuRunner::setRunner([&](QMenu *menu) -> QAction * {
            shown = texts(menu);
            return c.pick < 0 ? nullptr : menu->actions().value(c.pick);
        });
        EXPECT_EQ(popupStringMenu({"a", "b", "c"}, &parent), c.expected) << c.pick;
        EXPECT_EQ(shown, (QStringList{"(1) a", "(1) b", "(1) c"}));
        EXPECT_TRUE(parent.findChildren<QAction *>().isEmpty());
    }

    auto *doomed = new QWidget;
    RzMenuRunner::setRunner([&](QMenu *menu) -> QAction * {
        QAction *first = menu->actions().value(0);
        delete doomed;
        return first;
    });
    EXPECT_EQ(popupStringMenu({"a", "b"}, doomed), 0);
}
