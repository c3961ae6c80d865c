#include <gtest/gtest.h>

#include "archive/RecordName.h"
#include "channels/TRecordEntry.h"

TEST(RecordName, MadeNamesReadBack) {
    struct Case {
        char disk;
        uint32_t number;
        int32_t index;
        int64_t position;
        const char* name;
    };
    const Case cases[] = {{'D', 42, 15, 4096, "D0000002A-15-4096"}, {'C', 26, 0, 95, "C0000001A-0-95"},
                          {'Z', 0xFFFFFFFFu, 7, 268435000, "ZFFFFFFFF-7-268435000"}};
    for (const Case& c : cases) {
        EXPECT_EQ(MakeRecordName(c.disk, c.number, c.index, c.position), c.name);
        char disk = 0;
        int64_t position = 0;
        int32_t index = 0;
        uint32_t number = 0;
        ASSERT_TRUE(ParseRecordName(c.name, disk, position, index, number)) << c.name;
        EXPECT_EQ(disk, c.disk);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(position, c.position);
    }
}

TEST(RecordName, RefusedNames) {
    const char* bad[] = {
        "D0000002A-15-0",  // position 0
        "D00000000-15-95", // file 0
        "D0000002A-x-95",  // index unreadable
        "B0000002A-1-95",  // no archive disk
        "D-1-95",          // no file number
        "D0000002A-1-95x", // trailing text in the position
        "D12",             // too short
        "",
    };
    for (const char* name : bad) {
        char disk = 0;
        int64_t position = 0;
        int32_t index = 0;
        uint32_t number = 0;
        EXPECT_FALSE(ParseRecordName(name, disk, position, index, number)) << name;
    }
    char disk = 0;
    int64_t position = 0;
    int32_t index = 0;
    uint32_t number = 0;
    // Fewer hexadecimal digits read as well; a lower-case disk letter is read upper-cased.
    ASSERT_TRUE(ParseRecordName("D2A-1-9", disk, position, index, number));
    EXPECT_EQ(number, 42u);
    ASSERT_TRUE(ParseRecordName("e0000001a-3-200", disk, position, index, number));
    EXPECT_EQ(disk, 'E');
    EXPECT_EQ(number, 26u);
}

TEST(RecordEntry, NameHoldsAtMost63BytesCutAtCharacters) {
    TRecordEntry e;
    e.Name = std::string(70, 'a');
    EXPECT_EQ(e.Name.Length(), 63u);
    // 62 ASCII bytes and a two-byte character: the character does not fit and goes whole.
    e.Name = std::string(62, 'b') + "\xD0\x96" + "c";
    EXPECT_EQ(e.Name.Text(), std::string(62, 'b'));
    TRecordEntry f;
    f.Name = std::string(62, 'b');
    EXPECT_EQ(e, f);
    f.Name = "short";
    e.Name = "short";
    EXPECT_EQ(e, f);
}
