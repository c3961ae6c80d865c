// The export of a local record: the start inside the record, the end past it, one export
// at a time, a paused engine, a record that ends before its size, and the export of the
// channel being recorded while it records.
#include <atomic>
#include <thread>

#include "EngineTestSupport.h"
#include "archive/RecordName.h"

using namespace archive;

namespace {

struct TSeq {
    rtl::TDateTime Begin, End;
    std::string Payload;  // the frames' payloads in file order
};

// The sequences of the first group of data file n, and the entry a search makes of it.
std::vector<TSeq> Sequences(TDataFileStream& f, char d, uint32_t n, TRecordEntry& entry) {
    std::vector<TSeq> out;
    if (!f.ReadIndexEntry(0)) return out;
    const int64_t gpos = f.IndexEntry().GroupPos;
    std::vector<uint8_t> buf(1 << 20);
    int64_t spos = gpos, srem = -1;
    while (f.NextSequence(spos, srem)) {
        TSeq s{f.SequenceHead().DTBegin, f.SequenceHead().DTEnd, {}};
        // reading the frames leaves the sequence cursor on this sequence
        int64_t fpos = spos, frem = -1, k;
        while ((k = f.ReadFrame(fpos, frem, int64_t(buf.size()), buf.data())) > 0)
            s.Payload.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(k));
        out.push_back(std::move(s));
    }
    f.SetGroupPos(gpos);
    f.ReadGroupHead();
    entry = TRecordEntry{};
    entry.Kind = f.GroupHead().RecMode;
    entry.Begin = f.GroupHead().DTBegin;
    entry.End = f.GroupHead().DTEnd;
    entry.Size = static_cast<uint32_t>(f.GroupHead().Size);
    entry.Name = MakeRecordName(d, n, 0, gpos);
    return out;
}

// Read through the engine's reader (the recording slot holds the file) under its lock.
std::vector<TSeq> Sequences(TFileStreamSwitch& e, char d, uint32_t n, TRecordEntry& entry) {
    TEngineLock lock(e);
    std::vector<TSeq> out;
    EXPECT_NE(e.OpenDataFile(d, n), TFileStreamSwitch::kReaderFailed);
    if (TDataFileStream* f = e.Reader()) {
        f->SaveState();
        out = Sequences(*f, d, n, entry);
        f->RestoreState();
    }
    e.CloseDataFile();
    return out;
}

std::string Zero() { return std::string(4, '\0'); }

}  // namespace

class ExportTest : public EngineTest {
protected:
    // Channel 7 recorded for `seconds` seconds into file 1 of disk E; the engine runs.
    std::unique_ptr<TFileStreamSwitch> Recorded(TFakeRecordChannel& ch, int seconds, int frameSize = 2000) {
        auto e = MakeEngine("E", 4);
        Attach(*e, ch);
        ch.Feed(seconds, frameSize);
        Pass(*e);
        EXPECT_TRUE(e->Activate(true));
        return e;
    }
    static int32_t WaitDone(TFileStreamSwitch& e) {
        for (int i = 0; i < 3000; ++i) {
            int32_t p = e.GetExportProgress();
            if (!ExportRunning(p)) return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return e.GetExportProgress();
    }
    std::string Out(const std::string& name) const { return fFolder.Path() + name; }
};

TEST_F(ExportTest, InsideTheLastSequenceThenToTheEnd) {
    TFakeRecordChannel ch(7);
    auto e = Recorded(ch, 4);
    TRecordEntry entry;
    auto seq = Sequences(*e, 'E', 1, entry);
    ASSERT_EQ(seq.size(), 4u);
    const rtl::TDateTime inLast = rtl::IncMilliSecond(seq[3].Begin, 200);
    ASSERT_EQ(e->StartExport(7, entry, Out("last.o264"), inLast, 0), 0);
    EXPECT_EQ(WaitDone(*e), kExportDone);
    EXPECT_EQ(e->StopExport(), kExportDone);
    EXPECT_EQ(ReadWholeFile(Out("last.o264")), Zero() + seq[3].Payload);
    EXPECT_EQ(e->GetExportProgress(), kExportNone);

    // from the second sequence, with an end later than the record's: to the record's end
    ASSERT_EQ(e->StartExport(7, entry, Out("rest.o264"), rtl::IncMilliSecond(seq[1].Begin, 1),
                             rtl::IncSecond(entry.End, 60)), 0);
    EXPECT_EQ(WaitDone(*e), kExportDone);
    e->StopExport();
    EXPECT_EQ(ReadWholeFile(Out("rest.o264")), Zero() + seq[1].Payload + seq[2].Payload + seq[3].Payload);

    // an end inside the second sequence stops after it; a start outside the record is its begin
    ASSERT_EQ(e->StartExport(7, entry, Out("head.o264"), rtl::IncSecond(entry.Begin, -30), seq[1].Begin), 0);
    EXPECT_EQ(WaitDone(*e), kExportDone);
    e->StopExport();
    EXPECT_EQ(ReadWholeFile(Out("head.o264")), Zero() + seq[0].Payload + seq[1].Payload);
}

TEST_F(ExportTest, RefusedWhenRunningPausedOrNotTheChannels) {
    TFakeRecordChannel ch(7);
    auto e = Recorded(ch, 30, 5000);  // about 3.7 MB: several engine steps
    TRecordEntry entry;
    auto seq = Sequences(*e, 'E', 1, entry);
    ASSERT_EQ(seq.size(), 30u);
    ASSERT_EQ(e->StartExport(7, entry, Out("one.o264"), 0, 0), 0);
    // a second export is refused and the first goes on
    EXPECT_EQ(e->StartExport(7, entry, Out("two.o264"), 0, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(Out("two.o264")));
    EXPECT_EQ(WaitDone(*e), kExportDone);
    e->StopExport();
    std::string all = Zero();
    for (const TSeq& s : seq) all += s.Payload;
    EXPECT_EQ(ReadWholeFile(Out("one.o264")), all);

    struct Case {
        const char* what;
        int32_t channel;
        std::string name;
        std::string file;
    } cases[] = {{"other channel", 8, entry.Name.Text(), Out("x.o264")},
                 {"bad name", 7, "E00000000-0-95", Out("x.o264")},
                 {"no file name", 7, entry.Name.Text(), ""},
                 {"no folder", 7, entry.Name.Text(), Out("missing/x.o264")}};
    for (const Case& c : cases) {
        TRecordEntry r = entry;
        r.Name = c.name;
        EXPECT_EQ(e->StartExport(c.channel, r, c.file, 0, 0), -1) << c.what;
        EXPECT_EQ(e->GetExportProgress(), kExportNone) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(Out("x.o264")));

    // a paused engine refuses
    e->SetPaused(true);
    ASSERT_TRUE(e->WaitPaused());
    EXPECT_EQ(e->StartExport(7, entry, Out("paused.o264"), 0, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(Out("paused.o264")));
    e->SetPaused(false);
}

TEST_F(ExportTest, ARecordThatEndsBeforeItsSizeIsComplete) {
    TFakeRecordChannel ch(7);
    auto e = Recorded(ch, 3);
    TRecordEntry entry;
    auto seq = Sequences(*e, 'E', 1, entry);
    ASSERT_EQ(seq.size(), 3u);
    // A size and an end beyond what the group holds: every sequence is copied, then the
    // group has no more; the export is done, not failed.
    entry.Size += 100000;
    entry.End = rtl::IncSecond(entry.End, 60);
    ASSERT_EQ(e->StartExport(7, entry, Out("all.o264"), 0, 0), 0);
    EXPECT_EQ(WaitDone(*e), kExportDone);
    e->StopExport();
    EXPECT_EQ(ReadWholeFile(Out("all.o264")), Zero() + seq[0].Payload + seq[1].Payload + seq[2].Payload);
}

TEST_F(ExportTest, TheChannelBeingRecordedWhileItRecords) {
    TFakeRecordChannel ch(7);
    auto e = Recorded(ch, 30, 5000);
    TRecordEntry entry;  // what a search finds now
    auto seq = Sequences(*e, 'E', 1, entry);
    ASSERT_EQ(seq.size(), 30u);
    // The ring is fed on while the engine records into the same group and exports it.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            ch.Feed(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    ASSERT_EQ(e->StartExport(7, entry, Out("live.o264"), 0, 0), 0);
    EXPECT_EQ(WaitDone(*e), kExportDone);
    e->StopExport();
    // recording goes on after the export
    TRecordEntry grown;
    for (int i = 0; i < 500 && Sequences(*e, 'E', 1, grown).size() < 36; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    feeder.join();
    EXPECT_GE(Sequences(*e, 'E', 1, grown).size(), 36u);
    EXPECT_EQ(grown.Begin, entry.Begin);
    // the export holds the record as it was found: its 30 sequences, as read back
    std::string want = Zero();
    for (const TSeq& s : seq) want += s.Payload;
    EXPECT_EQ(ReadWholeFile(Out("live.o264")), want);
}
