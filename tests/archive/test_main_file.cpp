/*
 * Builds small archive disks, moves data files between channel chains or rebuilds the main file,
 * and checks the outcome in the bytes on disk. MakeDisk creates the main file and numbered data
 * files, Chain links them by writing heads and a channel entry, and RecordInto puts groups into a
 * file. The tests then call MoveFileToChannel or Rebuild and read back through Entry, MainHead and
 * ReadHeadRaw, so a change kept only in memory would fail. The main file opens once at a time, so
 * streams sit in inner scopes that close them before a helper opens it again.
 */
#include "ArchiveFixture.h"
#include "archive/TArchiveProgressUi.h"

using namespace archive;

class MainFileTest : public ArchiveTest {
protected:
    // A main file naming `count` data files, all created new (Channel ID -1, no chain).
    void MakeDisk(uint32_t count) {
        {
            // The inner scope closes this stream before Edit opens the main file; a second open
            // while the first is held returns null.
            auto m = TDataMainFileStream::Open('E', TMainFileMode::Create, false, false);
            ASSERT_NE(m, nullptr);
        }
        for (uint32_t i = 1; i <= count; ++i) CreateDataFile(i);
        Edit([&](TDataMainFileStream& m) { m.Head().DataFileCount = static_cast<int32_t>(count); });
    }
    // Opens the main file, lets fn change the head or entries in memory, then stores them with
    // WriteMain. A failing ASSERT leaves only this helper, and the calling test goes on.
    void Edit(const std::function<void(TDataMainFileStream&)>& fn) {
        auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
        ASSERT_NE(m, nullptr);
        fn(*m);
        ASSERT_TRUE(m->WriteMain());
    }
    TMainFileHead MainHead() {
        auto b = ReadMainBytes();
        TMainFileHead h;
        UnpackMainFileHead(b, h);
        return h;
    }
    // Channel -1 is the free list, which has an entry of the same form as a real channel.
    TChannelFileLink Entry(int channel) {
        auto b = ReadMainBytes();
        TChannelFileLink l;
        UnpackChannelLink(std::span<const uint8_t>(b).subspan(static_cast<size_t>(ChannelLinkOffset(channel))), l);
        return l;
    }
    std::vector<uint8_t> ReadMainBytes() { return ReadBytes(0, 0, MAIN_FILE_SIZE); }
    // Links files into a chain of a channel by writing their heads and the entry.
    void Chain(int channel, const std::vector<uint32_t>& files) {
        // A zero number means no neighbour. With files {1, 2, 3}, file 1 gets pred 0 and next 2,
        // file 2 gets pred 1 and next 3, and file 3 gets pred 2 and next 0.
        for (size_t i = 0; i < files.size(); ++i) {
            TDataFileHead h = ReadHeadRaw(files[i]);
            h.ChannelID = channel;
            h.LinkPredD = i > 0 ? 'E' : 0;
            h.LinkPredN = i > 0 ? files[i - 1] : 0;
            h.LinkNextD = i + 1 < files.size() ? 'E' : 0;
            h.LinkNextN = i + 1 < files.size() ? files[i + 1] : 0;
            WriteHeadRaw(files[i], h);
        }
        Edit([&](TDataMainFileStream& m) {
            // The list must not be empty, because front() and back() are read here. Only the two
            // file numbers are set: the entry's times and the main head's DataFreeCount stay as
            // they were.
            m.Link(channel)->FirstFile = files.front();
            m.Link(channel)->LastFile = files.back();
        });
    }
    void RecordInto(uint32_t number, int groups, int t0) {
        auto f = TDataFileStream::Open('E', number, TDataFileMode::ReadWrite, false);
        ASSERT_NE(f, nullptr);
        Record(*f, groups, 1, 2, 100, t0);
    }
};

TEST_F(MainFileTest, NewMainFileByteForByte) {
    {
        auto m = TDataMainFileStream::Open('e', TMainFileMode::Create, false, false);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->FileName(), "E:\\TervolanixDB\\00000000.ter");
    }
    EXPECT_EQ(std::filesystem::file_size(Real(0)), 57465u);
    // Starting from zeros means that a byte not named below must be zero on disk too.
    std::vector<uint8_t> expect(MAIN_FILE_SIZE, 0);
    const char id[] = "QZDBMF v1.00";
    // The first byte is the length of the text that follows, 12 characters, copied without a
    // closing zero.
    expect[0] = 12;
    std::memcpy(expect.data() + 1, id, 12);
    expect[16] = 1;
    expect[28] = 'E';
    // Bytes 29 to 32 hold the main file's own size, low byte first; the eight bytes from 33 hold
    // 268435456, which is 256 MiB.
    PutLE<int32_t>(expect, 29, 57465);
    PutLE<int64_t>(expect, 33, 268435456);
    EXPECT_EQ(ReadMainBytes(), expect);
    {
        auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
        ASSERT_NE(m, nullptr);
        // The open is counted on disk at once, and the count is back at 0 after the scope closes
        // the stream.
        EXPECT_EQ(MainHead().LockCount, 1);
        auto second = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
        EXPECT_EQ(second, nullptr);
        // Valid channels run from -1, the free list, to 2048, so 2049 and -2 lie just outside
        // either end.
        EXPECT_EQ(m->Link(2049), nullptr);
        EXPECT_EQ(m->Link(-2), nullptr);
        EXPECT_FALSE(m->MoveFileToChannel(1, 2049));
    }
    EXPECT_EQ(MainHead().LockCount, 0);
    auto wrong = TDataMainFileStream::Open('A', TMainFileMode::Open, false, false);
    EXPECT_EQ(wrong, nullptr);
}

TEST_F(MainFileTest, MovesBetweenChainsAndTheFreeList) {
    MakeDisk(3);
    Chain(-1, {1, 2, 3});
    // Chain leaves the free count alone, so it is set by hand; the moves below count it down and
    // up from 3.
    Edit([](TDataMainFileStream& m) { m.Head().DataFreeCount = 3; });
    RecordInto(2, 1, 0);  // file 2 holds a recording
    auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
    // The stream stays open through all the moves while the checks read the disk, so a move must
    // have written its heads and entries before it returns.
    ASSERT_TRUE(m->MoveFileToChannel(1, 3));
    EXPECT_EQ(m->Head().DataFreeCount, 2);
    EXPECT_EQ(Entry(-1).FirstFile, 2u);
    // File 2 is now first in the free list, and the entry takes its begin time from that file's
    // recording.
    EXPECT_EQ(Entry(-1).BeginTime, T(0));
    EXPECT_EQ(Entry(-1).LastFile, 3u);
    EXPECT_EQ(Entry(3).FirstFile, 1u);
    EXPECT_EQ(Entry(3).LastFile, 1u);
    EXPECT_EQ(ReadHeadRaw(1).ChannelID, 3);
    EXPECT_EQ(ReadHeadRaw(1).LinkNextN, 0u);
    EXPECT_EQ(ReadHeadRaw(1).LockCount, 0);
    // The new first file must not point back to file 1, which now belongs to channel 3.
    EXPECT_EQ(ReadHeadRaw(2).LinkPredN, 0u);

    ASSERT_TRUE(m->MoveFileToChannel(2, 3));  // appended: 1 -> 2
    EXPECT_EQ(Entry(3).LastFile, 2u);
    EXPECT_EQ(ReadHeadRaw(1).LinkNextN, 2u);
    EXPECT_EQ(ReadHeadRaw(2).LinkPredN, 1u);
    EXPECT_EQ(ReadHeadRaw(2).GroupCount, 0);  // emptied
    // Position 95 is where the first group of an empty file starts. The bytes there must be zero,
    // so that no old group can be found.
    EXPECT_EQ(ReadBytes(2, 95, 34), std::vector<uint8_t>(34, 0));
    EXPECT_EQ(Entry(-1).FirstFile, 3u);
    EXPECT_EQ(m->Head().DataFreeCount, 1);

    ASSERT_TRUE(m->MoveFileToChannel(1, -1));  // free list 3 -> 1
    EXPECT_EQ(Entry(-1).LastFile, 1u);
    EXPECT_EQ(ReadHeadRaw(3).LinkNextN, 1u);
    EXPECT_EQ(Entry(3).FirstFile, 2u);
    EXPECT_EQ(ReadHeadRaw(2).LinkPredN, 0u);
    EXPECT_EQ(m->Head().DataFreeCount, 2);

    ASSERT_TRUE(m->MoveFileToChannel(2, -1));  // the only file of channel 3
    TChannelFileLink e3 = Entry(3);
    // When the last file leaves, the entry returns to all zeros, times included.
    EXPECT_EQ(e3.FirstFile, 0u);
    EXPECT_EQ(e3.LastFile, 0u);
    EXPECT_EQ(e3.BeginTime, 0);
    EXPECT_EQ(e3.EndTime, 0);
    EXPECT_EQ(MainHead().DataFreeCount, 3);

    {
        // An open reader keeps file 3 from being moved. The refusal must come before anything is
        // written, so the main file is compared byte for byte.
        auto reader = TDataFileStream::Open('E', 3, TDataFileMode::Read, false);
        auto before = ReadMainBytes();
        EXPECT_FALSE(m->MoveFileToChannel(3, 4));
        EXPECT_EQ(ReadMainBytes(), before);
        EXPECT_EQ(ReadHeadRaw(3).ChannelID, -1);
    }
}

// Three groups are recorded for channel 1, then the file goes to channel 2. Reopening it for
// recording and repairing it must not bring those groups back as channel 2's.
TEST_F(MainFileTest, RecycledFileKeepsNothingOfItsPreviousOwner) {
    MakeDisk(1);
    Chain(1, {1});
    RecordInto(1, 3, 0);
    {
        auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
        ASSERT_TRUE(m->MoveFileToChannel(1, 2));
    }
    // The engine pauses before the first new group and resumes: the file is opened again
    // and repaired.
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::Record, false);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->RestoreUnsaved());
    EXPECT_EQ(ReadHeadRaw(1).LockCount, 1);  // still counts the open
    EXPECT_EQ(f->Head().GroupCount, 0);
    // The head ends at 95, so the next group goes directly behind it, as in a new file.
    EXPECT_EQ(f->Head().WriteOffset, 95);
    EXPECT_EQ(f->Head().ChannelID, 2);
    int64_t pos = -1;
    EXPECT_FALSE(f->NextGroup(pos));
}

namespace {

class TRecordingUi : public TArchiveProgressUi {
public:
    // Reports a visible form, so the rebuild has a form to send its texts to.
    bool StartFormShown() override { return true; }
    void ShowStartFormText(const std::string& key, const std::string& detail) override {
        texts.push_back(key + "|" + detail);
    }
    void ProcessMessages() override { ++pumps; }
    std::vector<std::string> texts;
    int pumps = 0;
};

}  // namespace

TEST_F(MainFileTest, RebuildConfirmsChainsAndFreesTheRest) {
    MakeDisk(7);
    RecordInto(1, 2, 0);
    RecordInto(2, 1, 100);
    // Chain comes after the recordings: it reads the heads back and changes only channel and
    // links, which keeps the recorded counts and times.
    Chain(1, {1, 2});
    Edit([](TDataMainFileStream& m) { m.Link(1)->LastFile = 1; });  // stale Last
    TDataFileHead stray = ReadHeadRaw(3);  // names channel 5, which no chain reaches
    stray.ChannelID = 5;
    WriteHeadRaw(3, stray);
    Chain(-1, {4});
    Chain(7, {5, 6});
    TDataFileHead h6 = ReadHeadRaw(6);  // 5 and 6 name each other
    h6.LinkNextD = 'E';
    h6.LinkNextN = 5;
    WriteHeadRaw(6, h6);
    // File 7: free but unreachable; an entry without a first file names file 4.
    Edit([](TDataMainFileStream& m) {
        m.Link(9)->LastFile = 4;
        // The count exceeds the seven files on the disk, so the rebuild has to count afresh.
        m.Head().DataFreeCount = 9;
        m.Head().LockCount = 2;  // 1 after this edit closes: not closed properly
    });
    // Taken before the rebuild, to show that it repairs links but leaves recorded counts and times
    // alone.
    const TDataFileHead h1 = ReadHeadRaw(1), h2 = ReadHeadRaw(2);

    TRecordingUi ui;
    SetArchiveProgressUi(&ui);
    {
        auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, true, true);  // rebuilt on open
        EXPECT_NE(m, nullptr);
    }
    // The interface is held by pointer and ui is local to this test, so it is taken out before ui
    // goes away.
    SetArchiveProgressUi(nullptr);
    ASSERT_FALSE(ui.texts.empty());
    EXPECT_EQ(ui.texts.front(), "StartForm_RestoreDBFile|E:\\TervolanixDB\\00000000.ter");
    EXPECT_GE(ui.pumps, 10);  // at the progress values that are multiples of 5

    TChannelFileLink e1 = Entry(1);
    EXPECT_EQ(e1.FirstFile, 1u);
    EXPECT_EQ(e1.LastFile, 2u);
    EXPECT_EQ(e1.BeginTime, h1.DTBegin);
    // The end time comes from file 2, although the stale entry named file 1 as the last one.
    EXPECT_EQ(e1.EndTime, h2.DTEnd);
    TDataFileHead a1 = ReadHeadRaw(1), a2 = ReadHeadRaw(2);
    EXPECT_EQ(a1.LinkNextN, 2u);
    EXPECT_EQ(a2.LinkPredN, 1u);
    // A file followed by another in its chain is marked full; the last one keeps status 0.
    EXPECT_EQ(a1.Status, DATA_STATUS_FULL);
    EXPECT_EQ(a2.Status, 0);
    EXPECT_EQ(a1.GroupCount, h1.GroupCount);
    EXPECT_EQ(a2.DTEnd, h2.DTEnd);

    EXPECT_EQ(ReadHeadRaw(3).ChannelID, -1);
    EXPECT_EQ(ReadHeadRaw(7).ChannelID, -1);
    TChannelFileLink free = Entry(-1);
    // File 4 was reachable and stays first. Files 3 and 7 are appended in number order, giving 4
    // -> 3 -> 7 and a free count of 3 instead of 9.
    EXPECT_EQ(free.FirstFile, 4u);
    EXPECT_EQ(free.LastFile, 7u);
    EXPECT_EQ(ReadHeadRaw(4).LinkNextN, 3u);
    EXPECT_EQ(ReadHeadRaw(3).LinkNextN, 7u);
    EXPECT_EQ(MainHead().DataFreeCount, 3);

    TChannelFileLink e7 = Entry(7);
    EXPECT_EQ(e7.FirstFile, 5u);
    EXPECT_EQ(e7.LastFile, 6u);
    EXPECT_EQ(ReadHeadRaw(5).LinkNextN, 6u);
    EXPECT_EQ(ReadHeadRaw(6).LinkNextN, 0u);  // the loop is cut
    EXPECT_EQ(ReadHeadRaw(6).ChannelID, 7);

    // An entry without a first file is cleared, and file 4 stays in the free list. Channel 5,
    // named only by a stray head, gets no chain.
    EXPECT_EQ(Entry(9).LastFile, 0u);
    EXPECT_EQ(Entry(5).FirstFile, 0u);
    EXPECT_EQ(MainHead().LockCount, 0);
    for (uint32_t i = 1; i <= 7; ++i) {
        EXPECT_EQ(ReadHeadRaw(i).LockCount, 0) << i;
        EXPECT_FALSE(ReadHeadRaw(i).Status & DATA_STATUS_LOST) << i;
    }
    std::string map = fFolder.ReadFile("E/TervolanixDB/00000000-R.map");
    EXPECT_NE(map.find("Channel ID = 00001 - has files\r\n"), std::string::npos);
    EXPECT_NE(map.find("\t First file number = E:\\..\\00000001.ter\r\n"), std::string::npos);
    EXPECT_NE(map.find("\tFile №0002 = E:\\..\\00000002.ter\r\n\t\tPred file <- E:\\...\\00000001.ter\r\n\t\tNext file <- xxxxx\r\n"),
              std::string::npos);
    EXPECT_NE(map.find("Free files list\r\n"), std::string::npos);
    EXPECT_NE(map.find("Channel ID = 02048 - hasn't files\r\n"), std::string::npos);
    EXPECT_NE(map.find("DataFileCount = 7 [0x00000007]\r\n"), std::string::npos);

    // A second rebuild of the now intact disk changes nothing.
    auto before = ReadMainBytes();
    {
        auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
        int progress = 0;
        ASSERT_TRUE(m->Rebuild(progress, false));
        EXPECT_EQ(progress, 100);
    }
    // Compared after the stream has closed, because an open stream raises the LockCount stored in
    // these bytes.
    EXPECT_EQ(ReadMainBytes(), before);
}
