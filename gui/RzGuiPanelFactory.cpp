/*
 * Hands out skin panels through the factory interface; one shared instance serves the whole
 * process.
 */
#include "gui/RzGuiPanelFactory.h"

#include "gui/RzGuiPanel.h"

QWidget *RzGuiPanelFactory::createPanel(IGuiPanelItemHandler *handler)
{
    return new RzGuiPanel(handler);
}

bool RzGuiPanelFactory::loadPanel(QWidget *panel, const QString &skinFile, const QString &panelName)
{
    // A null widget or one of another class gives false here, before the skin file is touched.
    auto *skinPanel = qobject_cast<RzGuiPanel *>(panel);
    return skinPanel != nullptr && skinPanel->loadPanel(skinFile, panelName);
}

RzGuiPanelFactory &RzGuiPanelFactory::instance()
{
    static RzGuiPanelFactory factory;
    return factory;
}
