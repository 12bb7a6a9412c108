/*
 * Puts the given widget above a right-aligned OK button in a parentless dialog, which from then on
 * deletes the widget with itself.
 */
#include "foundation/RzViewDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

RzViewDialog::RzViewDialog(QWidget *widget) : QDialog(nullptr)
{
    auto *layout = new QVBoxLayout(this);
    auto *widgetRow = new QHBoxLayout;
    if (widget) {
        widget->setParent(this);
        // setParent() hides a widget, so it has to be shown again.
        widget->show();
        widgetRow->addWidget(widget);
    }
    layout->addLayout(widgetRow);
    layout->addStretch(1);
    layout->addSpacing(12);

    auto *button = new QPushButton(tr("OK"), this);
    connect(button, &QPushButton::clicked, this, &QDialog::close);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(button);
    layout->addLayout(buttonRow);

    setWindowTitle(tr("View"));
}
