/*
 * Checks the defaults, the byte swapping and the validation of a PiffRecord. The validation rules
 * are held in a table: each case starts from a default record, gets two items, is changed by one
 * function, is brought into big-endian order and is then validated. The changes are written in the
 * machine's order, so the swap has to come after them.
 */
#include "foundation/PiffRecord.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>

namespace {
// A valid big-endian record with two items, changed by the case.
struct Case
{
    const char *name;
    void (*change)(PiffRecord &r);
    bool allowEmpty;
    bool valid;
};

// Most refusals are run with allowEmpty true, so the changed field must be what fails, not a
// missing item. The cases sit on the edges: version 99 and size 63 lie one below the defaults of
// 100 and 64, while the larger 200 and 128 pass.
const Case kCases[] = {
    {"two items", [](PiffRecord &) {}, false, true},
    {"wrong magic", [](PiffRecord &r) { r.magic[3] = 'X'; }, true, false},
    {"version 99", [](PiffRecord &r) { r.version = 99; }, true, false},
    {"version 200", [](PiffRecord &r) { r.version = 200; }, false, true},
    {"size 63", [](PiffRecord &r) { r.recordSize = 63; }, true, false},
    {"size 128", [](PiffRecord &r) { r.recordSize = 128; }, false, true},
    {"count 0", [](PiffRecord &r) { r.count = 0; }, true, false},
    {"no items", [](PiffRecord &r) { r.itemCount = 0; }, false, false},
    {"no items allowed", [](PiffRecord &r) { r.itemCount = 0; }, true, true},
    {"negative items", [](PiffRecord &r) { r.itemCount = -1; }, true, false},
    {"constant 255", [](PiffRecord &r) { r.constant = 255; }, true, false},
    {"current item 1", [](PiffRecord &r) { r.currentItem = 1; }, false, true},
    {"current item 2", [](PiffRecord &r) { r.currentItem = 2; }, false, false},
    {"current item 2 allowed", [](PiffRecord &r) { r.currentItem = 2; }, true, false},
    {"current item -2", [](PiffRecord &r) { r.currentItem = -2; }, true, false},
    {"reserved not tested", [](PiffRecord &r) { r.reserved[8] = 7; }, false, true},
};
} // namespace

TEST(PiffRecordTest, CreateGivesTheDefaults)
{
    const PiffRecord r = PiffRecord::create();
    EXPECT_EQ(std::memcmp(r.magic, "PIFF", 4), 0);
    EXPECT_EQ(r.version, 100);
    EXPECT_EQ(r.recordSize, 64u);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.itemCount, 0);
    EXPECT_EQ(r.constant, 256);
    EXPECT_EQ(r.currentItem, -1);
    for (qint32 word : r.reserved)
        EXPECT_EQ(word, 0);
}

TEST(PiffRecordTest, ValidateChecksEachField)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        PiffRecord r = PiffRecord::create();
        // With two items, currentItem 1 is the last index and 2 is past the end. The case may
        // still overwrite the count.
        r.itemCount = 2;
        c.change(r);
        PiffRecord bigEndian = r;
        // swapFields turns the machine's order into the stored order here.
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian)
            PiffRecord::swapFields(&bigEndian);
        EXPECT_EQ(PiffRecord::validate(&bigEndian, c.allowEmpty), c.valid);
    }
}

TEST(PiffRecordTest, SwappedDefaultRecordNeedsEmptyAllowed)
{
    PiffRecord r = PiffRecord::create();
    PiffRecord::swapFields(&r);
    // The magic is a row of bytes and keeps its order, while the integers are reversed.
    EXPECT_EQ(std::memcmp(r.magic, "PIFF", 4), 0);
    EXPECT_EQ(r.version, qbswap<qint32>(100));
    // The default record has no items, so allowEmpty alone decides between this check and the
    // next.
    EXPECT_FALSE(PiffRecord::validate(&r, false));
    EXPECT_TRUE(PiffRecord::validate(&r, true));
    EXPECT_FALSE(PiffRecord::validate(nullptr, true));
}
