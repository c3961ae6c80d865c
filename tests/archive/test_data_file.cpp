/*
 * Drives TDataFileStream on real files in a temporary archive and checks both what it returns and
 * the bytes it leaves. Writing goes BeginGroup, BeginSequence, frames, EndSequence, EndGroup; data
 * grows forward from byte 95, index entries grow backward from the end of the file, and 34 zero
 * bytes at the write offset end the walk. Reading goes down by NextGroup, NextSequence and
 * ReadFrame. The repair tests close a file, set its lock count to 1 or cut it short, and open it
 * again for writing, which rebuilds head and index from the groups found.
 */
#include <algorithm>
#include <functional>

#include "ArchiveFixture.h"
#include "platform/rtl/SysUtils.h"

using namespace archive;

class DataFileTest : public ArchiveTest {};

TEST_F(DataFileTest, NewFileByteForByte) {
    CreateDataFile(26);
    EXPECT_EQ(std::filesystem::file_size(Real(26)), 268435456u);
    EXPECT_NE(Real(26).find("0000001A.ter"), std::string::npos);
    std::vector<uint8_t> expect(DATA_HEAD_SIZE + 34, 0);
    const char id[] = "QZDBDS v1.00";
    expect[0] = 12;
    std::memcpy(expect.data() + 1, id, 12);
    expect[16] = 1;             // version 1.0
    expect[28] = 95;            // struct size
    expect[32] = 'E';           // disk
    expect[33] = 26;            // number
    for (int i = 37; i < 41; ++i) expect[i] = 0xFF;  // channel -1
    expect[67] = 95;            // write offset
    EXPECT_EQ(ReadBytes(26, 0, expect.size()), expect);  // head and the terminator at 95

    auto f = TDataFileStream::Open('E', 26, TDataFileMode::ReadWrite, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FileName(), "E:\\TervolanixDB\\0000001A.ter");
    EXPECT_EQ(f->FreeSize(), 268435267);
    EXPECT_EQ(f->Head().WriteOffset, 95);
    EXPECT_EQ(f->Head().GroupCount, 0);
    EXPECT_EQ(f->Head().ChannelID, -1);
}

TEST_F(DataFileTest, WrongPlacesFailEmpty) {
    CreateDataFile(1);
    // B is below the first archive letter, number 0 belongs to the main file, and the last two
    // name files that do not exist.
    for (auto [disk, number] : std::vector<std::pair<char, uint32_t>>{{'B', 1}, {'E', 0}, {'E', 2}, {'F', 1}}) {
        auto f = TDataFileStream::Open(disk, number, TDataFileMode::ReadWrite, false);
        EXPECT_EQ(f, nullptr) << disk << number;
    }
    ::truncate(Real(1).c_str(), DATA_FILE_SIZE - 1);
    auto shorter = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
    EXPECT_EQ(shorter, nullptr);
}

TEST_F(DataFileTest, LockCountFollowsOpensAndSecondOpenFails) {
    CreateDataFile(1);
    {
        auto reader = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
        ASSERT_NE(reader, nullptr);
        // Reads the head from the disk, past the stream: a reader counts as an open as well.
        EXPECT_EQ(ReadHeadRaw(1).LockCount, 1);
        auto second = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        EXPECT_EQ(second, nullptr);
        auto third = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
        EXPECT_EQ(third, nullptr);
        EXPECT_TRUE(reader->ReadHead());  // the first keeps working
        int64_t pos = -1;
        EXPECT_FALSE(reader->NextGroup(pos));
        EXPECT_EQ(ReadHeadRaw(1).LockCount, 1);
    }
    EXPECT_EQ(ReadHeadRaw(1).LockCount, 0);
    {
        auto writer = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        EXPECT_EQ(ReadHeadRaw(1).LockCount, 1);
    }
    EXPECT_EQ(ReadHeadRaw(1).LockCount, 0);

    auto h = ReadHeadRaw(1);
    // 127 is the highest value the count takes: opening leaves it there instead of wrapping round,
    // while closing still takes one off, so it ends at 126.
    h.LockCount = 127;
    WriteHeadRaw(1, h);
    {
        auto reader = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(ReadHeadRaw(1).LockCount, 127);
    }
    EXPECT_EQ(ReadHeadRaw(1).LockCount, 126);
}

TEST_F(DataFileTest, WriteAndWalkBack) {
    CreateDataFile(1);
    {
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        // Three groups of two sequences of four frames with 100 bytes each, one frame a second
        // from T(0), so the 24 frames end at T(23).
        Record(*f, 3, 2, 4, 100, 0);
        EXPECT_EQ(f->Head().GroupCount, 3);
        // 34 + 2 * (26 + 4 * 118) per group.
        EXPECT_EQ(f->Head().WriteOffset, 95 + 3 * (34 + 2 * (26 + 4 * 118)));
        EXPECT_EQ(f->Head().DTBegin, T(0));
        EXPECT_EQ(f->Head().DTEnd, T(23));
    }
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadBytes(1, f->Head().WriteOffset, 34), std::vector<uint8_t>(34, 0));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(f->ReadIndexEntry(i));
        // A group takes 34 + 2 * (26 + 4 * 118) = 1030 bytes, so the entries name 95, 1125 and
        // 2155. With eight frames to a group they begin at T(0), T(8) and T(16).
        EXPECT_EQ(f->IndexEntry().GroupPos, 95 + i * (34 + 2 * (26 + 4 * 118)));
        EXPECT_EQ(f->IndexEntry().DTBegin, T(i * 8));
    }
    EXPECT_FALSE(f->ReadIndexEntry(3));
    int64_t gpos = -1;
    int groups = 0, frames = 0;
    std::vector<uint8_t> buf(200);
    while (f->NextGroup(gpos)) {
        ++groups;
        // Each level copies the position of the level above and starts with a remainder of -1,
        // which marks a walk not yet begun; the outer position stays untouched for its own next
        // step.
        int64_t spos = gpos, srem = -1;
        while (f->NextSequence(spos, srem)) {
            int64_t fpos = spos, frem = -1;
            int64_t n;
            // A positive result is the frame's size, -1 the end of the sequence. 0 means too
            // little room and would end this loop as well, hence the check of n behind it.
            while ((n = f->ReadFrame(fpos, frem, 1000, buf.data())) > 0) {
                EXPECT_EQ(n, 100);
                EXPECT_EQ(buf[0], static_cast<uint8_t>(frames % 4));
                ++frames;
            }
            EXPECT_EQ(n, -1);
        }
    }
    EXPECT_EQ(groups, 3);
    EXPECT_EQ(frames, 24);
}

TEST_F(DataFileTest, ReadFrameRoomMustExceedTheFrame) {
    CreateDataFile(1);
    {
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        Record(*f, 1, 1, 2, 1000, 0);
    }
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
    std::vector<uint8_t> buf(1001);
    int64_t pos = 95 + 34, rem = -1;
    // The room has to be larger than the frame, so 1000 for 1000 bytes is refused with 0. Position
    // and remainder stay as they were, and the caller can repeat the call with more room.
    EXPECT_EQ(f->ReadFrame(pos, rem, 1000, buf.data()), 0);
    EXPECT_EQ(pos, 95 + 34);
    EXPECT_EQ(rem, -1);
    EXPECT_EQ(f->ReadFrame(pos, rem, 1001, buf.data()), 1000);
    // The position is now that of the frame just read, and the remainder counts the bytes after
    // it: one more frame of 18 + 1000.
    EXPECT_EQ(pos, 95 + 34 + 26);
    EXPECT_EQ(rem, 1018);
    EXPECT_EQ(f->ReadFrame(pos, rem, 1000, buf.data()), 0);  // second frame, cursor kept
    EXPECT_EQ(pos, 95 + 34 + 26);
    // Without a buffer the call returns the size and still moves on, so the next one finds the
    // end.
    EXPECT_EQ(f->ReadFrame(pos, rem, 0, nullptr), 1000);
    EXPECT_EQ(f->ReadFrame(pos, rem, 0, nullptr), -1);
}

// Room 0 is no bound: a caller that gives a buffer for the whole frame gets the frame.
TEST_F(DataFileTest, ReadFrameRoomZeroReadsWithoutABound) {
    CreateDataFile(1);
    {
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        Record(*f, 1, 1, 2, 1000, 0);
    }
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
    // The two frames are filled with 0 and with 1, so a 0xAA left over lowers the count below
    // 1000.
    std::vector<uint8_t> buf(1000, 0xAA);
    int64_t pos = 95 + 34, rem = -1;
    for (uint8_t k : {uint8_t(0), uint8_t(1)}) {
        ASSERT_EQ(f->ReadFrame(pos, rem, 0, buf.data()), 1000) << int(k);
        EXPECT_EQ(std::count(buf.begin(), buf.end(), k), 1000) << int(k);
    }
    EXPECT_EQ(rem, 0);
    EXPECT_EQ(f->ReadFrame(pos, rem, 0, buf.data()), -1);
}

TEST_F(DataFileTest, ContinuesTheLastGroup) {
    CreateDataFile(1);
    {
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        Record(*f, 2, 1, 2, 50, 0);
    }
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
    // Groups count from 0, so this is the last one, the only group with free space behind it.
    ASSERT_TRUE(f->SeekGroup(f->Head().GroupCount - 1));
    ASSERT_TRUE(f->BeginSequence(SEQUENCE_TYPE_GOP));
    std::vector<uint8_t> p(50);
    ASSERT_TRUE(f->AppendFrame(TDataFrameHead{FK_MAIN_KEY, 50, T(10), {}}, p.data()));
    ASSERT_TRUE(f->EndSequence());
    EXPECT_EQ(f->Head().GroupCount, 2);
    // The size leaves out the group's own 34-byte head: 162 bytes from before and 94 for the new
    // sequence make 256.
    EXPECT_EQ(f->GroupHead().Size, (26 + 2 * 68) + (26 + 68));
    EXPECT_EQ(f->GroupHead().DTEnd, T(10));
    EXPECT_FALSE(f->SeekGroup(0));  // only the last group can be continued
    EXPECT_FALSE(f->SeekGroup(5));
}

TEST_F(DataFileTest, FramesNeverReachTheIndex) {
    CreateDataFile(1);
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
    Record(*f, 2, 1, 1, 10, 0);
    // Entry 0 fills the last 34 bytes of the file and entry 1 the 34 before them. Both are kept to
    // compare with after writing close to the index.
    std::vector<uint8_t> entry0 = ReadBytes(1, DATA_FILE_SIZE - 34, 34);
    std::vector<uint8_t> entry1 = ReadBytes(1, DATA_FILE_SIZE - 68, 34);
    // Move the write offset close to the index: two entries plus this group's entry and a
    // terminator must stay clear.
    f->Head().WriteOffset = DATA_FILE_SIZE - 34 * 3 - 34 - 34 - 26 - 18 - 100;
    // What is left is exactly the group head, the sequence head and one frame: 34 + 26 + 18 + 100
    // = 178 bytes.
    ASSERT_TRUE(f->BeginGroup(RECMODE_ALARM));
    ASSERT_TRUE(f->BeginSequence(SEQUENCE_TYPE_GOP));
    std::vector<uint8_t> p(200, 0xAB);
    // One byte too many is refused without ending the sequence, so the frame that fits exactly can
    // follow.
    EXPECT_FALSE(f->AppendFrame(TDataFrameHead{FK_MAIN_KEY, 101, T(5), {}}, p.data()));
    EXPECT_TRUE(f->AppendFrame(TDataFrameHead{FK_MAIN_KEY, 100, T(5), {}}, p.data()));
    EXPECT_TRUE(f->EndSequence());
    EXPECT_TRUE(f->EndGroup());
    EXPECT_EQ(f->Head().GroupCount, 3);
    EXPECT_EQ(ReadBytes(1, DATA_FILE_SIZE - 34, 34), entry0);
    EXPECT_EQ(ReadBytes(1, DATA_FILE_SIZE - 68, 34), entry1);
    // The terminator now ends where the index of three entries begins, with no byte between them.
    EXPECT_EQ(f->Head().WriteOffset + 34, DATA_FILE_SIZE - 34 * 3);
    EXPECT_EQ(ReadBytes(1, f->Head().WriteOffset, 34), std::vector<uint8_t>(34, 0));
    EXPECT_EQ(f->FreeSize(), 0);
}

TEST_F(DataFileTest, SavedStateBracket) {
    CreateDataFile(1);
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
    EXPECT_THROW(
        {
            try {
                f->RestoreState();
            } catch (const rtl::Exception& e) {
                EXPECT_STREQ(e.what(), "Restore unsaved data file state");
                // Thrown on so that EXPECT_THROW sees it; the inner catch only checks the text.
                throw;
            }
        },
        rtl::Exception);
    f->SetGroupPos(500);
    f->SaveState();
    try {
        f->SaveState();
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Overwrite Saved data file state");
    }
    f->SetGroupPos(700);
    f->RestoreState();
    EXPECT_EQ(f->GroupPos(), 500);
}

// ---- repair of a file left open -------------------------------------------------------

namespace {

struct TRepairCase {
    const char* name;
    // Damages file 1 (two committed groups of one sequence of two 100-byte frames each).
    std::function<void(TDataFileHead&)> damage;
    // When false the file must not open, and groups, errors and endOffset are not looked at.
    bool opens;
    int groups;         // groups kept
    int errors;         // Error Count afterwards
    int64_t endOffset;  // Write Offset afterwards (0: not checked)
};

// Group head, sequence head and two frames of 18 + 100 bytes: 34 + 26 + 236 = 296, so group 1
// starts at 391 and the data ends at 687.
constexpr int64_t kGroup = 34 + 26 + 2 * 118;  // 356
constexpr int64_t kEnd = 95 + 2 * kGroup;      // 807

}  // namespace

TEST_F(DataFileTest, RepairTable) {
    auto u16 = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    auto i32 = [](int32_t v) {
        std::vector<uint8_t> b(4);
        PutLE<int32_t>(b, 0, v);
        return b;
    };
    const std::vector<TRepairCase> cases = {
        {"frames beyond the write offset",
         [this](TDataFileHead&) {
             // The spot is where the first frame of a third group would go. The zero terminator at
             // kEnd is untouched, so the walk stops there and counts no error.
             std::vector<uint8_t> junk(18 + 100, 0x5A);
             WriteBytes(1, kEnd + 34 + 26, junk);  // an open sequence's frames, no heads yet
         },
         true, 2, 0, kEnd},
        {"continued group whose head was never written",
         [this](TDataFileHead&) {
             // The next sequence of the last group: its head written at the group's old end.
             std::vector<uint8_t> s(26 + 118);
             // The group's stored size does not include this sequence, so it lies where the walk
             // looks for a group head or the zeros: one error is counted and the two groups stay
             // as committed.
             PackSequenceHead(TDataSequenceHead{1, 118, T(30), T(30)}, s);
             PackFrameHead(TDataFrameHead{FK_MAIN_KEY, 100, T(30), {}}, std::span<uint8_t>(s).subspan(26));
             WriteBytes(1, kEnd, s);
         },
         true, 2, 1, kEnd},
        {"dangling link",
         [](TDataFileHead& h) {
             h.LinkNextD = 'E';
             h.LinkNextN = 9;
         },
         false, 2, 0, 0},
        {"record mode $03 is kept",
         [this, u16](TDataFileHead&) {
             WriteBytes(1, 95 + kGroup, u16(0x03));
         },
         true, 2, 0, kEnd},
        {"record mode $40 cuts",
         [this, u16](TDataFileHead&) {
             // The mode is the first field of a group head. The second group is not accepted, and
             // the write offset goes back to its start, 95 + 296 = 391.
             WriteBytes(1, 95 + kGroup, u16(0x40));
         },
         true, 1, 1, 95 + kGroup},
        {"record mode $40 in the first group drops only that group",
         [this, u16](TDataFileHead&) {
             // The intact group behind the bad one is kept and moved forward to 95, so the data
             // also ends at 391.
             WriteBytes(1, 95, u16(0x40));
         },
         true, 1, 1, 95 + kGroup},
        {"a sequence that starts with a picture is cut at its key frame",
         [this, u16](TDataFileHead&) {
             // The first frame becomes a picture and the second the key frame. The picture goes,
             // and the remaining group has 34 + 26 + 118 bytes, which puts the end at 391 + 178 =
             // 569.
             WriteBytes(1, 95 + kGroup + 34 + 26, u16(FK_MAIN_PICTURE));
             WriteBytes(1, 95 + kGroup + 34 + 26 + 118, u16(FK_MAIN_KEY));
         },
         true, 2, 1, 95 + kGroup + 34 + 26 + 118},
        {"sequence size -26",
         [this, i32](TDataFileHead&) {
             // The size follows the two-byte type. Together with the 26-byte head, -26 makes a
             // step of zero, on which a walk that took it as it is would never move on.
             WriteBytes(1, 95 + kGroup + 34 + 2, i32(-26));
         },
         true, 1, 1, 95 + kGroup},
        {"frame time far away cuts inside the sequence",
         [this](TDataFileHead&) {
             // The time starts at byte 6 of the frame head. 1.0 is a day in 1899, so the second
             // frame goes and the first stays, which again ends the data at 569.
             std::vector<uint8_t> b(8);
             PutLE<double>(b, 0, 1.0);
             WriteBytes(1, 95 + kGroup + 34 + 26 + 118 + 6, b);
         },
         true, 2, 1, 95 + kGroup + 34 + 26 + 118},
        {"damaged head only",
         [](TDataFileHead& h) {
             // The groups are intact, so the offset and the count come back from walking them.
             h.FileID = "garbage";
             h.StructSize = 7;
             h.WriteOffset = -5;
             h.GroupCount = 99;
         },
         true, 2, 1, kEnd},
        {"impossible channel",
         [](TDataFileHead& h) { h.ChannelID = 5000; }, false, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Real(1));
        CreateDataFile(1);
        {
            auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
            Record(*f, 2, 1, 2, 100, 0);
        }
        TDataFileHead h = ReadHeadRaw(1);
        h.LockCount = 1;  // left open
        c.damage(h);
        // The head covers bytes 0 to 94 only, so writing it last leaves alone what a case changed
        // further on in the file.
        WriteHeadRaw(1, h);
        {
            auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, true);
            EXPECT_EQ(!!f, c.opens);
            if (!c.opens) continue;
            EXPECT_EQ(f->Head().GroupCount, c.groups);
            EXPECT_EQ(f->Head().ErrorCount, c.errors);
            EXPECT_EQ(f->Head().LockCount, 1);
            EXPECT_EQ(f->Head().FileID, DATA_FILE_ID);
            if (c.endOffset) {
                EXPECT_EQ(f->Head().WriteOffset, c.endOffset);
                EXPECT_EQ(ReadBytes(1, c.endOffset, 34), std::vector<uint8_t>(34, 0));
            }
            for (int i = 0; i < c.groups; ++i) {
                ASSERT_TRUE(f->ReadIndexEntry(i));
                // Kept groups lie without gaps from byte 95, also when the first one was dropped.
                EXPECT_EQ(f->IndexEntry().GroupPos, 95 + i * kGroup);
            }
            // What is kept reads back group by group, every sequence from a key frame.
            int64_t gpos = -1;
            int groups = 0;
            while (f->NextGroup(gpos)) {
                ++groups;
                int64_t spos = gpos, srem = -1;
                while (f->NextSequence(spos, srem)) {
                    int64_t fpos = spos, frem = -1;
                    ASSERT_GT(f->ReadFrame(fpos, frem, 0, nullptr), 0);
                    EXPECT_EQ(f->FrameHead().Type, FK_MAIN_KEY);
                }
            }
            EXPECT_EQ(groups, c.groups);
        }
        EXPECT_TRUE(std::filesystem::exists(fFolder.Path() + "E/TervolanixDB/00000001-R.map"));
    }
    // The failed opens left the file marked and the bad values cleared on disk.
    TDataFileHead after = ReadHeadRaw(1);
    EXPECT_EQ(after.ChannelID, -1);
    EXPECT_TRUE(after.Status & DATA_STATUS_LOST);
    EXPECT_EQ(after.LockCount, 1);
    auto again = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);  // placed nowhere, but opens now
    EXPECT_NE(again, nullptr);
}

TEST_F(DataFileTest, DanglingLinkIsClearedOnDisk) {
    CreateDataFile(1);
    TDataFileHead h = ReadHeadRaw(1);
    h.LockCount = 1;
    h.LinkNextD = 'E';
    h.LinkNextN = 9;
    WriteHeadRaw(1, h);
    // Refusing the file still writes its head: the link is cleared and the file marked, so a later
    // open does not stumble over the same link.
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::Record, false);
    EXPECT_EQ(f, nullptr);
    TDataFileHead after = ReadHeadRaw(1);
    EXPECT_EQ(after.LinkNextN, 0u);
    EXPECT_EQ(after.LinkNextD, 0);
    EXPECT_TRUE(after.Status & DATA_STATUS_LOST);
}

// A damaged head and a damaged count: the group the index names far down a count of a
// million entries is still found, and the walk past the end looks through all of them.
TEST_F(DataFileTest, RepairFindsAGroupNamedFarDownADamagedCount) {
    CreateDataFile(1);
    {
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        ASSERT_NE(f, nullptr);
        Record(*f, 2, 1, 2, 100, 0);
    }
    constexpr int64_t kGroupBytes = 34 + 26 + 2 * (18 + 100);
    // Group 1's entry moves from place 1 to place 2500; place 1 is cleared; group 0's head
    // no longer reads as a group.
    const std::vector<uint8_t> entry1 = ReadBytes(1, DATA_FILE_SIZE - 2 * 34, 34);
    WriteBytes(1, DATA_FILE_SIZE - 2 * 34, std::vector<uint8_t>(34, 0));
    // Entry n starts (n + 1) * 34 bytes before the end of the file, so place 2500 is at 2501 * 34.
    WriteBytes(1, DATA_FILE_SIZE - 2501 * 34, entry1);
    WriteBytes(1, 95, std::vector<uint8_t>(2, 0xFF));
    TDataFileHead h = ReadHeadRaw(1);
    h.LockCount = 1;
    // A million entries take 34,000,000 bytes, which fits in a file of 268,435,456, so the size
    // alone does not disprove the count.
    h.GroupCount = 1000000;
    WriteHeadRaw(1, h);
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Head().GroupCount, 1);
    EXPECT_EQ(f->Head().WriteOffset, 95 + kGroupBytes);
    ASSERT_TRUE(f->ReadIndexEntry(0));
    EXPECT_EQ(f->IndexEntry().GroupPos, 95);
    EXPECT_EQ(f->IndexEntry().DTBegin, T(2));  // group 1's frames, moved up to the first place
    int64_t gpos = -1;
    ASSERT_TRUE(f->NextGroup(gpos));
    EXPECT_EQ(f->GroupHead().DTEnd, T(3));
    EXPECT_FALSE(f->NextGroup(gpos));
}

TEST_F(DataFileTest, RepairTakesTheWalksValuesAndClearsAStaleFull) {
    CreateDataFile(1);
    {
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        Record(*f, 1, 1, 1, 1000, 0);
        f->Head().WriteOffset = DATA_FILE_SIZE / 2;  // nonsense offset, repaired below
        f->WriteHead();
    }
    TDataFileHead h = ReadHeadRaw(1);
    h.LockCount = 1;
    h.Status = DATA_STATUS_FULL;
    WriteHeadRaw(1, h);
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
    ASSERT_NE(f, nullptr);
    // The walk finds one group of 34 + 26 + 1018 bytes, so the end is 1173. With nearly the whole
    // file free, the full mark no longer holds.
    EXPECT_EQ(f->Head().WriteOffset, 95 + 34 + 26 + 1018);
    EXPECT_FALSE(f->Head().Status & DATA_STATUS_FULL);
}

TEST_F(DataFileTest, MapIsUtf8WithCrLf) {
    CreateDataFile(1);
    {
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        Record(*f, 2, 1, 2, 10, 0);
        ASSERT_TRUE(f->DumpMap('C'));
    }
    std::string map = fFolder.ReadFile("E/TervolanixDB/00000001-C.map");
    EXPECT_NE(map.find("File name : E:\\TervolanixDB\\00000001.ter\r\n"), std::string::npos);
    EXPECT_NE(map.find("DataFileHead (Offset=[0,94])\r\n"), std::string::npos);
    EXPECT_NE(map.find("DataGroupHead (Offset=[95,128])\r\n"), std::string::npos);
    EXPECT_NE(map.find("Rec Mode    = 0010h\r\n"), std::string::npos);
    EXPECT_NE(map.find("\t\tFrame [000000155]: Tp=0011h Sz=000010 Tm=2024-05-01 12:00:00.000"), std::string::npos);
    // Entries are numbered from 0. The second group starts at 95 + 116 = 211, and its 82 bytes are
    // 26 + 2 * 28, without its own head.
    EXPECT_NE(map.find("Index №0001\tGrp Type = 0010h\tGrp Pos  =       211\tGrp Size = 82\r\n"), std::string::npos);
    EXPECT_NE(map.find("    Frames Count :     4\r\n"), std::string::npos);
    // 95 for the file, 2 * 34 for groups, 2 * 26 for sequences and 4 * 18 for frames; the index is
    // not included.
    EXPECT_NE(map.find("    Headers size :        287\r\n"), std::string::npos);
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i] == '\n') {
            ASSERT_TRUE(i > 0 && map[i - 1] == '\r') << i;
        }
}

TEST_F(DataFileTest, PreallocatedCreation) {
    TDataFileStream::SetPreallocate(true);
    CreateDataFile(3);
    // The switch is static and would carry over to later tests, so it goes back before the first
    // check.
    TDataFileStream::SetPreallocate(false);
    EXPECT_EQ(std::filesystem::file_size(Real(3)), 268435456u);
    auto f = TDataFileStream::Open('E', 3, TDataFileMode::ReadWrite, false);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(f->Head().WriteOffset, 95);
}

// Held frames go out in one gathered write, still before the heads that commit them, and
// leave the same bytes as frames written one by one.
TEST_F(DataFileTest, QueuedFramesAreWrittenBeforeTheHeadsThatCommitThem) {
    CreateDataFile(1);
    CreateDataFile(2);
    std::vector<std::vector<uint8_t>> payloads;
    for (int k = 0; k < 3; ++k) payloads.emplace_back(size_t(40 + k), static_cast<uint8_t>(0xA0 + k));
    auto frame = [&](int k) {
        return TDataFrameHead{k == 0 ? FK_MAIN_KEY : FK_MAIN_PICTURE, int32_t(payloads[size_t(k)].size()), T(k), {}};
    };
    const int64_t seqPos = 95 + 34, framesPos = seqPos + 26, framesEnd = framesPos + 3 * 18 + 40 + 41 + 42;
    {
        // File 1 is written frame by frame and serves as the pattern for file 2.
        auto a = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
        ASSERT_TRUE(a->BeginGroup(RECMODE_CONTINUOUS));
        ASSERT_TRUE(a->BeginSequence(SEQUENCE_TYPE_GOP));
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(a->AppendFrame(frame(k), payloads[size_t(k)].data()));
        ASSERT_TRUE(a->EndSequence());
    }
    auto f = TDataFileStream::Open('E', 2, TDataFileMode::ReadWrite, false);
    ASSERT_TRUE(f->BeginGroup(RECMODE_CONTINUOUS));
    ASSERT_TRUE(f->BeginSequence(SEQUENCE_TYPE_GOP));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(f->QueueFrame(frame(k), payloads[size_t(k)].data()));
    // Queued frames count in the open sequence at once, 177 bytes, though the next check finds
    // none of them on disk.
    EXPECT_EQ(f->SequenceHead().SeqSize, 3 * 18 + 40 + 41 + 42);
    EXPECT_EQ(ReadBytes(2, framesPos, size_t(framesEnd - framesPos)), std::vector<uint8_t>(size_t(framesEnd - framesPos), 0));
    ASSERT_TRUE(f->FlushFrames());
    EXPECT_EQ(ReadBytes(2, framesPos, size_t(framesEnd - framesPos)), ReadBytes(1, framesPos, size_t(framesEnd - framesPos)));
    // Nothing commits them yet: no sequence head, the head on disk still empty.
    EXPECT_EQ(ReadBytes(2, seqPos, 26), std::vector<uint8_t>(26, 0));
    EXPECT_EQ(ReadHeadRaw(2).WriteOffset, 95);
    ASSERT_TRUE(f->EndSequence());
    // The end of the sequence commits the frames: the write offset on disk moves from 95 to 155 +
    // 177 = 332.
    EXPECT_EQ(ReadHeadRaw(2).WriteOffset, framesEnd);
    EXPECT_EQ(ReadBytes(2, 95, size_t(framesEnd + 34 - 95)), ReadBytes(1, 95, size_t(framesEnd + 34 - 95)));
    EXPECT_EQ(ReadBytes(2, DATA_FILE_SIZE - 34, 34), ReadBytes(1, DATA_FILE_SIZE - 34, 34));

    // A dropped sequence leaves nothing behind and the file as committed.
    ASSERT_TRUE(f->BeginSequence(SEQUENCE_TYPE_GOP));
    ASSERT_TRUE(f->QueueFrame(frame(0), payloads[0].data()));
    // Also closes the sequence, so EndSequence below has nothing to write and still succeeds.
    f->DropFrames();
    EXPECT_FALSE(f->QueueFrame(frame(1), payloads[1].data()));  // no open sequence any more
    EXPECT_TRUE(f->EndSequence());
    EXPECT_EQ(ReadBytes(2, framesEnd, 34 + 18 + 40), std::vector<uint8_t>(34 + 18 + 40, 0));
    EXPECT_EQ(ReadHeadRaw(2).WriteOffset, framesEnd);
}

// A data file cut short keeps its recordings when its head is sound and what it wrote lies
// inside what is left: the writer's open gives the file its size back, repairs it as after a
// crash (walk and index) and every group stays readable. A cut into the written data, or a
// head that cannot be read, leaves the file as it is and it does not open.
TEST_F(DataFileTest, CutShortFileGetsItsSizeBackAndKeepsItsGroups) {
    struct Case {
        const char* what;
        int64_t cutAfterWritten;  // the new size, relative to the write offset
        bool junkHead, opens;
    };
    const Case cases[] = {
        {"cut after the written data", 4096, false, true},
        {"cut at the written data", 0, false, true},
        {"cut inside the written data", -10, false, false},
        {"cut with a junk head", 4096, true, false},
    };
    for (const Case& c : cases) {
        CreateDataFile(1);
        int64_t written = 0;
        {
            auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
            f->Head().ChannelID = 3;
            Record(*f, 3, 2, 4, 100, 0);
            written = f->Head().WriteOffset;
        }
        // These 16 bytes cover the identifier with its length byte and tail; the version and the
        // rest of the head stay unchanged.
        if (c.junkHead) WriteBytes(1, 0, std::vector<uint8_t>(16, 0xA5));
        // The data ends at 3185, so the cuts fall at 7281, 3185 and 3175. Each takes the index at
        // the end of the file with it, so the entries have to be made again from the groups.
        const int64_t cut = written + c.cutAfterWritten;
        ASSERT_EQ(::truncate(Real(1).c_str(), cut), 0);
        {
            auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
            EXPECT_EQ(!!f, c.opens) << c.what;
            if (c.opens) {
                EXPECT_EQ(f->Head().ChannelID, 3) << c.what;
                EXPECT_EQ(f->Head().GroupCount, 3) << c.what;
            }
        }
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(Real(1))), c.opens ? DATA_FILE_SIZE : cut) << c.what;
        if (!c.opens) continue;
        auto f = TDataFileStream::Open('E', 1, TDataFileMode::Read, false);
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(f->Head().LockCount, 1);  // this reader only: the repair closed the file cleanly
        int groups = 0;
        for (int i = 0; i < 3; ++i) groups += f->ReadIndexEntry(i) ? 1 : 0;
        EXPECT_EQ(groups, 3) << c.what;
        int64_t gpos = -1;
        int frames = 0;
        std::vector<uint8_t> buf(200);
        while (f->NextGroup(gpos)) {
            int64_t spos = gpos, srem = -1;
            while (f->NextSequence(spos, srem)) {
                int64_t fpos = spos, frem = -1;
                while (f->ReadFrame(fpos, frem, 1000, buf.data()) > 0) ++frames;
            }
        }
        EXPECT_EQ(frames, 24) << c.what;
    }
}
