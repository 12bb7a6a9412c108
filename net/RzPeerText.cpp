/*
 * Cuts first and escapes afterwards, one UTF-16 unit at a time, so the escapes can make the result
 * longer than MaxLength.
 */
#include "net/RzPeerText.h"

namespace {

bool needsEscape(ushort c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == '\\';
}

} // namespace

QString RzPeerText::forLog(const QString &text)
{
    const bool cut = text.size() > MaxLength;
    QString head = cut ? text.left(MaxLength) : text;
    // A cut inside a surrogate pair would leave its high half alone at the end; dropping it leaves
    // 199 units.
    if (cut && head.at(head.size() - 1).isHighSurrogate())
        head.chop(1);
    QString result;
    result.reserve(head.size() + 8);
    for (const QChar ch : head) {
        const ushort c = ch.unicode();
        if (!needsEscape(c)) {
            result += ch;
            continue;
        }
        switch (c) {
        case '\\': result += QLatin1String("\\\\"); break;
        case '\n': result += QLatin1String("\\n"); break;
        case '\r': result += QLatin1String("\\r"); break;
        case '\t': result += QLatin1String("\\t"); break;
        default:
            if (c <= 0xFF)
                result += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
            else
                result += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
            break;
        }
    }
    if (cut)
        result += QLatin1String("...");
    return result;
}
