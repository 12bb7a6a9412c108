/*
 * Pins down how RzHostAddress behaves as a value: what a copy carries over, when an endpoint
 * counts as empty, what equality looks at and which address texts count as local.
 */
#include "net/RzHostAddress.h"

#include <gtest/gtest.h>

TEST(RzHostAddress, CopyTakesAddressAndPortButNotTheName)
{
    RzHostAddress named(QStringLiteral("10.0.0.1"), 4000, QStringLiteral("studio"));
    RzHostAddress copy(named);
    EXPECT_EQ(copy.address(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(copy.port(), 4000);
    EXPECT_TRUE(copy.name().isEmpty());

    // The target starts with its own name, address and port, so a kept name can be told from a
    // cleared one and a stale address or port would show.
    RzHostAddress target(QStringLiteral("1.2.3.4"), 1, QStringLiteral("mine"));
    target.assign(named);
    EXPECT_EQ(target.address(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(target.port(), 4000);
    EXPECT_EQ(target.name(), QStringLiteral("mine"));
}

TEST(RzHostAddress, PortOnlyEndpointIsEmpty)
{
    // A set port does not make an endpoint non-empty, so isEmpty() says nothing about the port.
    RzHostAddress endpoint(51111);
    EXPECT_TRUE(endpoint.isEmpty());
    EXPECT_EQ(endpoint.port(), 51111);
}

TEST(RzHostAddress, EqualityComparesAddressTextAndPortOnly)
{
    const RzHostAddress numeric(QStringLiteral("127.0.0.1"), 5, QStringLiteral("a"));
    EXPECT_FALSE(numeric.isEqual(RzHostAddress(QStringLiteral("localhost"), 5, QString())));
    EXPECT_TRUE(numeric.isEqual(RzHostAddress(QStringLiteral("127.0.0.1"), 5, QStringLiteral("b"))));
    EXPECT_FALSE(numeric.isEqual(RzHostAddress(QStringLiteral("127.0.0.1"), 6, QStringLiteral("a"))));
}

TEST(RzHostAddress, LocalNetworkIsATextTest)
{
    // The 172 rows bracket the second number (16 and 31 pass, 15 and 32 fail) and need four
    // numeric parts, whereas "10.example.org" passes although it is a host name.
    const struct
    {
        const char *address;
        bool local;
    } cases[] = {
        {"10.1.2.3", true},        {"192.168.0.7", true},   {"100.1.2.3", false},
        {"172.16.0.1", true},      {"172.31.255.255", true}, {"172.15.0.1", false},
        {"172.32.0.1", false},     {"172.16.1", false},      {"172.16.0.1.5", false},
        {"172.x.0.1", false},      {"10.example.org", true}, {"::1", false},
        {"", false},               {"192.169.0.1", false},   {"172..0.1", false},
    };
    for (const auto &c : cases) {
        const RzHostAddress endpoint(QString::fromLatin1(c.address), 1, QString());
        EXPECT_EQ(endpoint.isLocalNetwork(), c.local) << c.address;
    }
}

TEST(RzHostAddress, LocalIPv4AddressIsNeverLoopback)
{
    // The result depends on the machine running the test, so it is checked just against two
    // excluded values; an empty string passes too.
    const QString address = RzHostAddress::localIPv4Address();
    EXPECT_NE(address, QStringLiteral("127.0.0.1"));
    EXPECT_NE(address, QStringLiteral("0.0.0.0"));
}
