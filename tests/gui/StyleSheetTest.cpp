/*
 * Checks the program's style sheet with Qt's own style engine: that it parses, that its selectors
 * name real classes, and that it gives the intended colours and scroll bar measures. The fixture
 * sets the sheet on the whole application before each test and collects Qt's messages meanwhile,
 * then puts back the former sheet and message handler. The selector test works on the text of the
 * sheet; the others create widgets and look at the messages, the painted pixels or the rectangles
 * the style reports.
 */
#include "gui/QBackgroundLabel.h"
#include "gui/QFlipButton.h"
#include "gui/QGuiDisabledOffOnButton.h"
#include "gui/QGuiLabel.h"
#include "gui/QGuiValueLabel.h"
#include "gui/RzStyleSheet.h"
#include "gui/RzZoomScrollBar.h"
#include "tests/gui/GuiTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSlider>
#include <QSplitter>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolTip>

namespace {

// Global because Qt's message handler is a plain function pointer that carries no object.
QStringList g_warnings;

// Takes messages of every type and does not pass them on, so they stay out of the test output
// while the handler is installed.
void catchWarnings(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_warnings.append(text);
}

// The program's style sheet on the application for the test's length.
class StyleSheetTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        m_previous = qApp->styleSheet();
        g_warnings.clear();
        // Installed before the sheet is applied, so that complaints raised during the application
        // are caught too. The return value is the former handler, needed for restoring it.
        m_handler = qInstallMessageHandler(catchWarnings);
        ASSERT_TRUE(applyStyleSheetFile(QString::fromLatin1(kRzStyleSheetPath)));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the sheet goes back while messages are still being caught, then
        // the handler. googletest runs this even when the assertion in SetUp fails, so the
        // application is not left with the sheet.
        qApp->setStyleSheet(m_previous);
        qInstallMessageHandler(m_handler);
        GuiTest::TearDown();
    }

    static QString sheetText()
    {
        QFile file(QString::fromLatin1(kRzStyleSheetPath));
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return readStyleSheet(&file);
    }

private:
    QString m_previous;
    QtMessageHandler m_handler = nullptr;
};

} // namespace

TEST_F(StyleSheetTest, ParsesWithoutComplaintOnEveryWidgetItStyles)
{
    // The application must hold exactly the text that readStyleSheet delivers. The size check that
    // follows keeps two empty strings from passing.
    EXPECT_EQ(qApp->styleSheet(), sheetText());
    EXPECT_GT(qApp->styleSheet().size(), 8000);
    // One widget for each of many styled classes. They are children of root, so showing and
    // rendering root polishes and paints them with their rules, and root deletes them.
    QWidget root;
    root.resize(400, 300);
    new QLabel(QStringLiteral("text"), &root);
    new QPushButton(QStringLiteral("push"), &root);
    new QScrollBar(Qt::Horizontal, &root);
    new QScrollBar(Qt::Vertical, &root);
    new RzZoomScrollBar(Qt::Horizontal, &root);
    auto *tabs = new QTabWidget(&root);
    tabs->addTab(new QWidget, QStringLiteral("one"));
    tabs->addTab(new QWidget, QStringLiteral("two"));
    new QLineEdit(&root);
    new QCheckBox(&root);
    new QComboBox(&root);
    new QGroupBox(&root);
    new QTextEdit(&root);
    new QListWidget(&root);
    new QProgressBar(&root);
    new QSlider(Qt::Horizontal, &root);
    new QSizeGrip(&root);
    auto *splitter = new QSplitter(&root);
    splitter->addWidget(new QWidget);
    splitter->addWidget(new QWidget);
    new QMenuBar(&root);
    new QHeaderView(Qt::Horizontal, &root);
    new QGuiLabel(&root, false);
    new QBackgroundLabel(&root, QString());
    QMenu menu;
    menu.addAction(QStringLiteral("entry"));
    menu.addSeparator();
    root.show();
    // The menu is a window of its own and is not shown here, so it has to be polished explicitly
    // to receive its rules.
    menu.ensurePolished();
    root.render(new QImage(root.size(), QImage::Format_ARGB32), QPoint(), QRegion(), QWidget::DrawChildren);
    // Only parse errors count; other messages, which may depend on the platform, are let through.
    for (const QString &w : qAsConst(g_warnings))
        EXPECT_FALSE(w.contains(QLatin1String("Could not parse"))) << qPrintable(w);
}

TEST_F(StyleSheetTest, EverySelectorNamesAClassByItsMetaObjectName)
{
    // Type selectors match the class name in the meta-object. A class without Q_OBJECT inherits
    // its base's meta-object and would report the base's name, so the sheet's rule for it would
    // silently match nothing; comparing className() with the key reveals that. A null entry is an
    // accepted name without this check.
    const QMap<QString, const QMetaObject *> classes{
        {QStringLiteral("QWidget"), &QWidget::staticMetaObject},
        {QStringLiteral("QLabel"), &QLabel::staticMetaObject},
        {QStringLiteral("QPushButton"), &QPushButton::staticMetaObject},
        {QStringLiteral("QFlipButton"), &QFlipButton::staticMetaObject},
        {QStringLiteral("QGuiLabel"), &QGuiLabel::staticMetaObject},
        {QStringLiteral("QGuiValueLabel"), &QGuiValueLabel::staticMetaObject},
        {QStringLiteral("QToolTip"), nullptr}, // Qt's tip label answers to this name
        {QStringLiteral("QSizeGrip"), &QSizeGrip::staticMetaObject},
        {QStringLiteral("QSplitter"), &QSplitter::staticMetaObject},
        {QStringLiteral("QProgressBar"), &QProgressBar::staticMetaObject},
        {QStringLiteral("QMenuBar"), &QMenuBar::staticMetaObject},
        {QStringLiteral("QMenu"), &QMenu::staticMetaObject},
        {QStringLiteral("QListWidget"), &QListWidget::staticMetaObject},
        {QStringLiteral("QComboBox"), &QComboBox::staticMetaObject},
        {QStringLiteral("QAbstractItemView"), &QAbstractItemView::staticMetaObject},
        {QStringLiteral("QCheckBox"), &QCheckBox::staticMetaObject},
        {QStringLiteral("QGroupBox"), &QGroupBox::staticMetaObject},
        {QStringLiteral("QTextEdit"), &QTextEdit::staticMetaObject},
        {QStringLiteral("QListView"), &QListView::staticMetaObject},
        {QStringLiteral("QGuiDisabledOffOnButton"), &QGuiDisabledOffOnButton::staticMetaObject},
        {QStringLiteral("QBackgroundLabel"), &QBackgroundLabel::staticMetaObject},
        {QStringLiteral("QLineEdit"), &QLineEdit::staticMetaObject},
        {QStringLiteral("QScrollBar"), &QScrollBar::staticMetaObject},
        {QStringLiteral("RzZoomScrollBar"), &RzZoomScrollBar::staticMetaObject},
        {QStringLiteral("QTabWidget"), &QTabWidget::staticMetaObject},
        {QStringLiteral("QTabBar"), &QTabBar::staticMetaObject},
        {QStringLiteral("QSlider"), &QSlider::staticMetaObject},
        {QStringLiteral("QHeaderView"), &QHeaderView::staticMetaObject},
    };
    // Selectors: the text before each "{", comments removed.
    QString text = sheetText();
    // Comments go first, since their text would otherwise be captured as part of the next
    // selector. The match is the shortest possible, so it ends at the first closing mark, and the
    // option lets it span lines.
    text.remove(
        QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    // Captures everything between the previous closing brace and the next opening one, then skips
    // the body.
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{[^}]*\\}"));
    int selectors = 0;
    QStringList order;
    for (auto it = rule.globalMatch(text); it.hasNext();) {
        const QString selectorList = it.next().captured(1).trimmed();
        // Keeps the whole selector list as one entry, so the positions checked further down count
        // rules and not single selectors.
        order << selectorList;
        for (const QString &selector : selectorList.split(QLatin1Char(','))) {
            // Commas separate alternatives and spaces separate ancestor from descendant, so each
            // part names one class.
            for (const QString &part : selector.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                // Cuts at the first colon or hash: "QScrollBar::down-arrow:vertical" leaves
                // "QScrollBar".
                const QString name = part.section(QRegularExpression(QStringLiteral("[:#]")), 0, 0);
                ++selectors;
                if (name == QLatin1String("RzHtmlView"))
                    continue; // not a class of this program: matches nothing
                ASSERT_TRUE(classes.contains(name)) << qPrintable(name);
                if (const QMetaObject *meta = classes.value(name)) {
                    EXPECT_EQ(QString::fromLatin1(meta->className()), name);
                }
            }
        }
    }
    // Guards against a pattern that finds little or nothing, in which case the loop would pass
    // without checking.
    EXPECT_GT(selectors, 60);
    // The order of the table, spot-checked at its ends and around the zoom bar.
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), QStringLiteral("QWidget"));
    EXPECT_EQ(order.at(1), QStringLiteral("QLabel"));
    EXPECT_EQ(order.last(), QStringLiteral("QHeaderView::section"));
    // indexOf gives -1 when the entry is missing, and the assertion also secures the access to
    // zoom - 1. Order matters because, of two equally specific rules that match, the later one
    // wins.
    const int zoom = order.indexOf(QStringLiteral("RzZoomScrollBar:horizontal"));
    ASSERT_GT(zoom, 0);
    EXPECT_EQ(order.at(zoom - 1), QStringLiteral("QScrollBar::down-arrow:vertical"));
    EXPECT_EQ(order.at(zoom + 1), QStringLiteral("RzZoomScrollBar:vertical"));
    EXPECT_TRUE(text.contains(QLatin1String("min-width: 80 px;")));
    // Every group starts with a line of asterisks.
    EXPECT_TRUE(sheetText().startsWith(QLatin1String("/*****")));
}

TEST_F(StyleSheetTest, LabelsDrawLightTextOnTransparencyAndWidgetsPaintDark)
{
    QLabel label(QStringLiteral("HHHH IIII llll"));
    label.resize(label.sizeHint());
    const QImage image = render(&label, QColor(255, 0, 0));
    // Smoothed glyph edges mix text and ground colour and fall into neither count. The tolerance
    // of 2 accepts small rounding differences in fully covered text pixels, while the ground must
    // be untouched red.
    int textPixels = 0;
    int groundPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == QColor(255, 0, 0))
                ++groundPixels;
            else if (qAbs(c.red() - 0xc9) <= 2 && qAbs(c.green() - 0xcb) <= 2 && qAbs(c.blue() - 0xd0) <= 2)
                ++textPixels;
        }
    }
    EXPECT_GT(textPixels, 0);
    EXPECT_GT(groundPixels, image.width() * image.height() / 2);

    // A plain widget, unlike the label, must cover the red completely; the points are two opposite
    // corners and the middle.
    QWidget plain;
    plain.resize(20, 10);
    const QImage back = render(&plain, QColor(255, 0, 0));
    for (const QPoint p : {QPoint(0, 0), QPoint(10, 5), QPoint(19, 9)})
        EXPECT_EQ(back.pixelColor(p), QColor(0x06, 0x04, 0x04));
}

TEST_F(StyleSheetTest, ZoomBarKeepsThirtyFourPixelsFreeAtEachEnd)
{
    RzZoomScrollBar bar(Qt::Horizontal, nullptr);
    bar.setRange(0, 100);
    bar.resize(200, 17);
    bar.show();
    bar.ensurePolished();
    // The option is filled by hand because QScrollBar's initStyleOption is protected. initFrom
    // sets only general fields such as rectangle and state, so range, position and orientation
    // follow one by one.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_All;
    option.orientation = Qt::Horizontal;
    option.state |= QStyle::State_Horizontal;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    const QRect groove =
        bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, &bar);
    const QRect subLine =
        bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, &bar);
    const QRect addLine =
        bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar);
    // Each end holds an arrow and a zoom button of 17 pixels, 34 together. QRect::right() is the
    // last pixel inside, so the groove runs from 34 to 200 - 34 - 1 = 165.
    EXPECT_EQ(groove.left(), 34);
    EXPECT_EQ(groove.right(), 200 - 34 - 1);
    EXPECT_EQ(subLine, QRect(0, 0, 17, 17));
    EXPECT_EQ(addLine, QRect(183, 0, 17, 17));
    // Between each arrow and the groove sits one zoom button.
    EXPECT_EQ(bar.zoomOutButton()->geometry(), QRect(17, 0, 17, 17));
    EXPECT_EQ(bar.zoomInButton()->geometry(), QRect(166, 0, 17, 17));

    // A plain scroll bar keeps 17 pixels, its arrow's.
    QScrollBar plain(Qt::Horizontal);
    plain.resize(200, 17);
    plain.show();
    // Takes over the plain bar's rectangle and state. This overwrites the state, so the horizontal
    // flag has to be added again; the slider fields stay as filled for the zoom bar.
    option.initFrom(&plain);
    option.state |= QStyle::State_Horizontal;
    EXPECT_EQ(plain.style()
                  ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, &plain)
                  .left(),
              17);
}
