/*
 * Sends hand-built Qt drag and key events through the forwarding classes and checks what arrives
 * at the receiving widgets. For drags, an RzDragForwardView lies over a host widget and passes
 * events to the child under the point; the DropTarget children write to one shared log, so the
 * order of events across both can be compared. For keys, a KeyTarget records the presses that
 * RzKeyForwardView and RzKeyForwardWindow send it. The action conversion, key code table and mime
 * data class are also checked on their own.
 */
#include "platform/RzDragDrop.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A child of the host that records the drag events it gets.
class DropTarget : public QWidget
{
public:
    // The log stays the caller's and must outlive the widget.
    DropTarget(QWidget *parent, const QRect &geometry, QStringList *log, const QString &name)
        : QWidget(parent), m_log(log), m_name(name)
    {
        setGeometry(geometry);
        setAcceptDrops(true);
    }
    // The test changes these between events to choose the next answer.
    bool acceptEnter = true;
    bool rejectMove = false;
    bool acceptDrop = true;
    Qt::DropAction action = Qt::CopyAction;
    // Copied out of the event, which is gone by the time the test looks at the result.
    QStringList formats;
    QList<QUrl> urls;
    QString text;
    bool hasText = false;
    QPoint lastPos;

protected:
    // Enter and move events derive from QDropEvent, so one function serves all three handlers.
    void record(const char *what, QDropEvent *e)
    {
        *m_log << m_name + QLatin1Char(':') + QLatin1String(what);
        formats = e->mimeData()->formats();
        urls = e->mimeData()->urls();
        text = e->mimeData()->text();
        hasText = e->mimeData()->hasText();
        lastPos = e->pos();
    }
    void dragEnterEvent(QDragEnterEvent *e) override
    {
        record("enter", e);
        e->setDropAction(action);
        e->setAccepted(acceptEnter);
    }
    void dragMoveEvent(QDragMoveEvent *e) override
    {
        record("move", e);
        e->setDropAction(action);
        // Unless told to reject, the handler leaves the accepted mark as it arrived, so the answer
        // to a move also shows how the view prepared the event.
        if (rejectMove)
            e->ignore();
    }
    // A leave event carries neither position nor data, so record() cannot be used here.
    void dragLeaveEvent(QDragLeaveEvent *) override { *m_log << m_name + QStringLiteral(":leave"); }
    void dropEvent(QDropEvent *e) override
    {
        record("drop", e);
        e->setDropAction(action);
        e->setAccepted(acceptDrop);
    }

private:
    QStringList *m_log;
    QString m_name;
};

// A host with two children side by side and a forwarding view over it.
class RzDragDropTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->setGeometry(100, 100, 200, 100);
        // The host owns both children; left and right only refer to them. The right child ends at
        // x = 160, which leaves a bare strip up to 200 where the host itself is hit.
        left = new DropTarget(host.get(), QRect(0, 0, 100, 100), &log, QStringLiteral("left"));
        right = new DropTarget(host.get(), QRect(100, 0, 60, 100), &log, QStringLiteral("right"));
        view = std::make_unique<RzDragForwardView>();
        // The same rectangle as the host, so a point in the view is the same point in the host:
        // (120, 20) becomes (20, 20) inside the right child, which starts at x = 100.
        view->setGeometry(100, 100, 200, 100);
        view->setHostWidget(host.get());
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/music/a.wav")),
                      QUrl::fromLocalFile(QStringLiteral("/music/b.wav"))});
        // Present so that the tests can show it is not handed on: the target sees the text format
        // but an empty text.
        mime.setText(QStringLiteral("dragged text"));
    }
    void TearDown() override
    {
        // The view goes first because it removes its own cursor. The override cursors form a stack
        // shared by the whole application, so anything left on it would disturb the next test.
        view.reset();
        while (QGuiApplication::overrideCursor() != nullptr)
            QGuiApplication::restoreOverrideCursor();
    }

    // The answer the view gives a drag event at p (view coordinates).
    Qt::DropAction enter(const QPoint &p, QMimeData *data = nullptr)
    {
        // Both copy and move are offered, so either action a target picks is a permitted one.
        QDragEnterEvent e(p, Qt::CopyAction | Qt::MoveAction, data ? data : &mime, Qt::LeftButton,
                          Qt::NoModifier);
        view->dragEnterEvent(&e);
        // A refused event may still carry a drop action, so refusal is reported as IgnoreAction
        // whatever the action says.
        return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    }
    Qt::DropAction move(const QPoint &p)
    {
        QDragMoveEvent e(p, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        view->dragMoveEvent(&e);
        return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    }
    bool drop(const QPoint &p)
    {
        QDropEvent e(QPointF(p), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        view->dropEvent(&e);
        return e.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent e;
        view->dragLeaveEvent(&e);
    }
    // Qt only shows the top of the cursor stack, so the depth has to be found by emptying it.
    int overrideDepth()
    {
        // Count by popping, then push the same number back.
        int depth = 0;
        while (QGuiApplication::overrideCursor() != nullptr) {
            EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
            QGuiApplication::restoreOverrideCursor();
            ++depth;
        }
        // The popped cursors were all expected to be forbidden ones, so equal new ones restore the
        // state the view relies on for its later pop.
        for (int k = 0; k < depth; ++k)
            QGuiApplication::setOverrideCursor(QCursor(Qt::ForbiddenCursor));
        return depth;
    }

    // Declared before the host, so it is destroyed after the children that write to it.
    QStringList log;
    std::unique_ptr<QWidget> host;
    DropTarget *left = nullptr;
    DropTarget *right = nullptr;
    std::unique_ptr<RzDragForwardView> view;
    QMimeData mime;
};

} // namespace

TEST(RzDragConversions, TableConvertsBothWays)
{
    // Each Qt action maps to its own native bit and the bits add up: copy and link give 1 + 2 = 3,
    // and the full mask gives 1 + 2 + 16 = 19. A bit with no counterpart, such as 0x8000, is
    // dropped.
    const struct
    {
        std::uint32_t actions;
        std::uint64_t operation;
    } toNative[] = {
        {Qt::MoveAction, 16}, {Qt::CopyAction | Qt::LinkAction, 3}, {0, 0}, {0x8000, 0}, {Qt::ActionMask, 19},
    };
    for (const auto &c : toNative)
        EXPECT_EQ(qtDropActionsToNSDragOperation(c.actions), c.operation) << c.actions;
    // This direction is coarser: zero stays zero, and each nonzero operation in the table allows
    // the whole mask 0xff. The value with bit 40 set would become zero if it were cut to 32 bits.
    const struct
    {
        std::uint64_t operation;
        std::uint32_t actions;
    } toQt[] = {
        {1, 0xff}, {0, 0}, {16, 0xff}, {std::uint64_t(1) << 40, 0xff}, {RzDragOperation::Every, 0xff},
    };
    for (const auto &c : toQt)
        EXPECT_EQ(nsDragOperationToQtDropActions(c.operation), c.actions) << c.operation;
}

TEST(RzDragMimeDataTest, ReportsUrlsAndAnEmptyText)
{
    // Both formats are reported even with nothing set, so hasText() is true while text() is empty.
    RzDragMimeData empty;
    EXPECT_EQ(empty.formats(), QStringList({QStringLiteral("text/uri-list"), QStringLiteral("text/plain")}));
    EXPECT_TRUE(empty.urls().isEmpty());
    EXPECT_TRUE(empty.hasText());
    EXPECT_TRUE(empty.text().isEmpty());

    RzDragMimeData two;
    two.setUrlList(
        {QUrl::fromLocalFile(QStringLiteral("/x/1.wav")), QUrl::fromLocalFile(QStringLiteral("/x/2.wav"))});
    EXPECT_TRUE(two.hasUrls());
    ASSERT_EQ(two.urls().size(), 2);
    EXPECT_EQ(two.urls().at(0).toLocalFile(), QStringLiteral("/x/1.wav"));
    EXPECT_EQ(two.urls().at(1).toLocalFile(), QStringLiteral("/x/2.wav"));
    EXPECT_TRUE(two.text().isEmpty());
    EXPECT_TRUE(two.hasFormat(QStringLiteral("text/plain")));
    // The format list is fixed and does not grow to match other types.
    EXPECT_FALSE(two.hasFormat(QStringLiteral("text/html")));
}

TEST_F(RzDragDropTest, TwoFilesReachTheChildUnderThePointAsUrls)
{
    EXPECT_EQ(enter(QPoint(10, 20)), Qt::CopyAction);
    EXPECT_EQ(log, QStringList({QStringLiteral("left:enter")}));
    EXPECT_EQ(left->formats, QStringList({QStringLiteral("text/uri-list"), QStringLiteral("text/plain")}));
    ASSERT_EQ(left->urls.size(), 2);
    EXPECT_EQ(left->urls.at(0).toLocalFile(), QStringLiteral("/music/a.wav"));
    EXPECT_EQ(left->urls.at(1).toLocalFile(), QStringLiteral("/music/b.wav"));
    EXPECT_TRUE(left->hasText);
    EXPECT_TRUE(left->text.isEmpty());
    EXPECT_EQ(left->lastPos, QPoint(10, 20));
    EXPECT_EQ(view->currentWidget(), left);

    // Plain text only: the same formats, no URLs.
    QMimeData text;
    text.setText(QStringLiteral("words"));
    // Enters the same child again with other data; the empty URL list shows that nothing from the
    // first drag is kept.
    EXPECT_EQ(enter(QPoint(10, 20), &text), Qt::CopyAction);
    EXPECT_TRUE(left->urls.isEmpty());
    EXPECT_EQ(left->formats.size(), 2);
}

TEST_F(RzDragDropTest, RefusedTargetShowsTheForbiddenCursorOnceUntilAMoveIsAccepted)
{
    left->acceptEnter = false;
    EXPECT_EQ(enter(QPoint(10, 20)), Qt::IgnoreAction);
    EXPECT_TRUE(view->forbiddenCursorShown());
    EXPECT_EQ(overrideDepth(), 1);
    // A second refusal must not push another cursor, since one accepted move later has to clear
    // the stack completely.
    EXPECT_EQ(enter(QPoint(11, 20)), Qt::IgnoreAction);
    EXPECT_EQ(overrideDepth(), 1);
    // A move the target does not reject keeps the accepted mark.
    left->action = Qt::MoveAction;
    // The target's present answer decides, not the earlier refusal: acceptEnter is still false,
    // yet this move is accepted and takes the cursor away.
    EXPECT_EQ(move(QPoint(12, 20)), Qt::MoveAction) << qPrintable(log.join(QLatin1Char(' ')));
    EXPECT_FALSE(view->forbiddenCursorShown());
    EXPECT_EQ(overrideDepth(), 0);
    EXPECT_EQ(move(QPoint(13, 20)), Qt::MoveAction);
    EXPECT_EQ(overrideDepth(), 0);
    left->rejectMove = true;
    EXPECT_EQ(move(QPoint(14, 20)), Qt::IgnoreAction);
    // The depth has to be 1 here for the zero after the reset to prove that the destructor removed
    // the cursor.
    EXPECT_EQ(overrideDepth(), 1);
    // The view takes its cursor with it.
    view.reset();
    EXPECT_EQ(overrideDepth(), 0);
}

TEST_F(RzDragDropTest, ARefusedDragThatLeavesOrDropsTakesTheForbiddenCursorAlong)
{
    // The override cursor would otherwise stay over every window after the
    // drag went elsewhere.
    left->acceptEnter = false;
    EXPECT_EQ(enter(QPoint(10, 20)), Qt::IgnoreAction);
    EXPECT_EQ(overrideDepth(), 1);
    leave();
    EXPECT_FALSE(view->forbiddenCursorShown());
    EXPECT_EQ(overrideDepth(), 0);
    // Coming back still refused pushes it again, once; a drop ends the drag.
    EXPECT_EQ(enter(QPoint(10, 20)), Qt::IgnoreAction);
    EXPECT_EQ(overrideDepth(), 1);
    // Only the cursor matters here, so the answer to the drop is not looked at.
    drop(QPoint(10, 20));
    EXPECT_FALSE(view->forbiddenCursorShown());
    EXPECT_EQ(overrideDepth(), 0);
}

TEST_F(RzDragDropTest, LeaveEventsFollowTheTarget)
{
    // A leave before any enter reaches nobody.
    leave();
    EXPECT_TRUE(log.isEmpty());
    enter(QPoint(10, 20));
    move(QPoint(120, 20)); // over the right child
    // Crossing to another child sends a leave to the old target and then the move itself; the new
    // target gets no enter first.
    EXPECT_EQ(log, QStringList({QStringLiteral("left:enter"), QStringLiteral("left:leave"),
                                QStringLiteral("right:move")}));
    EXPECT_EQ(right->lastPos, QPoint(20, 20));
    log.clear();
    leave();
    // Coming back over the left child: the right one gets a second leave.
    enter(QPoint(10, 20));
    // leave() passes the event on but keeps the right child as the current target. The enter over
    // the left child therefore sees a change of target and sends the right one a leave again.
    EXPECT_EQ(log, QStringList({QStringLiteral("right:leave"), QStringLiteral("right:leave"),
                                QStringLiteral("left:enter")}));
    // Nothing under the point: the host itself is the target; as it does not
    // handle moves, the move stays accepted.
    log.clear();
    // x = 190 lies beyond the right child's edge at 160. No handler picks an action here, so the
    // answer is the copy action the event came with.
    EXPECT_EQ(move(QPoint(190, 20)), Qt::CopyAction);
    EXPECT_EQ(view->currentWidget(), host.get());
    EXPECT_EQ(log, QStringList({QStringLiteral("left:leave")}));
}

TEST_F(RzDragDropTest, DropAnswersWhetherTheTargetAccepted)
{
    enter(QPoint(10, 20));
    // Cleared so that the comparison below sees only what the drop causes.
    log.clear();
    EXPECT_TRUE(drop(QPoint(120, 30)));
    // The drop moves the target on without a leave.
    EXPECT_EQ(log, QStringList({QStringLiteral("right:drop")}));
    EXPECT_EQ(right->urls.size(), 2);
    EXPECT_EQ(right->lastPos, QPoint(20, 30));
    right->acceptDrop = false;
    // The same target at the same point now refuses, so the result follows its accepted flag and
    // not the position.
    EXPECT_FALSE(drop(QPoint(120, 30)));
    // Without a host every drag is refused.
    view->setHostWidget(nullptr);
    EXPECT_FALSE(drop(QPoint(120, 30)));
    EXPECT_EQ(enter(QPoint(10, 20)), Qt::IgnoreAction);
}

TEST_F(RzDragDropTest, ChildDeletedBetweenDragsGetsNothing)
{
    enter(QPoint(10, 20));
    // Deleting a child also takes it out of the host's child list, so the host will not delete it
    // a second time.
    delete left;
    left = nullptr;
    EXPECT_EQ(view->currentWidget(), nullptr);
    leave();
    // The deleted widget is no longer a target to leave, so the right child gets its enter without
    // any leave before it.
    EXPECT_EQ(enter(QPoint(120, 20)), Qt::CopyAction);
    EXPECT_EQ(log, QStringList({QStringLiteral("left:enter"), QStringLiteral("right:enter")}));
    // The host going away refuses the drag.
    host.reset();
    // The right child went with the host. The view must notice the loss by itself, as
    // setHostWidget was not called again.
    EXPECT_EQ(enter(QPoint(120, 20)), Qt::IgnoreAction);
}

namespace {

// Records the key presses it receives and answers with a fixed flag.
class KeyTarget : public QWidget
{
public:
    explicit KeyTarget(bool accept) : m_accept(accept) {}
    // Holds copies, because the event lives only as long as its delivery.
    struct Press
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    QList<Press> presses;

protected:
    // Catches key presses before QWidget's own handling, which could use some of them up, for
    // instance Tab for moving the focus.
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress)
            return QWidget::event(e);
        auto *k = static_cast<QKeyEvent *>(e);
        presses.append({k->key(), k->modifiers(), k->text()});
        e->setAccepted(m_accept);
        // The return value only says that the event was processed; the widget's answer travels in
        // the accepted flag.
        return true;
    }

private:
    bool m_accept;
};

} // namespace

TEST(RzKeyForwarding, KeyCodeTable)
{
    // A lower-case letter gives the code of its capital: "a" is 0x61 and yields 0x41, "z" is 0x7a
    // and yields 0x5a. The space keeps 0x20, and the other texts in the table yield 0.
    const struct
    {
        const char *text;
        int code;
    } cases[] = {{" ", 0x20}, {"a", 0x41}, {"c", 0x43}, {"z", 0x5a}, {"A", 0}, {"1", 0}, {"ab", 0}, {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(rzKeyCodeForText(QString::fromLatin1(c.text)), c.code) << c.text;
}

TEST(RzKeyForwarding, ViewPassesCtrlKeyEquivalentsWithTheTablesCode)
{
    KeyTarget target(true);
    RzKeyForwardView view;
    // With Ctrl held, the event text is the control character 0x03. The target is still expected
    // to get "c", so the view cannot pass that text through unchanged.
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    // Without a key widget nothing is handled.
    EXPECT_FALSE(view.performKeyEquivalent(ctrlC));
    view.setKeyWidget(&target);
    EXPECT_TRUE(view.performKeyEquivalent(ctrlC));
    ASSERT_EQ(target.presses.size(), 1);
    EXPECT_EQ(target.presses[0].key, 0x43);
    EXPECT_EQ(target.presses[0].modifiers, Qt::ControlModifier);
    EXPECT_EQ(target.presses[0].text, QStringLiteral("c"));

    // "c" alone is no key equivalent: nothing is sent.
    QKeyEvent plainC(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    EXPECT_FALSE(view.performKeyEquivalent(plainC));
    // Has Ctrl and a letter from the table, and is turned down only because it is a release.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    EXPECT_FALSE(view.performKeyEquivalent(release));
    EXPECT_EQ(target.presses.size(), 1);

    // Ctrl and the space bar; the answer is the widget's accepted flag.
    KeyTarget refusing(false);
    view.setKeyWidget(&refusing);
    QKeyEvent ctrlSpace(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier, QStringLiteral(" "));
    EXPECT_FALSE(view.performKeyEquivalent(ctrlSpace));
    ASSERT_EQ(refusing.presses.size(), 1);
    EXPECT_EQ(refusing.presses[0].key, 0x20);
    EXPECT_EQ(refusing.presses[0].text, QStringLiteral(" "));

    // Sent to the view itself, an equivalent is consumed; a plain key passes on.
    view.setKeyWidget(&target);
    // Goes through Qt's normal delivery this time; the second recorded press shows that it takes
    // the same route to the key widget.
    QCoreApplication::sendEvent(&view, &ctrlC);
    EXPECT_TRUE(ctrlC.isAccepted());
    EXPECT_EQ(target.presses.size(), 2);
}

TEST(RzKeyForwarding, WindowPassesEveryKeyPressWithoutModifiers)
{
    RzKeyForwardWindow window;
    QKeyEvent one(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    QCoreApplication::sendEvent(&window, &one); // no key widget: dropped
    KeyTarget target(false);
    window.setKeyWidget(&target);
    QCoreApplication::sendEvent(&window, &one);
    QKeyEvent shiftA(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    QCoreApplication::sendEvent(&window, &shiftA);
    ASSERT_EQ(target.presses.size(), 2);
    // "1" has no code in the table, yet the press is delivered with key 0 and its text. The view,
    // in contrast, holds back what is not an equivalent.
    EXPECT_EQ(target.presses[0].key, 0);
    EXPECT_EQ(target.presses[0].text, QStringLiteral("1"));
    EXPECT_EQ(target.presses[0].modifiers, Qt::NoModifier);
    // rzKeyCodeForText() gives 0 for "A", yet 0x41 arrives here, so the window does not look up
    // the typed text as it stands.
    EXPECT_EQ(target.presses[1].key, 0x41);
    EXPECT_EQ(target.presses[1].modifiers, Qt::NoModifier);
    // A key widget that goes away is forgotten.
    {
        KeyTarget shortLived(true);
        window.setKeyWidget(&shortLived);
    }
    EXPECT_EQ(window.keyWidget(), nullptr);
    // Would reach a destroyed widget if the window still kept the old pointer.
    QCoreApplication::sendEvent(&window, &one);
}
