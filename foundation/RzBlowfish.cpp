/*
 * Implements the Blowfish cipher on 8-byte blocks. A constructor expands the key into the P words
 * and S boxes, which later calls only read. The buffer methods split data into two 32-bit halves
 * per block and change it in place; encrypt and decrypt wrap them for byte arrays and leave the
 * caller's data as it was.
 */
#include "foundation/RzBlowfish.h"

#include "foundation/RzBlowfishTables.h"

#include <cstring>
#include <utility>

namespace {
const int kRounds = 16;

quint32 readLe(const unsigned char *p)
{
    // Bytes 01 02 03 04 give 0x04030201. Reading and writing have to keep the same order, or
    // decryption would not return the input.
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

void writeLe(unsigned char *p, quint32 v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
} // namespace

RzBlowfish::RzBlowfish(const char *key) : m_p(new quint32[kRounds + 2]), m_s(new quint32[4][256])
{
    // The text ends at its first zero byte, and null counts as empty. The QByteArray constructor
    // takes the full size, zero bytes included.
    schedule(reinterpret_cast<const unsigned char *>(key), key ? std::strlen(key) : 0);
}

RzBlowfish::RzBlowfish(const QByteArray &key) : m_p(new quint32[kRounds + 2]), m_s(new quint32[4][256])
{
    schedule(reinterpret_cast<const unsigned char *>(key.constData()), static_cast<size_t>(key.size()));
}

void RzBlowfish::schedule(const unsigned char *key, size_t keyLength)
{
    std::memcpy(m_p, kInitialP, sizeof(kInitialP));
    std::memcpy(m_s, kInitialS, sizeof(kInitialS));

    static const unsigned char zero = 0;
    const unsigned char *k = keyLength ? key : &zero;
    // Keeps the modulo below from dividing by zero.
    if (keyLength == 0)
        keyLength = 1;

    size_t j = 0;
    for (int i = 0; i < kRounds + 2; ++i) {
        quint32 word = 0;
        for (int b = 0; b < 4; ++b) {
            // Key bytes fill each word from the top and start over at the key's end: "abc" gives
            // 0x61626361, then 0x62636162.
            word = (word << 8) | k[j];
            j = (j + 1) % keyLength;
        }
        m_p[i] ^= word;
    }

    // Each result is the input of the next encryption, which already uses the entries replaced so
    // far. The order of these 9 + 512 steps therefore decides the tables and cannot be changed.
    quint32 left = 0, right = 0;
    for (int i = 0; i < kRounds + 2; i += 2) {
        encryptBlock(&left, &right);
        m_p[i] = left;
        m_p[i + 1] = right;
    }
    for (int box = 0; box < 4; ++box) {
        for (int i = 0; i < 256; i += 2) {
            encryptBlock(&left, &right);
            m_s[box][i] = left;
            m_s[box][i + 1] = right;
        }
    }
}

RzBlowfish::~RzBlowfish()
{
    // Wipe the key schedule before the memory is returned.
    std::memset(m_p, 0, sizeof(quint32) * (kRounds + 2));
    std::memset(m_s, 0, sizeof(quint32) * 4 * 256);
    delete[] m_p;
    delete[] m_s;
}

quint32 RzBlowfish::feistel(quint32 x) const
{
    const quint32 a = m_s[0][x >> 24];
    const quint32 b = m_s[1][(x >> 16) & 0xff];
    const quint32 c = m_s[2][(x >> 8) & 0xff];
    const quint32 d = m_s[3][x & 0xff];
    // The sums wrap at 32 bits. Mixing addition with XOR makes the order of the operations matter.
    return ((a + b) ^ c) + d;
}

void RzBlowfish::encryptBlock(quint32 *left, quint32 *right) const
{
    quint32 l = *left, r = *right;
    for (int i = 0; i < kRounds; ++i) {
        l ^= m_p[i];
        r ^= feistel(l);
        std::swap(l, r);
    }
    // Undoes the swap of the last round, so that the two remaining P words meet the right halves.
    std::swap(l, r);
    r ^= m_p[kRounds];
    l ^= m_p[kRounds + 1];
    *left = l;
    *right = r;
}

void RzBlowfish::decryptBlock(quint32 *left, quint32 *right) const
{
    quint32 l = *left, r = *right;
    // The same rounds with the P words taken backwards, 17 down to 2, then 1 and 0. feistel needs
    // no inverse, because XOR with the same result cancels it.
    for (int i = kRounds + 1; i > 1; --i) {
        l ^= m_p[i];
        r ^= feistel(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= m_p[1];
    l ^= m_p[0];
    *left = l;
    *right = r;
}

void RzBlowfish::encryptBuffer(unsigned char *data, qint64 length) const
{
    if (!data || length < 8)
        return;
    // Only whole blocks are changed: of 20 bytes the first 16 are encrypted and the last 4 stay as
    // they are.
    for (qint64 at = 0; at + 8 <= length; at += 8) {
        quint32 l = readLe(data + at), r = readLe(data + at + 4);
        encryptBlock(&l, &r);
        writeLe(data + at, l);
        writeLe(data + at + 4, r);
    }
}

void RzBlowfish::decryptBuffer(unsigned char *data, qint64 length) const
{
    if (!data || length < 8)
        return;
    for (qint64 at = 0; at + 8 <= length; at += 8) {
        quint32 l = readLe(data + at), r = readLe(data + at + 4);
        decryptBlock(&l, &r);
        writeLe(data + at, l);
        writeLe(data + at + 4, r);
    }
}

QByteArray RzBlowfish::encrypt(const QByteArray &data) const
{
    QByteArray out = data;
    // Rounds up to a multiple of 8: 13 bytes become 16 with three zeros, while 16 and 0 stay
    // unchanged.
    const int padded = (out.size() + 7) / 8 * 8;
    out.append(QByteArray(padded - out.size(), '\0'));
    encryptBuffer(reinterpret_cast<unsigned char *>(out.data()), out.size());
    return out;
}

QByteArray RzBlowfish::decrypt(const QByteArray &data) const
{
    // The padding zeros are not removed: 13 bytes that were encrypted come back as 16, so a caller
    // who needs the exact length has to keep it.
    QByteArray out = data;
    decryptBuffer(reinterpret_cast<unsigned char *>(out.data()), out.size());
    return out;
}
