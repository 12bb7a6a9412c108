#include "foundation/RzBlowfish.h"

#include <gtest/gtest.h>

namespace {
struct Vector
{
    const char *key;
    quint64 plain;
    quint64 cipher;
};

// Published test vectors: 8-byte keys, block as (left, right) halves.
const Vector kVectors[] = {
    {"0000000000000000", 0x0000000000000000ull, 0x4EF997456198DD78ull},
    {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull, 0x51866FD5B85ECB8Aull},
    {"3000000000000000", 0x1000000000000001ull, 0x7D856F9A613063F2ull},
    {"1111111111111111", 0x1111111111111111ull, 0x2466DD878B963C9Dull},
    {"0123456789ABCDEF", 0x1111111111111111ull, 0x61F9C3802281B096ull},
    {"1111111111111111", 0x0123456789ABCDEFull, 0x7D0CC630AFDA1EC7ull},
    {"FEDCBA9876543210", 0x0123456789ABCDEFull, 0x0ACEAB0FC6A0A28Dull},
    {"7CA110454A1A6E57", 0x01A1D6D039776742ull, 0x59C68245EB05282Bull},
    {"0131D9619DC1376E", 0x5CD54CA83DEF57DAull, 0xB1B8CC0B250F09A0ull},
};
} // namespace

TEST(RzBlowfishTest, BlocksMatchPublishedVectors)
{
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.key);
        RzBlowfish cipher(QByteArray::fromHex(v.key));
        quint32 left = quint32(v.plain >> 32), right = quint32(v.plain);
        cipher.encryptBlock(&left, &right);
        EXPECT_EQ(left, quint32(v.cipher >> 32));
        EXPECT_EQ(right, quint32(v.cipher));
        cipher.decryptBlock(&left, &right);
        EXPECT_EQ(left, quint32(v.plain >> 32));
        EXPECT_EQ(right, quint32(v.plain));
    }
}

TEST(RzBlowfishTest, TextKeyIsTakenCyclically)
{
    // A zero-terminated text key and the same bytes given explicitly agree,
    // and a key repeated to a full cycle is the same key.
    RzBlowfish text("abc");
    RzBlowfish bytes(QByteArray("abcabcabcabc"));
    quint32 l1 = 1, r1 = 2, l2 = 1, r2 = 2;
    text.encryptBlock(&l1, &r1);
    bytes.encryptBlock(&l2, &r2);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
}

TEST(RzBlowfishTest, EncryptPadsToWholeBlocksWithLittleEndianHalves)
{
    RzBlowfish cipher("K3yOfLettersAndD1g1ts");
    const QByteArray plain("thirteen byte");
    ASSERT_EQ(plain.size(), 13);

    const QByteArray sealed = cipher.encrypt(plain);
    ASSERT_EQ(sealed.size(), 16);
    EXPECT_EQ(cipher.decrypt(sealed), plain + QByteArray(3, '\0'));

    // The first block's halves are little-endian words of the first 8 bytes.
    quint32 left = 0x72696874, right = 0x6e656574; // "thir", "teen"
    cipher.encryptBlock(&left, &right);
    const uchar *b = reinterpret_cast<const uchar *>(sealed.constData());
    EXPECT_EQ(left, quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24);
    EXPECT_EQ(right, quint32(b[4]) | quint32(b[5]) << 8 | quint32(b[6]) << 16 | quint32(b[7]) << 24);

    // Blocks are independent: equal plain blocks give equal cipher blocks.
    const QByteArray twice = cipher.encrypt(QByteArray("samesamesamesame"));
    EXPECT_EQ(twice.left(8), twice.mid(8));

    EXPECT_TRUE(cipher.encrypt(QByteArray()).isEmpty());
    // A trailing partial block is left as it is.
    EXPECT_EQ(cipher.decrypt(sealed + "xy").right(2), QByteArray("xy"));
}
