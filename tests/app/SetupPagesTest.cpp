// The setup view's tabs, the config controls over a container of named
// values, the panel view's painting and the privacy notice dialog.

#include "app/BivaneArtSetupView.h"
#include "app/BivaneConfigView.h"
#include "app/BivanePanelView.h"
#include "app/BivanePrivacyDialog.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzNode.h"
#include "foundation/RzValueContainer.h"
#include "gui/QBackgroundLabel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// The performer's menu values, by the names the config tab binds to.
class MenuValues : public RzNode, public RzValueContainer
{
public:
    // Names in leaveOut get no value, to try a control whose value is missing. Bases are built in
    // the order they are declared, so the RzNode part exists when the container is handed this.
    explicit MenuValues(const QStringList &leaveOut = QStringList())
        : RzNode(QStringLiteral("MenuValues")), RzValueContainer(this)
    {
        quint64 id = 0;
        for (const BivaneConfigView::Control &c : BivaneConfigView::Controls) {
            const QString name = QString::fromLatin1(c.valueName);
            if (leaveOut.contains(name))
                continue;
            // The id goes up only when a value is made, so left-out names leave no gap. Every
            // value starts at 0.0, which the press test relies on.
            QGuiValue *v = createValue(name, id++, 0.0, true);
            // A text made from the name, such as "MicInput choice", shows at once when a label is
            // bound to the wrong value.
            v->setText(name + QStringLiteral(" choice"));
        }
    }
};

// Compares channel by channel, alpha included, and leaves room for rounding in the blending: for
// an alpha of 200 the default accepts 198 to 202.
bool near(QRgb a, const QColor &b, int tolerance = 2)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance && std::abs(qAlpha(a) - b.alpha()) <= tolerance;
}

QImage renderOver(QWidget *widget, const QColor &fill)
{
    // A new QImage holds undefined pixels, so the fill is needed before painting. Leaving
    // DrawWindowBackground out of the flags keeps that fill wherever the widget itself paints
    // nothing.
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(fill);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The colour of top painted over bottom on a transparent pixel.
QColor over(const QColor &bottom, const QColor &top)
{
    // Lets QPainter do the blending in the same image format as renderOver, so the expected colour
    // follows the same rules as the painted one. Two layers of alpha 200 give 200 + 200 * 55 /
    // 255, about 243.
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, 1, 1, bottom);
    painter.fillRect(0, 0, 1, 1, top);
    // The painter has to be finished before the pixel is read.
    painter.end();
    return QColor::fromRgba(image.pixel(0, 0));
}

struct Labels
{
    QBackgroundLabel *caption = nullptr;
    QBackgroundLabel *value = nullptr;
};

// Finds the labels by position, the value label lying 25 pixels below its caption, which is one
// label height. A member stays null when nothing lies there, so callers check before they use it.
Labels labelsAt(QWidget *view, int x, int y)
{
    Labels out;
    for (QBackgroundLabel *l : view->findChildren<QBackgroundLabel *>()) {
        if (l->pos() == QPoint(x, y))
            out.caption = l;
        if (l->pos() == QPoint(x, y + 25))
            out.value = l;
    }
    return out;
}

TEST(SetupView, HasTheConfigTabCurrentAndThePrivacyTab)
{
    MenuValues values;
    BivaneArtSetupView view(nullptr, &values);
    QTabWidget *tabs = view.tabWidget();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(view.styleSheet(), QStringLiteral("background: transparent;"));
    EXPECT_EQ(tabs->size(), QSize(640, 480));
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Config"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Privacy"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_NE(qobject_cast<BivaneConfigView *>(tabs->widget(0)), nullptr);
    QLabel *notice = tabs->widget(1)->findChild<QLabel *>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), BivaneArtSetupView::privacyNotice());
    // The two spaces after "to" and the line break are part of the text compared; tidying them on
    // one side only breaks the test.
    EXPECT_TRUE(notice->text().contains(QStringLiteral("chosen to  use with Duolane.\nAll other")));
    EXPECT_EQ(notice->geometry(), QRect(120, 90, 400, 300));
    EXPECT_TRUE(notice->wordWrap());
}

TEST(ConfigView, SixteenLabelsAtTheTablePositionsWithTheirLook)
{
    MenuValues values;
    BivaneConfigView view(&values);
    view.resize(400, 320);
    // Two labels for a control, so sixteen stands for eight controls; a change to the table
    // changes this number.
    EXPECT_EQ(view.findChildren<QBackgroundLabel *>().size(), 16);
    for (const BivaneConfigView::Control &c : BivaneConfigView::Controls) {
        SCOPED_TRACE(c.caption);
        const Labels l = labelsAt(&view, c.x, c.y);
        ASSERT_NE(l.caption, nullptr);
        ASSERT_NE(l.value, nullptr);
        EXPECT_EQ(l.caption->size(), QSize(164, 25));
        EXPECT_EQ(l.value->size(), QSize(164, 25));
        EXPECT_EQ(l.caption->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(l.value->text(), QString::fromLatin1(c.valueName) + QStringLiteral(" choice"));
        EXPECT_EQ(l.caption->alignment(), Qt::AlignCenter);
        EXPECT_EQ(l.caption->textColor(), QColor(QStringLiteral("#b9bbc0")));
        EXPECT_EQ(l.value->textColor(), QColor(QStringLiteral("#c9cbd0")));
        EXPECT_EQ(l.caption->shadowColor(), QColor(QStringLiteral("#100808")));
        EXPECT_EQ(l.value->shadowColor(), QColor(QStringLiteral("#100808")));
        // Box and frame colours, painted over a transparent image.
        const QImage caption = renderOver(l.caption, Qt::transparent);
        const QImage value = renderOver(l.value, Qt::transparent);
        EXPECT_TRUE(near(caption.pixel(5, 6), QColor(20, 20, 50, 200)));
        EXPECT_TRUE(near(value.pixel(5, 6), QColor(20, 50, 60, 200)));
        // The frame line lies over the box.
        EXPECT_TRUE(near(caption.pixel(1, 12), over(QColor(20, 20, 50, 200), QColor(0, 0, 0, 200))));
        EXPECT_TRUE(near(value.pixel(1, 12), over(QColor(20, 50, 60, 200), QColor(10, 20, 30, 200))));
    }
}

TEST(ConfigView, ValueLabelsFollowTheirValueAndPressesSetIt)
{
    MenuValues values;
    BivaneArtSetupView setup(nullptr, &values);
    setup.hide();
    auto *view = qobject_cast<BivaneConfigView *>(setup.tabWidget()->widget(0));
    ASSERT_NE(view, nullptr);
    QGuiValue *mic = values.getValue(QStringLiteral("MicInput"));
    // The caption of MicInput is at (20, 130), so its value label is looked for at (20, 155).
    const Labels l = labelsAt(view, 20, 130);
    ASSERT_NE(l.value, nullptr);
    // Set after the view was built: the label has to take the new text by itself.
    mic->setText(QStringLiteral("USB Audio: In 2"));
    EXPECT_EQ(l.value->text(), QStringLiteral("USB Audio: In 2"));

    // The caption is pressed first, while every value is still 0.0, so an effect it should not
    // have would show in the loop below.
    QTest::mouseClick(l.caption, Qt::LeftButton);
    for (QGuiValue *v : values.values())
        EXPECT_EQ(v->value(), 0.0) << v->name().toStdString();
    QTest::mouseClick(l.value, Qt::LeftButton);
    // A press sets the value to 1.0, and the loop after it makes sure that no other value was
    // touched.
    EXPECT_EQ(mic->value(), 1.0);
    for (QGuiValue *v : values.values()) {
        if (v != mic) {
            EXPECT_EQ(v->value(), 0.0) << v->name().toStdString();
        }
    }
}

TEST(ConfigView, AMissingValueGivesAnEmptyUnboundLabel)
{
    MenuValues values({QStringLiteral("ChannelMode")});
    BivaneConfigView view(&values);
    // The caption is still there although its value is missing; the empty value label lies at (20,
    // 265).
    const Labels l = labelsAt(&view, 20, 240);
    ASSERT_NE(l.value, nullptr);
    EXPECT_TRUE(l.value->text().isEmpty());
    EXPECT_EQ(l.value->labelValue(), nullptr);
    // There is no check for this press: it has to return without a value to set.
    QTest::mouseClick(l.value, Qt::LeftButton);
    // Without a container the view still builds its full set of labels.
    BivaneConfigView none(nullptr);
    EXPECT_EQ(none.findChildren<QBackgroundLabel *>().size(), 16);
}

TEST(PanelView, PaintsNothingAnImageOrBevelLines)
{
    // A ground unlike the panel's own colours, so a pixel the panel left alone can be told from a
    // painted one.
    const QColor ground(255, 0, 255);
    BivanePanelView panel;
    EXPECT_EQ(panel.color(), QColor(QStringLiteral("#181820")));
    EXPECT_EQ(panel.bevelWidth(), 8);
    // Fixes the coordinates used below: the last column is 39 and the last row 29.
    panel.setFixedSize(40, 30);

    // Transparent: untouched, whatever the image and gradient.
    panel.setTransparent(true);
    QImage out = renderOver(&panel, ground);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            ASSERT_EQ(out.pixel(x, y), ground.rgba()) << x << "," << y;
    panel.setTransparent(false);

    // Gradient off: only the bevel lines.
    panel.setGradient(false);
    out = renderOver(&panel, ground);
    const QColor first = QColor(QStringLiteral("#181820")).lighter(180);
    QColor last = first;
    // Seven steps take the first of the eight bevel lines to the eighth. They are repeated one by
    // one, as the panel's colours are rounded at each step and a single larger factor could come
    // out differently.
    for (int i = 0; i < 7; ++i)
        last = last.darker(110);
    EXPECT_EQ(out.pixel(0, 0), first.rgba());
    EXPECT_EQ(out.pixel(0, 15), first.rgba());
    EXPECT_EQ(out.pixel(20, 0), first.rgba());
    // On the right the eight lines fill columns 32 (40 - 8) to 39 and darken outwards. On the left
    // there is one line: column 1 already shows the ground.
    EXPECT_EQ(out.pixel(32, 15), first.rgba());
    EXPECT_EQ(out.pixel(39, 15), last.rgba());
    EXPECT_EQ(out.pixel(20, 29), last.rgba());
    EXPECT_EQ(out.pixel(20, 15), ground.rgba());
    EXPECT_EQ(out.pixel(1, 10), ground.rgba());

    // Gradient on: the inside is the gradient's dark blue.
    panel.setGradient(true);
    out = renderOver(&panel, ground);
    EXPECT_TRUE(near(out.pixel(20, 0), first));
    EXPECT_TRUE(near(out.pixel(20, 1), QColor(QStringLiteral("#040c10")), 3));
    EXPECT_TRUE(near(out.pixel(20, 15), QColor(QStringLiteral("#040c10")), 3));

    // An image: only the image, scaled; the size follows the image.
    QImage green(10, 5, QImage::Format_ARGB32);
    green.fill(Qt::green);
    // Also fixes the panel at the image's 10 by 5, so minimum and maximum size agree.
    panel.setImage(green);
    EXPECT_EQ(panel.size(), QSize(10, 5));
    EXPECT_EQ(panel.minimumSize(), panel.maximumSize());
    // Made larger again to show that the image is stretched. Every pixel must be green, so no
    // bevel line lies over it.
    panel.setFixedSize(40, 30);
    out = renderOver(&panel, ground);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            ASSERT_EQ(out.pixel(x, y), QColor(Qt::green).rgba()) << x << "," << y;

    // A null image has size 0 by 0, and the panel follows that too.
    panel.setImage(QImage());
    EXPECT_EQ(panel.size(), QSize(0, 0));
}

// Runs the dialog with the given actions queued inside its event loop.
bool runPrivacyDialog(const std::function<void(BivanePrivacyDialog &)> &actions)
{
    BivanePrivacyDialog dialog(nullptr, true);
    // Queued before exec, which does not return until the dialog ends. Capturing by reference
    // works because dialog and actions both outlive that call.
    QTimer::singleShot(0, &dialog, [&] { actions(dialog); });
    dialog.exec();
    // Read after the dialog has ended; the result of exec is ignored, as the box decides and not
    // the way of closing.
    return dialog.showDialog;
}

TEST(PrivacyDialog, ShowAgainFollowsTheBoxWhateverEndsTheDialog)
{
    auto ok = [](BivanePrivacyDialog &d) {
        // Presses the real button, so its connection to the dialog is tried as well.
        d.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    };
    auto tick = [](BivanePrivacyDialog &d, bool on) {
        d.findChild<QCheckBox *>(QStringLiteral("checkBox"))->setChecked(on);
    };
    EXPECT_TRUE(runPrivacyDialog(ok));
    EXPECT_FALSE(runPrivacyDialog([&](BivanePrivacyDialog &d) {
        tick(d, true);
        d.close();
    }));
    EXPECT_FALSE(runPrivacyDialog([&](BivanePrivacyDialog &d) {
        tick(d, true);
        // Escape rejects a QDialog, so the ticked box must count on that path too.
        QTest::keyClick(&d, Qt::Key_Escape);
    }));
    EXPECT_TRUE(runPrivacyDialog([&](BivanePrivacyDialog &d) {
        tick(d, true);
        // The state at the end counts: a box ticked and then cleared again still gives true.
        tick(d, false);
        ok(d);
    }));
}

TEST(PrivacyDialog, FixedSizeCloseButtonOnlyAndTheNotice)
{
    BivanePrivacyDialog dialog(nullptr, true);
    // Equal minimum and maximum sizes are what keeps the dialog from being resized.
    EXPECT_EQ(dialog.minimumSize(), QSize(400, 320));
    EXPECT_EQ(dialog.maximumSize(), QSize(400, 320));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    const Qt::WindowFlags flags = dialog.windowFlags();
    // This flag turns the default title bar hints off, so the buttons present are those asked for
    // one by one.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    auto *check = dialog.findChild<QCheckBox *>(QStringLiteral("checkBox"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), QStringLiteral("Don't show again."));
    EXPECT_EQ(check->geometry(), QRect(20, 230, 151, 20));
    EXPECT_FALSE(check->isChecked());
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->geometry(), QRect(30, 270, 341, 32));
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok));
    QLabel *notice = nullptr;
    for (QLabel *l : dialog.findChildren<QLabel *>()) {
        // Found by its text, since the dialog may hold other labels, such as those inside its
        // controls.
        if (l->text() == BivanePrivacyDialog::notice())
            notice = l;
    }
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("chosen to  use with Duolane.\nAll other data")));
    EXPECT_EQ(notice->size(), QSize(360, 200));
    // The offset belongs to the widget around the notice, so it is the parent's position that is
    // checked.
    EXPECT_EQ(notice->parentWidget()->pos(), QPoint(20, 20));
    // The second constructor argument is the starting value of showDialog, seen here on a dialog
    // that is not run.
    EXPECT_FALSE(BivanePrivacyDialog(nullptr, false).showDialog);
}

} // namespace
