#pragma once

#include <QByteArray>
#include <QtGlobal>

// Block cipher with 64-bit blocks made of two 32-bit halves and a key of up to
// 56 bytes. Blocks are enciphered one by one (no chaining).
class RzBlowfish
{
public:
    // Builds the key schedule from a zero-terminated key; the key bytes are
    // taken cyclically. An empty or null key uses a single zero byte.
    explicit RzBlowfish(const char *key);
    // A key of raw bytes, which may contain zero bytes.
    explicit RzBlowfish(const QByteArray &key);
    ~RzBlowfish();

    RzBlowfish(const RzBlowfish &) = delete;
    RzBlowfish &operator=(const RzBlowfish &) = delete;

    // A copy padded with zero bytes to a multiple of 8 bytes, each block
    // enciphered; each half is a 32-bit little-endian word (left half first).
    QByteArray encrypt(const QByteArray &data) const;
    // A copy with every whole 8-byte block deciphered. The zero bytes that
    // encryption appended stay; trailing bytes of a partial block are copied
    // unchanged.
    QByteArray decrypt(const QByteArray &data) const;

    void encryptBlock(quint32 *left, quint32 *right) const;
    void decryptBlock(quint32 *left, quint32 *right) const;
    // Consecutive blocks in place; length is rounded down to a multiple of 8.
    void encryptBuffer(unsigned char *data, qint64 length) const;
    void decryptBuffer(unsigned char *data, qint64 length) const;

private:
    void schedule(const unsigned char *key, size_t length);
    quint32 feistel(quint32 x) const;

    quint32 *m_p;        // 18 round keys
    quint32 (*m_s)[256]; // four substitution boxes
};
