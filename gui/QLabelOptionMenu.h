#pragma once

#include "gui/MenuContainer.h"
#include "gui/QGuiLabel.h"

class QAction;

// A label that pops up a menu of items; the chosen item's text becomes the
// label text and its index the value.
class QLabelOptionMenu : public QGuiLabel, public MenuContainer
{
    Q_OBJECT
public:
    QLabelOptionMenu(QWidget *parent, const QString &imageFile);

public slots:
    void mousePressEvent(QMouseEvent *event) override;
    void menuTriggered(QAction *action);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_arrowPixmap;
};
