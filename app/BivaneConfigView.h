#pragma once

#include <QWidget>

class QBackgroundLabel;
class QGuiValue;
class RzValueContainer;

// The "Config" tab of the setup view: eight captioned controls, each bound by
// name to one of the performer's menu values. A control shows its value's
// display text; a press on it sets the value to 1, which the value's owner
// answers with the menu of choices.
class BivaneConfigView : public QWidget
{
    Q_OBJECT

public:
    // One row of the control table: the value's name, the caption and the
    // caption's position; the value label stands 25 pixels lower.
    struct Control
    {
        const char *valueName;
        const char *caption;
        int x;
        int y;
    };
    static constexpr int ControlCount = 8;
    static const Control Controls[ControlCount];

    // The values are looked up by name in the container; a name it does not
    // hold gives a control with an empty, unbound value label.
    BivaneConfigView(RzValueContainer *values, QWidget *parent = nullptr);

    // Caption label at (x, y), value label at (x, y + 25); both shown.
    QBackgroundLabel *addControl(const QString &caption, int x, int y, QGuiValue *value);
};
