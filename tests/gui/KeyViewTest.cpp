/*
 * Checks three things: the class-wide list of enabled RzKeyView objects, the order in which
 * deliverKeyEvent looks for a receiver, and the decoding of a style sheet read from a device. The
 * delivery test builds its state in layers. A focus widget, a keyboard grabber and a pop-up are
 * added one after another while the earlier ones stay, so the press counters show which layer took
 * each event. KeyTarget supplies those counters and the answer that deliverKeyEvent is expected to
 * hand back.
 */
#include "gui/RzKeyView.h"
#include "gui/RzStyleSheet.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the key presses it receives and answers with a fixed accept flag.
class KeyTarget : public QWidget
{
public:
    explicit KeyTarget(bool accept, QWidget *parent = nullptr, Qt::WindowFlags flags = {})
        : QWidget(parent, flags), m_accept(accept)
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    int presses = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            // The function returns true for either setting of m_accept, so a false answer from
            // deliverKeyEvent can only come from the event's accepted flag.
            ++presses;
            e->setAccepted(m_accept);
            return true;
        }
        return QWidget::event(e);
    }

private:
    bool m_accept;
};

} // namespace

TEST(KeyView, EnablingTwiceListsTwiceAndOneDisableRemovesBoth)
{
    RzKeyView view;
    RzKeyView other;
    // Enabling other first fixes the expected order: entries stand in the order of the enable
    // calls, duplicates included.
    other.enableKeyView();
    view.enableKeyView();
    view.enableKeyView();
    EXPECT_EQ(RzKeyView::keyViews(), QList<RzKeyView *>({&other, &view, &view}));
    EXPECT_TRUE(view.isKeyViewRegistered());
    view.disableKeyView();
    EXPECT_EQ(RzKeyView::keyViews(), QList<RzKeyView *>({&other}));
    EXPECT_FALSE(view.isKeyViewRegistered());
    // Disabling a view that is no longer listed must leave the other entries alone.
    view.disableKeyView();
    EXPECT_EQ(RzKeyView::keyViews(), QList<RzKeyView *>({&other}));
    other.disableKeyView();
    EXPECT_TRUE(RzKeyView::keyViews().isEmpty());
}

TEST(KeyView, DeliversToPopupFocusThenPopupThenGrabberThenFocusWidget)
{
    // Nobody has the keyboard: the event stays as it was.
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    QKeyEvent untouched(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // The flag starts as true so that a delivery which cleared it without finding a receiver would
    // be noticed.
    untouched.setAccepted(true);
    EXPECT_FALSE(RzKeyView::deliverKeyEvent(&untouched));
    EXPECT_TRUE(untouched.isAccepted());

    KeyTarget window(false);
    auto *focus = new KeyTarget(true, &window);
    window.show();
    // Keyboard focus belongs to the active window, so the window is activated before the child
    // asks for it.
    QApplication::setActiveWindow(&window);
    focus->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), focus);

    struct Step
    {
        const char *name;
        KeyTarget *expected;
        bool answer;
    };
    auto deliver = [](bool startAccepted) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        // Each call starts with the opposite of the answer it expects, so a receiver that never
        // saw the event cannot pass by luck.
        e.setAccepted(startAccepted);
        return RzKeyView::deliverKeyEvent(&e);
    };

    // The focus widget, answering its accepted flag.
    EXPECT_TRUE(deliver(false));
    EXPECT_EQ(focus->presses, 1);

    // A keyboard grabber comes first.
    KeyTarget grabber(false);
    grabber.show();
    grabber.grabKeyboard();
    ASSERT_EQ(QWidget::keyboardGrabber(), &grabber);
    EXPECT_FALSE(deliver(true));
    EXPECT_EQ(grabber.presses, 1);
    EXPECT_EQ(focus->presses, 1);

    // An active pop-up without a focus widget takes it itself; with one, its
    // focus widget does.
    {
        KeyTarget popup(true, nullptr, Qt::Popup);
        popup.setFocusPolicy(Qt::NoFocus);
        popup.show();
        ASSERT_EQ(QApplication::activePopupWidget(), &popup);
        if (popup.focusWidget() == nullptr) {
            EXPECT_TRUE(deliver(false));
            EXPECT_EQ(popup.presses, 1);
        }
        // The count is 1 or 0 here, depending on whether the branch above ran, so the later check
        // compares with this snapshot.
        const int popupPresses = popup.presses;
        auto *inner = new KeyTarget(true, &popup);
        inner->show();
        inner->setFocus();
        ASSERT_EQ(popup.focusWidget(), inner);
        EXPECT_TRUE(deliver(false));
        EXPECT_EQ(inner->presses, 1);
        EXPECT_EQ(popup.presses, popupPresses);
        EXPECT_EQ(grabber.presses, 1);
        popup.close();
    }
    grabber.releaseKeyboard();
    // Still the single press from the first delivery: neither the grabber nor the pop-up passed an
    // event on.
    EXPECT_EQ(focus->presses, 1);
}

TEST(StyleSheetReader, TakesLatinOneUpToTheFirstNul)
{
    // The lengths 34 and 5 are given explicitly because a QByteArray built from a bare C string
    // would end at the embedded nul and leave nothing after it to cut off. The byte e9 is U+00E9
    // in Latin-1 but not valid UTF-8 on its own, so it tells the two decodings apart.
    const struct
    {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {QByteArray("QLabel { color: red; }"), QStringLiteral("QLabel { color: red; }")},
        {QByteArray("QLabel {}\0QWidget { color: red; }", 34), QStringLiteral("QLabel {}")},
        {QByteArray("\0rest", 5), QString()},
        {QByteArray("/* caf\xe9 */"), QStringLiteral("/* caf\u00e9 */")},
        {QByteArray(), QString()},
    };
    for (const auto &c : cases) {
        QByteArray bytes = c.bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(readStyleSheet(&buffer), c.text);
    }
    EXPECT_EQ(readStyleSheet(nullptr), QString());
}
