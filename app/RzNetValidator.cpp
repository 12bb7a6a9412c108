/*
 * Looks for the first refused character and answers Invalid on finding one; empty text is
 * therefore Acceptable, and the input is never altered.
 */
#include "app/RzNetValidator.h"

const QString &RzNetValidator::refusedCharacters()
{
    static const QString characters = QStringLiteral("\\$&#><?!/;%@~|\"'{}[]+=*");
    return characters;
}

QValidator::State RzNetValidator::validate(QString &input, int &position) const
{
    Q_UNUSED(position);
    const QString &refused = refusedCharacters();
    for (const QChar c : input) {
        if (refused.contains(c))
            return Invalid;
    }
    return Acceptable;
}
