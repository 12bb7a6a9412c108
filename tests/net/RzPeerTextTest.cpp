/*
 * Feeds RzPeerText::forLog with short and oversized text and checks that the result is one log
 * line: control characters, line separators and backslashes become visible escapes, printable
 * letters pass, and input beyond 200 characters is cut.
 */
#include "net/RzPeerText.h"

#include <gtest/gtest.h>

TEST(RzPeerTextTest, EscapesControlCharactersAndCutsLongText)
{
    struct Case
    {
        QString text;
        QString logged;
    };
    const Case cases[] = {
        {QStringLiteral("Studio A"), QStringLiteral("Studio A")},
        {QStringLiteral("a\nfake line"), QStringLiteral("a\\nfake line")},
        {QStringLiteral("x\r\ty"), QStringLiteral("x\\r\\ty")},
        {QString::fromLatin1("bell\x07" "esc\x1b" "del\x7f"), QStringLiteral("bell\\x07esc\\x1bdel\\x7f")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\\\slash")},
        {QString(QChar(0x85)) + QChar(0x2028), QStringLiteral("\\x85\\u2028")},
        {QString::fromUtf8("K\xc3\xa4se"), QString::fromUtf8("K\xc3\xa4se")},
        {QString(200, QLatin1Char('a')), QString(200, QLatin1Char('a'))},
        {QString(201, QLatin1Char('a')), QString(200, QLatin1Char('a')) + QStringLiteral("...")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RzPeerText::forLog(c.text), c.logged) << c.text.toStdString();
}

TEST(RzPeerTextTest, LongTextOfNewlinesStaysOnOneBoundedLine)
{
    const QString logged = RzPeerText::forLog(QString(100000, QLatin1Char('\n')));
    EXPECT_FALSE(logged.contains(QLatin1Char('\n')));
    // The limit counts input characters, not output: 200 kept newlines of two characters each plus
    // the three dots make 403.
    EXPECT_EQ(logged.size(), 2 * 200 + 3);
}
