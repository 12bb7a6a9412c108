#pragma once

#include "gui/RzGradientFrame.h"

#include <QPointer>

#include <QLabel>
class RzNode;

// A strip on the gradient background showing an icon and a node's name.
class RzFolderListView : public RzGradientFrame
{
    Q_OBJECT
public:
    RzFolderListView(RzNode *node, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_textLabel; }
    QLabel *iconLabel() const { return m_iconLabel; }

public slots:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QLabel> m_textLabel;
    QPointer<QLabel> m_iconLabel;
};
