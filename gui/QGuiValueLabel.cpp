/*
 * Shows a control value as text with a fixed number of decimals and reads typed text back into it.
 * Value changes reach the label through valueChanged, finished edits reach the value through
 * textChange.
 */
#include "gui/QGuiValueLabel.h"

#include <QLineEdit>
#include <QLocale>

#include <cmath>

QGuiValueLabel::QGuiValueLabel(QWidget *parent, QGuiValue *value) : QGuiLabel(parent, true), QGuiControl(value)
{
    QGuiLabel::setText(numberText(QGuiControl::value()));
    if (m_editor)
        connect(m_editor.data(), &QLineEdit::editingFinished, this, &QGuiValueLabel::textChange);
}

QString QGuiValueLabel::numberText(double v) const
{
    return QStringLiteral("%1").arg(v, 0, 'f', m_decimals);
}

void QGuiValueLabel::setDecimals(int decimals)
{
    m_decimals = decimals;
    QGuiLabel::setText(numberText(QGuiControl::value()));
}

void QGuiValueLabel::valueChanged(double v)
{
    QGuiLabel::setText(numberText(v));
    update();
}

void QGuiValueLabel::textChange()
{
    // The label's own slot ran first and counted the commit; a repeated end
    // of the same edit is not taken again.
    if (!m_editor || commitCount() == m_handledCommit)
        return;
    // Noted before parsing, so rejected text uses up its commit too.
    m_handledCommit = commitCount();
    bool ok = false;
    // The C locale reads the decimal point that numberText writes, whatever the user's locale.
    const double typed = QLocale::c().toDouble(m_editor->text().trimmed(), &ok);
    if (!ok || !std::isfinite(typed))
        return;
    QGuiControl::setValue(typed);
    // Only the display is rounded: with two decimals, 1.239 is passed on whole but shown as 1.24.
    QGuiLabel::setText(numberText(typed));
}
