#pragma once

#include <QString>

class IGuiPanelItemHandler;
class QWidget;

// Makes skin panels for the value containers' editor windows. The widget
// library registers its implementation at start-up; until then containers
// open no editor.
class IRzSkinPanelFactory
{
public:
    virtual ~IRzSkinPanelFactory() = default;

    // A new, hidden, empty panel without parent and with default window
    // flags that asks the handler while it builds.
    virtual QWidget *createPanel(IGuiPanelItemHandler *handler) = 0;
    // Builds the named panel of the skin file into the panel; false when
    // the file cannot be read or lacks that panel.
    virtual bool loadPanel(QWidget *panel, const QString &skinFile, const QString &panelName) = 0;
};
