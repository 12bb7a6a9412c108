#include "app/RzGenericPlugView.h"

#include "app/RzSingleApplication.h"
#include "audio/RzAudioSys.h"
#include "foundation/RzNode.h"

#include <QCoreApplication>

QPointer<RzGenericPlugView> &RzGenericPlugView::mainWindow()
{
    static QPointer<RzGenericPlugView> window;
    return window;
}

RzGenericPlugView::RzGenericPlugView(RzObject *parent)
    : QMainWindow(nullptr), RzApplication(parent), RzFileDialogClient(), m_parentObject(parent)
{
    if (RzSingleApplication *app = RzSingleApplication::instance())
        app->listeners().append(this);
    if (m_parentObject != nullptr)
        m_parentObject->addRef();
    RzApplication::setClassName("RzGenericPlugView");
    mainWindow() = this;
    RzNode::setDefaultTagName(QStringLiteral("RzGenericPlugNode"));
    RzNode::setClassNameTags(true);
}

RzGenericPlugView::~RzGenericPlugView()
{
    if (RzSingleApplication *app = RzSingleApplication::instance())
        app->listeners().removeAll(this);
    // Events still queued for the window are handled while no audio runs.
    RzAudioSys *audio = RzAudioSys::instance();
    if (audio != nullptr)
        audio->suspend();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (mainWindow() == this)
        mainWindow().clear();
    if (audio != nullptr)
        audio->resume();
    if (m_parentObject != nullptr)
        m_parentObject->release();
}

void RzGenericPlugView::open()
{
    setActive(true);
}

void RzGenericPlugView::setActive(bool active)
{
    Q_UNUSED(active);
}

void RzGenericPlugView::applicationActivationChanged()
{
    if (RzSingleApplication *app = RzSingleApplication::instance())
        setActive(app->isActive());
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
