// The download dialog over a real archive view and stub channels whose exports write
// small H.264-like files: folders per channel, the join of a channel's files, the free-space
// check, the resolution items, Break, and the merge jobs on the conversion queue.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/CoreObjectGuards.h"
#include "core/TInterface.h"
#include "engine/RecordsViewTestSupport.h"
#include "engine/TH264FilePocessor.h"
#include "ui/DlgConvertStatus.h"
#include "platform/os/FileCopy.h"
#include "ui/DlgDownLoad.h"

using namespace rvtest;
namespace fs = std::filesystem;

namespace {

// The length is given because the literal starts with zero bytes; without it the string would end
// at the first one and be empty. The bytes are an H.264 start code followed by the header byte of
// a sequence parameter set.
std::string Sps() { return std::string("\x00\x00\x00\x01\x67", 5); }

// A stub channel whose export writes "junk" + start code + the record's name.
class TExportStub : public TStubChannel {
public:
    TExportStub(int64_t* wall, int place) : TStubChannel(wall, place) { fSource = SOURCE_LOCAL; }
    // Flag 1 goes to the base class. Flag 8 only counts the closing call and writes no file. Other
    // calls note path and flags and write the file, so the lists hold just the real exports.
    int32_t ExportRecord(const TRecordEntry& r, rtl::TDateTime& from, rtl::TDateTime& to, std::string& file,
                         TProgressBarControl* bar, int32_t flags) override {
        if (flags & 1) return TVAC_Abstract::ExportRecord(r, from, to, file, bar, flags);
        if (flags & 8) {
            ++ends;
            return 0;
        }
        exported.push_back(file);
        flagsSeen.push_back(flags);
        std::ofstream(file, std::ios::binary) << "junk" << Sps() << r.Name.Text();
        // Runs once the file is written, so a test can act in the middle of a download, between
        // two files.
        if (onExport) onExport();
        return 0;
    }
    std::vector<std::string> exported;
    std::vector<int32_t> flagsSeen;
    int ends = 0;
    std::function<void()> onExport;
};

class Download : public TRecordsViewFixture {
protected:
    void SetUp() override {
        TRecordsViewFixture::SetUp();
        fs::copy(std::string(TERVO_RESOURCES_DIR) + "/Skins", fFolder.Path() + "Skins", fs::copy_options::recursive);
        fLangGuard.Install("ENG");
        // Places 0 to 11 are filled, so place 11 is the highest a test can use.
        for (int i = 0; i < 12; ++i) sys.channels.push_back(TVAC_Abstract::Create<TExportStub>(&wall, i));
        SetDownloadSources({[this] { return view.get(); }, [this](int32_t p) { return sys.Channel(p); }});
        DayPeriod();
        fOut = fFolder.Path() + "out";
        fs::create_directories(fOut);
    }
    // The callbacks capture the fixture, and the free-space function and message box factory are
    // static state, so they are reset or they would reach into the next test. The queue is
    // cancelled before it is destroyed.
    void TearDown() override {
        SetDownloadSources({});
        TDlgDownLoadFiles::FolderFreeSpace = os::GetFolderFreeSpace;
        SetMessageBoxFactory(nullptr);
        if (fQueue) fQueue->CancelAll(30000);
        fQueue.reset();
        gFileConverter = nullptr;
        fLangGuard.Free();
        TRecordsViewFixture::TearDown();
    }
    TExportStub* Ch(int p) { return static_cast<TExportStub*>(sys.Channel(p)); }
    // The name mixes the place with the start second within the day. Records of one channel that
    // start at different seconds of a day thus get different names, which the join test uses to
    // tell their contents apart.
    void Record(int place, rtl::TDateTime b, rtl::TDateTime e, uint32_t size = 1000) {
        TRecordEntry entry;
        ASSERT_TRUE(view->AddRecordInfo(place, rkContinuous, b, e, rtl::Format("E%.8x-0-95", place * 100 + int(Ms(b) / 1000 % 86400)),
                                        size, entry));
    }
    // A conversion queue with a converter that only exits.
    void Queue() {
        const std::string p = fFolder.Path() + "conv.sh";
        std::ofstream(p) << "#!/bin/sh\nexit 0\n";
        ::chmod(p.c_str(), 0755);
        fs::create_directories(fFolder.Path() + "ffmpeg");
        fs::create_symlink(p, fFolder.Path() + "ffmpeg/ffmpeg");
        // The line order gives the format index: mp4 is 0 and mkv is 1. The fields are separated
        // by tabs.
        fFolder.WriteFile("ffmpeg/ffmpeg.cfg", "mp4\tMP4\t-c:v libx264\nmkv\tMKV\t-c:v copy\n");
        fQueue = std::make_unique<TH264FilePocessor>();
        fQueue->SetPauseMs(60000);  // the jobs wait: the test reads the queue as the dialog left it
        gFileConverter = fQueue.get();
    }
    // Opens the dialog, sets it up with Setup, runs the download and closes it.
    void Run(const std::function<void(TDlgDownLoadFiles*)>& setup) {
        // Queued before the dialog opens, because ShowDownloadFiles blocks until done(1) and
        // returns that 1. For the same reason the references captured here stay valid.
        QTimer::singleShot(0, [&] {
            TDlgDownLoadFiles* d = DownloadForm();
            ASSERT_TRUE(d);
            d->edSelectSavePath->setText(QString::fromStdString(fOut));
            if (setup) setup(d);
            ASSERT_FALSE(d->btnRunDownload->isHidden());
            d->btnRunDownload->click();
            // The click returns only when the download has ended or been broken off, so the
            // results can be checked without waiting.
            EXPECT_FALSE(d->Running());
            d->done(1);
        });
        EXPECT_EQ(ShowDownloadFiles(), 1);
    }
    std::string Day() const { return fOut + "/2026-12-26/"; }

    TInterfaceGuard fLangGuard;
    std::unique_ptr<TH264FilePocessor> fQueue;
    std::string fOut;
};

TEST(DownloadTexts, ResolutionItemsAndFolderNames) {
    const char* items[] = {"Defualt (recording resolution)", "Selected format resolution",
                           "1920:1080 - IP camera Full HD", "1280:720   - IP camera HD Ready",
                           "920:576 - analog camera 960H", "704:576 - analog camera D1",
                           "352:288 - analog camera lo reslution"};
    const char* want[] = {"0:0", "", "1920:1080", "1280:720", "920:576", "704:576", "352:288"};
    // Item 0 gives "0:0" and item 1 an empty text; the others give the size that stands before the
    // dash, without the padding blanks.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(TDlgDownLoadFiles::ResolutionText(i, items[i]), want[i]) << i;
    // Slashes, backslashes, colons and the dots of a path become underscores, so the six
    // characters of "../../" turn into six of them. A caption that is empty or just ".." falls
    // back to "ch" and the place plus one: place 6 gives "ch7". Other characters stay.
    struct Case {
        const char* caption;
        int place;
        const char* folder;
    } cases[] = {{"Cam 1", 0, "Cam 1"}, {"../../etc", 4, "______etc"}, {"", 2, "ch3"},
                 {"a/b\\c:d", 0, "a_b_c_d"}, {"..", 6, "ch7"}, {"$(touch Y)", 0, "$(touch Y)"}};
    for (const Case& c : cases) EXPECT_EQ(TDlgDownLoadFiles::ChannelFolderName(c.caption, c.place), c.folder) << c.caption;
    // 3725 s is 1 h, 2 min and 5 s, and zero days are left out. 90061 s is 86400 + 3600 + 60 + 1,
    // so the day count comes first.
    EXPECT_EQ(TDlgDownLoadFiles::DurationText(3725, "days"), "01:02:05");
    EXPECT_EQ(TDlgDownLoadFiles::DurationText(90061, "days"), "1 days 01:01:01");
}

TEST_F(Download, OnlyChannelsWithRecordsInTheSelectionGetAFolder) {
    view->AddChannel(1, "Gate");
    view->AddChannel(11, "Yard/West");
    Record(1, T(9, 0), T(9, 10));  // outside the selection
    Record(11, T(10, 0), T(10, 1));
    Record(11, T(10, 2), T(10, 3));
    Record(11, T(10, 20), T(10, 21));  // after it
    // The selection starts in the middle of the first record. That record is still exported, and
    // its file name carries the record's full times, not the selection's.
    view->StartSelection(T(10, 0, 30));
    view->ExtendSelection(T(10, 5));
    Run(nullptr);
    EXPECT_FALSE(fs::exists(Day() + "Gate"));
    ASSERT_TRUE(fs::is_directory(Day() + "Yard_West"));
    EXPECT_EQ(Ch(11)->exported, (std::vector<std::string>{Day() + "Yard_West/10-00-00_10-01-00_SH.o264",
                                                          Day() + "Yard_West/10-02-00_10-03-00_SH.o264"}));
    // Both calls carry bit 2; bit 4 comes with the first file only. The closing call with bit 8 is
    // counted in ends instead.
    EXPECT_EQ(Ch(11)->flagsSeen, (std::vector<int32_t>{6, 2}));  // high speed: first 6, then 2
    EXPECT_EQ(Ch(11)->ends, 1);
    EXPECT_TRUE(Ch(1)->exported.empty());
}

TEST_F(Download, TooLittleSpaceShowsNeededAndFreeAndCopiesNothing) {
    view->AddChannel(0, "A");
    Record(0, T(10, 0), T(10, 1), 3000000);
    view->StartSelection(T(10, 0));
    view->ExtendSelection(T(10, 1));
    TDlgDownLoadFiles::FolderFreeSpace = [](const std::string&, uint64_t& f) {
        // The function reports bytes, while the message shows KiB, hence 2048 in the text. The
        // needed 3,016,384 bytes are divided and rounded down to 2945.
        f = 2048 * 1024;
        return true;
    };
    std::vector<std::string> shown;
    // Answers mrOk at once, since a real box would wait for a click that never comes.
    class TBox : public TMessageBoxView {
    public:
        std::string Caption() const override { return {}; }
        void SetCaption(const std::string&) override {}
        void Repaint() override {}
        void CloseWithResult(int) override {}
        int ShowModal() override { return mrOk; }
    };
    SetMessageBoxFactory([&](const TMessageBoxSpec& s) {
        shown.push_back(s.text);
        return std::make_unique<TBox>();
    });
    Run(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    // (3,000,000 + 16,384) / 1024 KiB needed, 2048 KiB free
    EXPECT_NE(shown[0].find("2945 / 2048"), std::string::npos) << shown[0];
    EXPECT_TRUE(Ch(0)->exported.empty());
    // Not even the day folder exists, so the space check has to come before any folder is made.
    EXPECT_FALSE(fs::exists(Day()));
}

TEST_F(Download, ConcatenationJoinsEachChannelsFilesFromTheirStartCodes) {
    view->AddChannel(0, "A");
    Record(0, T(10, 0), T(10, 1));
    Record(0, T(10, 2), T(10, 3));
    view->StartSelection(T(10, 0));
    view->ExtendSelection(T(10, 4));
    Run([](TDlgDownLoadFiles* d) { d->cbConcatFiles->setChecked(true); });
    // The joined file is named after the selection, 10:00 to 10:04, not after the last record,
    // which ends at 10:03.
    const std::string joined = Day() + "A/AllRec(10-00-00~10-04-00).h264";
    ASSERT_TRUE(fs::exists(joined));
    std::string want;
    // Each part starts at its start code, so the leading "junk" is gone, and the parts follow the
    // order of the records. The single files are removed after the join.
    for (const TRecordEntry* e : {&view->Slot(0)->Entries[0], &view->Slot(0)->Entries[1]}) want += Sps() + e->Name.Text();
    EXPECT_EQ(ReadWholeFile(joined), want);
    for (const std::string& f : Ch(0)->exported) EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(Download, JoinFindsACodeAcrossBlocksAndDropsAFileWithout) {
    view->AddChannel(0, "A");
    QTimer::singleShot(0, [&] {
        TDlgDownLoadFiles* d = DownloadForm();
        const std::string a = fOut + "/a.o264", b = fOut + "/b.o264";
        // With 1022 bytes in front, the start code lies across offset 1024: two of its bytes
        // before it, the rest after. A search that looks at 1024-byte blocks one by one would miss
        // it.
        std::ofstream(a, std::ios::binary) << std::string(1022, 'x') << Sps() << "A";
        // Without a start code the file adds nothing to the result, yet it is deleted like the
        // others.
        std::ofstream(b, std::ios::binary) << std::string(3000, 'y');
        d->AppendH264Files(fOut, a + "\n" + b, "all.h264");
        EXPECT_EQ(ReadWholeFile(fOut + "/all.h264"), Sps() + "A");
        EXPECT_FALSE(fs::exists(a));
        EXPECT_FALSE(fs::exists(b));
        d->AppendH264Files(fOut, "", "none.h264");
        EXPECT_FALSE(fs::exists(fOut + "/none.h264"));
        d->done(1);
    });
    ShowDownloadFiles();
}

TEST_F(Download, BreakEndsAfterTheCurrentFileAndTheMergeStillCloses) {
    Queue();
    view->AddChannel(0, "A");
    view->AddChannel(3, "B");
    Record(0, T(10, 0), T(10, 1));
    Record(0, T(10, 2), T(10, 3));
    Record(3, T(10, 0), T(10, 1));
    view->StartSelection(T(10, 0));
    view->ExtendSelection(T(10, 4));
    // Break is pressed during the first export. That file is finished, while the channel's second
    // record and all of channel 3 are skipped.
    Ch(0)->onExport = [] { DownloadForm()->btnBreakDownLoad->click(); };
    Run([](TDlgDownLoadFiles* d) {
        d->cbMergeFiles->setChecked(true);
        // setChecked does not emit clicked, so the handler is called by hand to bring in the merge
        // settings before the format is chosen.
        d->cbMergeFilesClick();
        d->cbxFormatFile->setCurrentIndex(1);
        d->cbxFormatResolution->setCurrentIndex(3);
    });
    EXPECT_EQ(Ch(0)->exported.size(), 1u);
    EXPECT_TRUE(Ch(3)->exported.empty());
    EXPECT_EQ(fQueue->Resolution(), "1280:720");
    auto jobs = fQueue->Jobs();
    // Opening job, the one exported file, closing job. The closing job must be queued after a
    // Break too, or the merge would stay open. In the first and last job Seconds holds a marker
    // instead of a length.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].File, Day() + "A/~0~.tmp");
    EXPECT_EQ(jobs[0].Seconds, kJobMergeOpen);
    EXPECT_EQ(jobs[1].File, Ch(0)->exported[0]);
    EXPECT_EQ(jobs[1].Seconds, 64);
    // The closing job's name runs from the start to the end of what was really exported, 10:00 to
    // 10:01, and has no extension.
    EXPECT_EQ(jobs[2].File, Day() + "A/10-00-00_10-01-00");
    EXPECT_EQ(jobs[2].Seconds, kJobMergeClose);
    // the merge keeps the chosen format
    for (const TConvertJob& j : jobs) EXPECT_EQ(j.Format, 1);
}

}  // namespace
