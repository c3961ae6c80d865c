/*
 * Round-trips strings, user records and group records through their scramblers, then checks which
 * damaged or wrongly sized inputs are refused. Records are scrambled in place behind a 12-byte
 * header with a start word at offset 4 and a key word at offset 8, whose bit 0 marks a scrambled
 * record. User records are also unscrambled in place, while group records go to a separate buffer
 * of full size.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Scramble.h"

TEST(Scramble, StringsRoundTripWithRandomFiller) {
    for (std::string text : {std::string(), std::string("a"), std::string("admin"), std::string("Пароль 12!"),
                             std::string(200, 'x')}) {
        auto a = ScrambleString(text);
        std::string back;
        ASSERT_TRUE(UnscrambleString(a, back)) << text;
        EXPECT_EQ(back, text);
        // The guard leaves out the texts of zero and one byte, where two runs are not required to
        // differ.
        if (text.size() > 3) {
            EXPECT_NE(ScrambleString(text), a);  // random counts and filler
        }
    }
    EXPECT_TRUE(ScrambleString("").empty());
}

TEST(Scramble, DamagedStringsAreUnreadable) {
    auto a = ScrambleString("password");
    std::string back;
    // Losing just the final byte must fail the whole string, and back must come out empty, so no
    // partial text reaches the caller.
    std::vector<uint8_t> truncated(a.begin(), a.end() - 1);
    EXPECT_FALSE(UnscrambleString(truncated, back));
    EXPECT_TRUE(back.empty());
    std::vector<uint8_t> badCount = a;
    badCount[0] ^= 0x80;  // count byte far outside its range
    EXPECT_FALSE(UnscrambleString(badCount, back));
    std::vector<uint8_t> garbage(37, 0xFF);
    EXPECT_FALSE(UnscrambleString(garbage, back));
}

TEST(Scramble, UserRecordRoundTripKeepsFieldsAndFillsTheRest) {
    std::vector<uint8_t> v2(kUserRecordValueSize, 0);
    for (int i = 0; i < 20; ++i) v2[kRecordHeaderSize + static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    bool mask[kUserRecordLast + 1] = {};
    // The mask marks bytes 0 to 19 as real fields; the bytes from 20 to kUserRecordLast are left
    // for ScrambleUserRecord to overwrite with filler.
    for (int i = 0; i < 20; ++i) mask[i] = true;
    ASSERT_TRUE(ScrambleUserRecord(v2, mask));
    EXPECT_EQ(GetLE32(v2, 0), kUserRecordValueSize);
    EXPECT_EQ(GetLE32(v2, 8) & 1u, 1u);
    EXPECT_NE((GetLE32(v2, 8) >> 8) & 0xFF, 0u);
    const std::vector<uint8_t> once = v2;
    ASSERT_TRUE(ScrambleUserRecord(v2, mask));  // bit 0 guards: scrambled only once
    EXPECT_EQ(v2, once);
    ASSERT_TRUE(UnscrambleUserRecord(v2));
    EXPECT_EQ(GetLE32(v2, 8) & 1u, 0u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(v2[kRecordHeaderSize + static_cast<size_t>(i)], i + 1);
    int nonZeroFiller = 0;
    // Random filler can hold zeros by chance, so the check asks for more than 40 non-zero bytes
    // and not for all of them.
    for (int i = 20; i <= kUserRecordLast; ++i) nonZeroFiller += v2[kRecordHeaderSize + static_cast<size_t>(i)] != 0;
    EXPECT_GT(nonZeroFiller, 40);  // the tail beyond the fields holds random filler
    const std::vector<uint8_t> plain = v2;
    ASSERT_TRUE(UnscrambleUserRecord(v2));  // bit 0 clear: unchanged
    EXPECT_EQ(v2, plain);
    std::vector<uint8_t> wrongSize(100);
    EXPECT_FALSE(UnscrambleUserRecord(wrongSize));
}

TEST(Scramble, GroupRecordsRoundTripAndDamagedOnesAreUnreadable) {
    std::vector<uint8_t> value(kGroupRecordValueSize, 0);
    for (int i = 0; i <= kGroupRecordLast; ++i)
        value[kRecordHeaderSize + static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + 5);
    const std::vector<uint8_t> plain = value;
    ASSERT_TRUE(ScrambleGroupRecord(value));
    EXPECT_NE(std::vector<uint8_t>(value.begin() + 12, value.end()),
              std::vector<uint8_t>(plain.begin() + 12, plain.end()));
    std::vector<uint8_t> back;
    ASSERT_TRUE(UnscrambleGroupRecord(value, back));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 12, back.end()), std::vector<uint8_t>(plain.begin() + 12, plain.end()));

    // A shorter value of an earlier version: its missing tail reads as zero.
    std::vector<uint8_t> shortValue(plain.begin(), plain.begin() + 500);
    // The last payload index is 500 - 16 = 484, so the payload covers offsets 12 to 496. The loops
    // below expect those bytes back and zeros from offset 497 on.
    ASSERT_TRUE(ScrambleRecord(shortValue, 500 - 16, 500));
    ASSERT_TRUE(UnscrambleGroupRecord(shortValue, back));
    ASSERT_EQ(back.size(), kGroupRecordValueSize);
    for (size_t i = 12; i <= 12 + 484; ++i) EXPECT_EQ(back[i], plain[i]) << i;
    for (size_t i = 12 + 485; i <= 12 + kGroupRecordLast; ++i) EXPECT_EQ(back[i], 0) << i;

    // Too short, too long, or a damaged start word: unreadable or bounded, never a read past the buffer.
    EXPECT_FALSE(UnscrambleGroupRecord(std::vector<uint8_t>(15, 1), back));
    EXPECT_FALSE(UnscrambleGroupRecord(std::vector<uint8_t>(1025, 1), back));
    std::vector<uint8_t> damaged = value;
    PutLE32(damaged, 4, 0xFFFFFFFFu);
    // A start word of all ones is still accepted: the result has full size, but its contents are
    // not compared with the plain record.
    EXPECT_TRUE(UnscrambleGroupRecord(damaged, back));
    EXPECT_EQ(back.size(), kGroupRecordValueSize);
    std::vector<uint8_t> tiny(16, 0xFF);  // shortest readable value, key word bit 0 set
    EXPECT_TRUE(UnscrambleGroupRecord(tiny, back));
}
