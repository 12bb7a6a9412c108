#pragma once

#include <QDialog>

// A small window that shows one widget above an "OK" button that closes it.
class RzViewDialog : public QDialog
{
    Q_OBJECT

public:
    // The dialog becomes the widget's parent.
    explicit RzViewDialog(QWidget *widget);
};
