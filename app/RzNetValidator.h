#pragma once

#include <QValidator>

// Refuses any text holding one of the characters that must not reach the
// broker in a name or a key (shell and markup characters, quotes, brackets).
// It never answers Intermediate, so such a character can be neither typed
// nor pasted; the form of the key is checked at login.
class RzNetValidator : public QValidator
{
    Q_OBJECT

public:
    explicit RzNetValidator(QObject *parent = nullptr) : QValidator(parent) {}

    State validate(QString &input, int &position) const override;

    // The refused characters, in the order the validator keeps them.
    static const QString &refusedCharacters();
};
