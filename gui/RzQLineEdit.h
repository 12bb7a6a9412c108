#pragma once

#include <QLineEdit>

// A line editor that gives up the keyboard focus on Escape.
class RzQLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit RzQLineEdit(QWidget *parent = nullptr) : QLineEdit(parent) {}

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};
