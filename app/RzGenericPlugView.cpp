/*
 * Sets up the application-wide look when the main window is built, and supplies mostly empty hooks
 * for a subclass to fill. The constructor registers the window with the application object, takes
 * a reference on the parent and publishes itself through mainWindow(); the destructor undoes these
 * steps. Activation changes arrive from the application object and end in setActive(), while
 * initUserInterface() leads to createUserInterface() once. File dialog results are ignored at this
 * level.
 */
#include "app/RzGenericPlugView.h"

#include "app/RzSingleApplication.h"
#include "audio/RzAudioSys.h"
#include "foundation/RzNode.h"
#include "gui/QGuiMenu.h"
#include "gui/RzSkinLook.h"
#include "gui/RzStyleSheet.h"

#include <QApplication>
#include <QSettings>

QPointer<RzGenericPlugView> &RzGenericPlugView::mainWindow()
{
    // A QPointer turns null by itself when its widget is destroyed. It is returned by reference so
    // that the constructor and destructor can change it.
    static QPointer<RzGenericPlugView> window;
    return window;
}

QPalette RzGenericPlugView::applicationPalette(const QPalette &base)
{
    // Roles not set below keep the colours of the base palette.
    QPalette palette(base);
    // QPalette::All covers the active, inactive and disabled groups, so these roles look the same
    // in each state.
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(RzGuiColors::grey90, Qt::SolidPattern));
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(RzGuiColors::grey240, Qt::SolidPattern));
    palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(RzGuiColors::grey240, Qt::SolidPattern));
    palette.setBrush(QPalette::All, QPalette::Button, QBrush(RzGuiColors::grey50, Qt::SolidPattern));
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(RzGuiColors::grey200, Qt::SolidPattern));
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(RzGuiColors::grey180, Qt::SolidPattern));
    return palette;
}

RzGenericPlugView::RzGenericPlugView(RzObject *parent)
    : QMainWindow(nullptr), RzApplication(parent), RzKeyView(), RzFileDialogClient(), RzPluginUserInterface(),
      m_parentObject(parent)
{
    // Paired with removeAll() in the destructor; the list must not keep a pointer to a destroyed
    // window.
    if (RzSingleApplication *app = RzSingleApplication::instance())
        app->listeners().append(this);
    // Released as the destructor's last step, so the parent stays referenced through the whole
    // teardown.
    if (m_parentObject != nullptr)
        m_parentObject->addRef();
    RzApplication::setClassName("RzGenericPlugView");
    mainWindow() = this;

    QGuiMenu::setDefaultTextColor(QColor(QStringLiteral("#f0f0f0")));
    QGuiMenu::setDefaultFrameColor(QColor(QStringLiteral("#204080")));
    QGuiMenu::setDefaultImage(QStringLiteral(":/images/orbelline/") + QStringLiteral("menuarrow.png"));
    enableKeyView();
    // Not every Qt build has this style; the current one stays then.
    QApplication::setStyle(QStringLiteral("clearlooks"));
    // Comes after setStyle(), so the palette taken as the base is the one in force under the new
    // style.
    QApplication::setPalette(applicationPalette(QApplication::palette()));
    applyStyleSheetFile(QString::fromLatin1(kRzStyleSheetPath));
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orbelline"),
                           QStringLiteral("Duolane Rozivozod"));
    }
    setWindowTitle(QStringLiteral("App"));
    RzNode::setDefaultTagName(QStringLiteral("RzGenericPlugNode"));
    RzNode::setClassNameTags(true);
    setFixedSize(992, 586);
}

RzGenericPlugView::~RzGenericPlugView()
{
    if (RzSingleApplication *app = RzSingleApplication::instance())
        app->listeners().removeAll(this);
    disableKeyView();
    // Events still queued for the window are handled while no audio runs.
    RzAudioSys *audio = RzAudioSys::instance();
    if (audio != nullptr)
        audio->suspend();
    // Subclass parts are already destroyed here, so a virtual call made by one of these events
    // ends in this class's version.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Another window may have taken over the pointer since, and then it must stay.
    if (mainWindow() == this)
        mainWindow().clear();
    // Balances the suspend() above and uses the same pointer, so both calls go to one object.
    if (audio != nullptr)
        audio->resume();
    if (m_parentObject != nullptr)
        m_parentObject->release();
}

void RzGenericPlugView::open()
{
    setActive(true);
}

QString RzGenericPlugView::specialFolder(const QString &kind, const QString &name)
{
    // A non-empty answer from the base wins, even for the three kinds handled below.
    const QString base = RzApplication::specialFolder(kind, name);
    if (!base.isEmpty())
        return base;
    if (kind == QLatin1String("Style"))
        return QString::fromLatin1(kRzStyleSheetPath);
    if (kind == QLatin1String("Image"))
        return QStringLiteral(":/images");
    // The resource numbers are one higher than the index: skinIndex() 0 gives skin1.xml.
    if (kind == QLatin1String("Skin"))
        return QStringLiteral(":/images/orbelline/skin%1.xml").arg(skinIndex() + 1);
    return QString();
}

void RzGenericPlugView::openFileChosen(const QFileInfo &file)
{
    Q_UNUSED(file);
}

void RzGenericPlugView::saveFileChosen(const QFileInfo &file)
{
    Q_UNUSED(file);
}

void RzGenericPlugView::fileDialogCancelled() {}

void RzGenericPlugView::setParentWidget(QWidget *parent)
{
    // Changes the Qt widget parent. An unqualified setParent() means RzApplication's, because the
    // class's using-declaration selects that one.
    QWidget::setParent(parent);
}

void RzGenericPlugView::setViewSize(int width, int height)
{
    // A fixed size sets minimum and maximum together, so the user cannot resize the window.
    setFixedSize(width, height);
}

void RzGenericPlugView::moveView(int x, int y)
{
    move(x, y);
}

bool RzGenericPlugView::isViewActive()
{
    return isActiveWindow();
}

QWidget *RzGenericPlugView::widget()
{
    return this;
}

void RzGenericPlugView::setActiveWindow(bool active)
{
    if (active)
        QApplication::setActiveWindow(this);
}

void RzGenericPlugView::applicationActivationChanged()
{
    // The notification carries no state, so the current one is read from the application object.
    if (RzSingleApplication *app = RzSingleApplication::instance())
        setActive(app->isActive());
}

void RzGenericPlugView::initUserInterface()
{
    if (m_interfaceBuilt)
        return;
    // This is a virtual call, so a subclass's widgets are built only if initUserInterface() runs
    // after construction. The flag is still false while they are being built.
    createUserInterface();
    m_interfaceBuilt = true;
}

void RzGenericPlugView::createUserInterface() {}

void RzGenericPlugView::onShow(QShowEvent *event)
{
    Q_UNUSED(event);
}

void RzGenericPlugView::setActive(bool active)
{
    Q_UNUSED(active);
}

void RzGenericPlugView::showEvent(QShowEvent *event)
{
    onShow(event);
}
