/*
 * Checks a button that can be dragged out and that takes dropped XML, with its state kept in a
 * QGuiValue. A drag out leaves the value at 1, and a drop sets it to 2 and stores the parsed
 * document with the value. Frame 1 is the idle picture and frame 2 the one shown while an
 * acceptable drag hovers. Events are built by hand and delivered directly, so no real drag and
 * drop session is needed.
 */
#include "GuiTestSupport.h"

#include "foundation/QGuiValue.h"
#include "gui/QDragButton.h"
#include "gui/RzXmlPayload.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>

namespace {

using DragButtonTest = GuiTest;

// Drops reach a widget only from a running drag; the test hands them over directly.
struct DropProbe : QDragButton
{
    using QDragButton::QDragButton;
    using QDragButton::dropEvent;
};

// In a move event the changed button is Qt::NoButton, and the held left button belongs in the set
// of pressed buttons. sendEvent() delivers at once, so the caller can check the result on the next
// line.
void moveHeld(QWidget *w, QPoint pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

TEST_F(DragButtonTest, SizeAndFrames)
{
    const QString file = strip(QStringLiteral("drag.png"), 30, 30, 3, true);
    QDragButton button(nullptr, file, nullptr);
    EXPECT_EQ(button.size(), QSize(30, 30));
    EXPECT_EQ(button.objectName(), QStringLiteral("QDragButton"));
    EXPECT_EQ(render(&button).pixelColor(15, 15), frameColour(1, 3));
    QMimeData data;
    data.setText(QStringLiteral("x-slot"));
    QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.frame(), 2);
    EXPECT_EQ(render(&button).pixelColor(15, 15), frameColour(2, 3));
}

TEST_F(DragButtonTest, DragStartsOnlyOutsideTheButton)
{
    const QString file = strip(QStringLiteral("drag.png"), 30, 30, 3, true);
    // The limits are not symmetric: on a 30 pixel button, 30 still counts as inside and 31 as
    // outside, while -1 is outside on the other edge.
    struct Case
    {
        QPoint local;
        bool starts;
    } cases[] = {{QPoint(30, 10), false}, {QPoint(31, 10), true}, {QPoint(-1, 10), true},
                 {QPoint(10, 30), false}, {QPoint(10, 31), true}, {QPoint(10, -1), true}};
    for (const Case &c : cases) {
        QWidget parent;
        QGuiValue value(1);
        QDragButton button(&parent, file, &value);
        // Away from the parent's origin, a mix-up of parent and local coordinates would change
        // which cases start a drag.
        button.move(50, 40);
        QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        moveHeld(&button, c.local);
        QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, c.local);
        // Offscreen the drag ends at once: a started drag leaves the value at 1 and the idle frame.
        EXPECT_EQ(value.value() == 1.0, c.starts) << c.local.x() << "," << c.local.y();
        EXPECT_EQ(button.frame(), 1);
        EXPECT_FALSE(button.isDragActive());
    }
}

TEST_F(DragButtonTest, WithoutAValueADragOutReturnsToIdle)
{
    QDragButton button(nullptr, strip(QStringLiteral("drag.png"), 30, 30, 3, true), nullptr);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    moveHeld(&button, QPoint(-5, 5));
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(-5, 5));
    EXPECT_EQ(button.frame(), 1);
    EXPECT_FALSE(button.isDragActive());
}

TEST_F(DragButtonTest, AcceptsSlotDragsFromOtherButtonsOnly)
{
    QDragButton self(nullptr, QString(), nullptr), other(nullptr, QString(), nullptr);
    QMimeData slot, wrongText;
    slot.setText(QStringLiteral("x-slot"));
    wrongText.setText(QStringLiteral("other"));
    // The text decides, not the data formats: this object carries x-slot data but is refused
    // because its text differs.
    wrongText.setData(QStringLiteral("x-slot"), "<a/>");
    EXPECT_TRUE(QDragButton::acceptsDrag(&slot, &other, &self));
    // Qt reports a null source when the drag comes from another application, and such drags are
    // accepted.
    EXPECT_TRUE(QDragButton::acceptsDrag(&slot, nullptr, &self));
    EXPECT_FALSE(QDragButton::acceptsDrag(&slot, &self, &self));
    EXPECT_FALSE(QDragButton::acceptsDrag(&wrongText, &other, &self));
    EXPECT_FALSE(QDragButton::acceptsDrag(nullptr, &other, &self));
}

TEST_F(DragButtonTest, DropStoresTheCheckedDocument)
{
    // Besides text that is not XML, two well-formed-looking payloads are refused: one with a
    // DOCTYPE that declares an entity, and one whose tags bring it to kRzXmlPayloadMaxBytes + 7
    // bytes, just over the limit.
    struct Case
    {
        QByteArray payload;
        bool kept;
    } cases[] = {
        {"<slot a=\"1\"><x/></slot>", true},
        {"not xml at all", false},
        {"<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY e \"boom\">]><s>&e;</s>", false},
        {"<s>" + QByteArray(kRzXmlPayloadMaxBytes, 'x') + "</s>", false},
    };
    for (const Case &c : cases) {
        QGuiValue value(1);
        DropProbe button(nullptr, QString(), &value);
        QMimeData data;
        data.setText(QStringLiteral("x-slot"));
        data.setData(QStringLiteral("x-slot"), c.payload);
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        button.dropEvent(&drop);
        // The value becomes 2 even when the payload is refused, so a reader of the value must
        // still check the document for null.
        EXPECT_EQ(value.value(), 2.0);
        const QDomDocument stored = value.documents()->dropDocument();
        EXPECT_EQ(stored.isNull(), !c.kept) << c.payload.left(40).constData();
        if (c.kept) {
            EXPECT_EQ(stored.documentElement().tagName(), QStringLiteral("slot"));
        }
        EXPECT_EQ(button.frame(), 1);
    }
}

} // namespace
