#pragma once

#include "foundation/IRzSkinPanelFactory.h"

// Makes the value containers' editor panels as skin panels.
class RzGuiPanelFactory : public IRzSkinPanelFactory
{
public:
    QWidget *createPanel(IGuiPanelItemHandler *handler) override;
    bool loadPanel(QWidget *panel, const QString &skinFile, const QString &panelName) override;

    // The one factory of the process.
    static RzGuiPanelFactory &instance();
};
