#pragma once

class QWidget;

// What a host asks of a view it embeds: re-parent, size, move, whether it is
// active, and the widget itself.
class RzPluginUserInterface
{
public:
    virtual ~RzPluginUserInterface() = default;

    virtual void setParentWidget(QWidget *parent) = 0;
    virtual void setViewSize(int width, int height) = 0;
    virtual void moveView(int x, int y) = 0;
    virtual bool isViewActive() = 0;
    virtual QWidget *widget() = 0;
};
