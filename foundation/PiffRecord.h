#pragma once

#include <QtGlobal>

// Fixed 64-byte header record with the magic "PIFF". On disk the numeric
// words are big-endian.
struct PiffRecord
{
    char magic[4];
    qint32 version;
    quint32 recordSize;
    qint32 count;
    qint32 itemCount;
    qint32 constant;
    qint32 currentItem; // -1 for none
    qint32 reserved[9];

    // A record with the default values, numeric words in the machine's order.
    static PiffRecord create();
    // Reverses the byte order of each of the fifteen numeric words in place.
    static void swapFields(PiffRecord *record);
    // Checks a record whose numeric words are big-endian. allowEmpty accepts
    // an item count of 0.
    static bool validate(const PiffRecord *record, bool allowEmpty);
};

static_assert(sizeof(PiffRecord) == 64, "PIFF record is 64 bytes");
