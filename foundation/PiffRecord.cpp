/*
 * Builds, byte-swaps and checks the 64-byte PIFF header. On a little-endian machine a record from
 * create has to pass through swapFields before it is written or handed to validate, which expects
 * big-endian words. A second swapFields restores the first order.
 */
#include "foundation/PiffRecord.h"

#include <QtEndian>

#include <cstring>

namespace {
const char kMagic[4] = {'P', 'I', 'F', 'F'};
const int kNumericWords = 15;

// Skips the four magic bytes, which have no byte order; 4 + 15 * 4 bytes covers the whole record.
quint32 *numericWords(PiffRecord *record)
{
    return reinterpret_cast<quint32 *>(reinterpret_cast<char *>(record) + 4);
}
} // namespace

PiffRecord PiffRecord::create()
{
    PiffRecord record;
    std::memset(&record, 0, sizeof(record));
    std::memcpy(record.magic, kMagic, sizeof(kMagic));
    record.version = 100;
    record.recordSize = 64;
    record.count = 1;
    // validate accepts this count only with allowEmpty.
    record.itemCount = 0;
    record.constant = 256;
    record.currentItem = -1;
    return record;
}

void PiffRecord::swapFields(PiffRecord *record)
{
    if (!record)
        return;
    quint32 *words = numericWords(record);
    for (int i = 0; i < kNumericWords; ++i)
        words[i] = qbswap(words[i]);
}

bool PiffRecord::validate(const PiffRecord *record, bool allowEmpty)
{
    if (!record || std::memcmp(record->magic, kMagic, sizeof(kMagic)) != 0)
        return false;
    // The conversion works on a copy, so the caller's record stays big-endian.
    PiffRecord r = *record;
    quint32 *words = numericWords(&r);
    for (int i = 0; i < kNumericWords; ++i)
        words[i] = qFromBigEndian(words[i]);

    if (r.version < 100 || r.recordSize < 64 || r.count < 1 || r.constant != 256)
        return false;
    if (r.itemCount < (allowEmpty ? 0 : 1))
        return false;
    // The current item is none, or an index into the items.
    return r.currentItem == -1 || (r.currentItem >= 0 && r.currentItem < r.itemCount);
}
