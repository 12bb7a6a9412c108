/*
 * Exercises the label family: how a text is shortened to fit, what is painted, and how clicks,
 * edits, drops and drags reach the bound QGuiValue or the label's signals. The fitting tests
 * measure text with the same sort of painter that the label is given, so their widths hold for
 * whichever font is installed. Painting is checked through rendered pixels, and the interaction
 * tests count signals to prove that an action takes effect once. The last tests cover the variants
 * with a background image, with an option menu and for line input.
 */
#include "GuiTestSupport.h"

#include "foundation/QGuiValue.h"
#include "gui/QBackgroundLabel.h"
#include "gui/QGuiLabel.h"
#include "gui/QLabelOptionMenu.h"
#include "gui/RzQLineEdit.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

using LabelTest = GuiTest;

// What fitting returns for label at its size.
QString fitted(QGuiLabel &label)
{
    // The image only gives the painter a device with font metrics; nothing is drawn on it.
    // textWidth uses the same format, so both measure text alike.
    QImage image(8, 8, QImage::Format_ARGB32);
    QPainter painter(&image);
    return label.fittedText(&painter);
}

int textWidth(const QFont &font, const QString &text)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setFont(font);
    // An empty rectangle is enough: boundingRect returns the area the text needs, not the part
    // that fits.
    return painter.boundingRect(QRect(0, 0, 0, 0), Qt::TextSingleLine, text).width();
}

TEST_F(LabelTest, FittingShortensTheMiddleStepByStep)
{
    QGuiLabel probe(nullptr, false);
    const QFont font = probe.labelFont();
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRST");
    // The text has 20 letters, and the steps keep 7, then 4, then 2 letters at each end around
    // three dots. Each width is the measured text plus 4 pixels, just enough for that step. At 10
    // pixels the shortest form is returned, as there is no further step, while the nine-letter
    // text stays whole at the same width.
    struct Case
    {
        QString text;
        int width; // label width
        QString expected;
    } cases[] = {
        {letters, textWidth(font, letters) + 4, letters},
        {letters, textWidth(font, QStringLiteral("ABCDEFG...NOPQRST")) + 4, QStringLiteral("ABCDEFG...NOPQRST")},
        {letters, textWidth(font, QStringLiteral("ABCD...QRST")) + 4, QStringLiteral("ABCD...QRST")},
        {letters, 10, QStringLiteral("AB...ST")},
        {QStringLiteral("ABCDEFGHI"), 10, QStringLiteral("ABCDEFGHI")},
    };
    for (const Case &c : cases) {
        QGuiLabel label(nullptr, false);
        label.setFixedSize(c.width, 20);
        label.setText(c.text);
        EXPECT_EQ(fitted(label), c.expected) << c.width;
    }
}

TEST_F(LabelTest, ShrinkModeStepsTheFontDownBeforeShortening)
{
    const QString text = QStringLiteral("ABCDEFGHIJKLMNOPQRST");
    QFont font = QGuiLabel(nullptr, false).labelFont();
    font.setPointSize(9);
    QGuiLabel label(nullptr, false);
    label.setShrinkFont(true);
    label.setText(text);
    // Wide enough for the text at 9 points, so neither the font nor the text has to give way.
    label.setFixedSize(textWidth(font, text) + 4, 20);
    EXPECT_EQ(fitted(label), text);
    EXPECT_EQ(label.labelFont().pointSize(), 9);

    label.setFixedSize(10, 20);
    EXPECT_EQ(fitted(label), QStringLiteral("AB...ST"));
    // Read after fitting. The font has stopped at 7 points, and only then was the text shortened,
    // here down to its last step.
    EXPECT_EQ(label.labelFont().pointSize(), 7);
}

TEST_F(LabelTest, RenderingFollowsTheLabelsOptions)
{
    // A box label, enabled and disabled: the fill shows at full and half opacity.
    QGuiLabel box(nullptr, false);
    box.setFixedSize(40, 20);
    box.setBackgroundColor(QColor(200, 0, 0));
    // The sample lies well inside the outline, so it shows the fill alone.
    EXPECT_EQ(render(&box, Qt::black).pixelColor(20, 15), QColor(200, 0, 0));
    box.setEnabled(false);
    const QColor half = render(&box, Qt::black).pixelColor(20, 15);
    // Red 200 at half opacity over black gives 100; the tolerance of 2 allows for rounding in the
    // blend.
    EXPECT_NEAR(half.red(), 100, 2);
    EXPECT_EQ(half.green(), 0);
    // The outline at (1, 1) is drawn in the frame colour.
    box.setEnabled(true);
    box.setFrameColor(QColor(0, 0, 250));
    // Column 1 at half height lies on the left edge of the outline.
    EXPECT_EQ(render(&box, Qt::black).pixelColor(1, 10), QColor(0, 0, 250));

    // The shadow is drawn in the shadow colour, the text in the foreground.
    QGuiLabel shadowed(nullptr, false);
    shadowed.setFixedSize(60, 30);
    shadowed.setText(QStringLiteral("III"));
    shadowed.setShadowColor(QColor(0, 255, 0));
    QPalette palette;
    // WindowText is the palette role for a label's foreground.
    palette.setColor(QPalette::WindowText, QColor(255, 0, 255));
    shadowed.setPalette(palette);
    const QImage image = render(&shadowed, Qt::black);
    bool sawShadow = false, sawText = false;
    // The position of the glyphs depends on the font, so the whole image is searched instead of
    // fixed points. The thresholds leave room for smoothed edges, and no pixel can satisfy both:
    // the shadow needs green above 200, the text green below 50.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            sawShadow |= c.green() > 200 && c.red() < 50;
            sawText |= c.red() > 200 && c.blue() > 200 && c.green() < 50;
        }
    EXPECT_TRUE(sawShadow);
    EXPECT_TRUE(sawText);
}

TEST_F(LabelTest, PasswordLabelsDrawStarsOnly)
{
    // Drawn with and without the shadow, the password's letters never show:
    // the starred text draws the same pixels as five stars.
    for (bool shadow : {false, true}) {
        QGuiLabel secret(nullptr, false), stars(nullptr, false);
        // Size and shadow must be the same on both labels, or the images would differ for reasons
        // unrelated to the text.
        for (QGuiLabel *l : {&secret, &stars}) {
            l->setFixedSize(80, 20);
            if (shadow)
                l->setShadowColor(Qt::green);
        }
        // W is far wider than a star in proportional fonts, so even a layout still measured from
        // the real letters would shift the pixels. The echo mode is set after the text and has to
        // hide a text that is already there.
        secret.setText(QStringLiteral("WWWWW"));
        secret.setEchoMode(QLineEdit::Password);
        stars.setText(QStringLiteral("*****"));
        EXPECT_EQ(render(&secret), render(&stars)) << shadow;
    }
}

TEST_F(LabelTest, PressRecordsLeftPressesAndClicksForEveryButton)
{
    QGuiLabel label(nullptr, false);
    label.resize(50, 20);
    QSignalSpy clicked(&label, &QGuiLabel::labelClicked);
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(7, 9));
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(7, 9));
    QTest::mousePress(&label, Qt::RightButton, Qt::NoModifier, QPoint(30, 3));
    QTest::mouseRelease(&label, Qt::RightButton, Qt::NoModifier, QPoint(30, 3));
    EXPECT_EQ(clicked.count(), 2);
    // The right press at (30, 3) emitted its click but left the recorded position of the left
    // press in place.
    EXPECT_EQ(label.pressPosition(), QPoint(7, 9));
}

TEST_F(LabelTest, CommittingAnEditSetsTheBoundValueOnce)
{
    QWidget window;
    QGuiLabel label(&window, true);
    label.resize(80, 20);
    QGuiValue value(1);
    value.setValue(0.25);
    // The value is set and bound before the spies are created, so they count only what the edit
    // causes.
    label.setValue(&value);
    window.show();
    // textChanged is overloaded, one form taking a QGuiValue, so the signal has to be picked by
    // its argument type.
    QSignalSpy changed(&label, qOverload<QGuiLabel *>(&QGuiLabel::textChanged));
    QSignalSpy done(&label, &QGuiLabel::textChangedDone);
    QSignalSpy valueChanges(&value, &QGuiValue::valueChangedSignal);

    label.startEdit();
    ASSERT_TRUE(label.isEditing());
    label.editor()->setText(QStringLiteral("typed"));
    // Return makes QLineEdit emit editingFinished, which is what ends the edit.
    QTest::keyClick(label.editor(), Qt::Key_Return);
    // Losing the focus ends the same edit again: it must not count twice.
    emit label.editor()->editingFinished();

    EXPECT_FALSE(label.isEditing());
    EXPECT_EQ(label.text(), QStringLiteral("typed"));
    EXPECT_EQ(value.text(), QStringLiteral("typed"));
    // Besides the text, committing changes the number from 0.25 to 1.0; both changes together give
    // a single valueChangedSignal.
    EXPECT_EQ(value.value(), 1.0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(valueChanges.count(), 1);
}

TEST_F(LabelTest, BindingFollowsOnlyTheLiveCurrentValue)
{
    QGuiLabel label(nullptr, false);
    // Allocated on the heap so that it can be deleted further down while it is the bound value.
    auto *first = new QGuiValue(1);
    QGuiValue second(2);
    label.setValue(first);
    label.setValue(&second);
    // The label was bound to second just before, so a change in the former value must not reach
    // it.
    first->setText(QStringLiteral("old"));
    EXPECT_EQ(label.text(), QString());
    second.setText(QStringLiteral("new"));
    EXPECT_EQ(label.text(), QStringLiteral("new"));
    second.setEnabled(false);
    EXPECT_FALSE(label.isEnabled());

    label.setValue(first);
    delete first;
    // The label has to drop its pointer when the value dies, or later calls would reach freed
    // memory.
    EXPECT_EQ(label.labelValue(), nullptr);
    label.textChanged(&second); // a late notice from a value no longer bound
    EXPECT_EQ(label.text(), QStringLiteral("new"));
}

TEST_F(LabelTest, DropsNeedTheDropFormat)
{
    QGuiLabel label(nullptr, false);
    label.setDropFormat(QStringLiteral("x-item"));
    EXPECT_TRUE(label.acceptDrops());
    QMimeData good, wrong;
    good.setData(QStringLiteral("x-item"), "payload");
    // The second format is there to show that it is left out of the data passed on.
    good.setText(QStringLiteral("extra"));
    // Here the format name is only the text; the data itself is offered as plain text, so it must
    // be refused.
    wrong.setText(QStringLiteral("x-item"));
    EXPECT_TRUE(label.acceptsDrop(&good));
    EXPECT_FALSE(label.acceptsDrop(&wrong));

    QList<QMimeData *> dropped;
    // The pointer is kept because the test takes over the emitted object and deletes it at the
    // end.
    QObject::connect(&label, &QGuiLabel::itemDropped, [&](QMimeData *d) { dropped.append(d); });
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &good, Qt::LeftButton, Qt::NoModifier);
    label.dropEvent(&drop);
    ASSERT_EQ(dropped.size(), 1);
    QMimeData *data = dropped.at(0);
    ASSERT_NE(data, nullptr);
    // The emitted data is an object of its own with just the drop format, not the event's data,
    // which also carries the text.
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("x-item")});
    EXPECT_EQ(data->data(QStringLiteral("x-item")), QByteArray("payload"));
    delete data;
}

TEST_F(LabelTest, DragDataGoesWithTheFirstDrag)
{
    QGuiLabel label(nullptr, false);
    label.resize(40, 20);
    label.setDragData(new QMimeData);
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // From (2, 2) to (35, 15) is 33 + 13 = 46 pixels, well past Qt's default start distance of 10,
    // so this one move begins the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(35, 15), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &move);
    // A QDrag takes ownership of its mime data, so the label must not keep a pointer to it.
    EXPECT_EQ(label.dragData(), nullptr);
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(35, 15));
}

TEST_F(LabelTest, MissingImageGivesAnEmptyLabel)
{
    QGuiLabel label(nullptr, false);
    // Starts at a visible size so that the drop to 0 by 0 can be seen to come from the failed
    // load.
    label.resize(30, 30);
    label.setPixmap(m_dir.filePath(QStringLiteral("missing.png")));
    EXPECT_EQ(label.size(), QSize(0, 0));
}

TEST_F(LabelTest, BackgroundLabelSetsItsValueAndShowsItsText)
{
    const QString image = solid(QStringLiteral("bg.png"), 60, 20, QColor(10, 20, 30));
    QBackgroundLabel label(nullptr, image);
    EXPECT_EQ(label.size(), QSize(60, 20));
    EXPECT_EQ(label.editor(), nullptr);
    // Even with clickable switched off, the press below puts 1.0 into the value and emits
    // labelClicked once.
    label.setClickable(false);
    QGuiValue value(1);
    label.setValue(&value);
    value.setText(QStringLiteral("shown"));
    // The two texts differ on purpose: after painting, the label reports the bound value's text
    // and not this one.
    label.setText(QStringLiteral("other"));
    QSignalSpy clicked(&label, &QGuiLabel::labelClicked);
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(value.value(), 1.0);
    EXPECT_EQ(clicked.count(), 1);

    // With the box the image is drawn; without it the image is not.
    label.setBox(true);
    const QImage boxed = render(&label, Qt::black);
    EXPECT_EQ(label.text(), QStringLiteral("shown"));
    // The corner pixel belongs to the image and is clear of the text.
    EXPECT_EQ(boxed.pixelColor(1, 1), QColor(10, 20, 30));
    label.setBox(false);
    EXPECT_NE(render(&label, Qt::black).pixelColor(1, 1), QColor(10, 20, 30));
}

TEST_F(LabelTest, OptionMenuTakesTheChosenItem)
{
    QLabelOptionMenu label(nullptr, QString());
    QGuiValue value(1);
    label.setValue(&value);
    label.setText(QStringLiteral("start"));
    for (const char *item : {"one", "two", "three"})
        label.addItem(QString::fromLatin1(item));
    // The press returns while the menu is still open, so the test can close it and later trigger
    // an action by hand.
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    label.menu()->hide();
    // Items are numbered from 0, so -1 cannot be confused with a choice. Closing the menu also
    // leaves the label's text alone.
    EXPECT_EQ(value.value(), -1.0);
    EXPECT_EQ(label.text(), QStringLiteral("start"));
    // Index 2 is the third item; its index becomes the number, and its text goes to both the label
    // and the value.
    label.menuActions().at(2)->trigger();
    EXPECT_EQ(value.value(), 2.0);
    EXPECT_EQ(label.text(), QStringLiteral("three"));
    EXPECT_EQ(value.text(), QStringLiteral("three"));
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
}

TEST_F(LabelTest, LineEditGivesUpTheFocusOnEscape)
{
    QWidget window;
    RzQLineEdit edit(&window);
    window.show();
    edit.setFocus();
    QApplication::setActiveWindow(&window);
    // The window is active now, so the request takes effect here; the earlier one could only be
    // remembered by the window.
    edit.setFocus();
    edit.setText(QStringLiteral("abc"));
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_FALSE(edit.hasFocus());
    // Escape gives up the focus but does not undo what was entered.
    EXPECT_EQ(edit.text(), QStringLiteral("abc"));
}

} // namespace
