// A channel's export of a local record through the archive engine: done, failed, stopped
// by the bar's Tag, and a poll that waits between looks.
#include <chrono>
#include <filesystem>
#include <fstream>

#include "ChannelTestSupport.h"
#include "channels/TChannelArchive.h"
#include "core/TerTypeConst.h"

namespace {

// An engine whose export moves on by time: 0 at the start, done (or Final) after DoneMs.
class TFakeExportArchive : public TChannelArchive {
public:
    bool StartPlayback(int32_t, const TRecordEntry&, rtl::TDateTime) override { return false; }
    bool StopPlayback(int32_t) override { return false; }
    int32_t CountRecords(int32_t, rtl::TDateTime, rtl::TDateTime) override { return 0; }
    bool SearchRecords(int32_t, TChannelRecordsView*, TTextControl*, TProgressBarControl*) override { return false; }
    int32_t StartExport(int32_t Channel, const TRecordEntry&, const std::string& FileName, rtl::TDateTime From,
                        rtl::TDateTime To) override {
        channel = Channel;
        from = From;
        to = To;
        // A refusal comes after the arguments are noted but before a file is made or the export
        // runs.
        if (refuse) return -1;
        std::ofstream(FileName) << "data";
        started = std::chrono::steady_clock::now();
        running = true;
        return 0;
    }
    // Progress depends on the clock and not on the number of polls: 50 until doneMs has passed,
    // then the value of final. Without a running export it answers kExportNone.
    int32_t GetExportProgress() override {
        ++polls;
        if (!running) return kExportNone;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return ms.count() >= doneMs ? final : 50;
    }
    int32_t StopExport() override {
        ++stops;
        // The progress is read before running is cleared, otherwise a finished export would answer
        // kExportNone. This read also adds one to polls.
        int32_t p = GetExportProgress();
        running = false;
        return p;
    }
    bool refuse = false;
    int32_t final = kExportDone;
    int doneMs = 600;
    int32_t channel = 0, polls = 0, stops = 0;
    rtl::TDateTime from = 0, to = 0;
    bool running = false;
    std::chrono::steady_clock::time_point started;
};

class TBar : public TProgressBarControl {
public:
    int32_t Min() const override { return 0; }
    int32_t Max() const override { return max; }
    int32_t Position() const override { return pos; }
    void SetMin(int32_t) override {}
    void SetMax(int32_t v) override { max = v; }
    void SetPosition(int32_t v) override {
        pos = v;
        // The tag is set while the channel reports progress, so the stop request arrives in the
        // middle of the export without a second thread.
        if (v == 50 && stopAt50) tag = 1;
    }
    int32_t Tag() const override { return tag; }
    int32_t max = -1, pos = -1, tag = 0;
    bool stopAt50 = false;
};

class ChannelExport : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        SetChannelArchive(&fArchive);
        fChannel = TVAC_Abstract::Create<TTestChannel>();
        fChannel->fSource = SOURCE_LOCAL;
        fChannel->fIniIndex = 12;
        fRecord.Kind = RECMODE_CONTINUOUS;
        fRecord.Begin = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
        fRecord.End = rtl::EncodeDateTime(2024, 5, 1, 12, 1, 0, 0);
        fRecord.Name = "E00000001-0-95";
        fFile = fFolder.Path() + "12-00-00_12-01-00_SH.o264";
    }
    // The channel goes first, while the engine is still registered, and the engine is unregistered
    // before the fixture's member is destroyed.
    void TearDown() override {
        fChannel.reset();
        SetChannelArchive(nullptr);
        TChannelFixture::TearDown();
    }
    int32_t Export(TProgressBarControl* bar) {
        // The call gets copies of the times and the name, so the record and fFile stay as the
        // tests compare them.
        rtl::TDateTime from = fRecord.Begin, to = fRecord.End;
        std::string name = fFile;
        return fChannel->ExportRecord(fRecord, from, to, name, bar, 6);
    }

    TFakeExportArchive fArchive;
    std::unique_ptr<TTestChannel> fChannel;
    TRecordEntry fRecord;
    std::string fFile;
};

TEST_F(ChannelExport, CompleteExportKeepsItsFile) {
    TBar bar;
    EXPECT_EQ(Export(&bar), 0);
    EXPECT_EQ(fArchive.channel, 12);
    EXPECT_EQ(fArchive.from, fRecord.Begin);
    EXPECT_EQ(fArchive.to, fRecord.End);
    // A finished export is also closed through StopExport, exactly once.
    EXPECT_EQ(fArchive.stops, 1);
    EXPECT_EQ(bar.pos, kExportDone);
    EXPECT_TRUE(std::filesystem::exists(fFile));
}

TEST_F(ChannelExport, FailedRefusedOrStoppedExportsLeaveNoFile) {
    fArchive.final = kExportFailed;
    TBar bar;
    EXPECT_EQ(Export(&bar), -1);
    EXPECT_FALSE(std::filesystem::exists(fFile));
    // the bar's Tag stops it at once, and the file goes
    fArchive.final = kExportDone;
    // With a minute to go, the export cannot finish by itself within the test, so only the tag can
    // end it.
    fArchive.doneMs = 60000;
    bar.stopAt50 = true;
    EXPECT_EQ(Export(&bar), -1);
    EXPECT_FALSE(std::filesystem::exists(fFile));
    EXPECT_FALSE(fArchive.running);
    // a refused start answers the engine's code and touches nothing
    fArchive.refuse = true;
    // The older file was not made by this export, so a refused start must leave it there, unlike
    // the two cases above, where the file goes.
    std::ofstream(fFile) << "older";
    EXPECT_EQ(Export(&bar), -1);
    EXPECT_TRUE(std::filesystem::exists(fFile));
}

TEST_F(ChannelExport, WithoutABarThePollWaitsBetweenLooks) {
    EXPECT_EQ(Export(nullptr), 0);
    // 600 ms of running export: a handful of looks 200 ms apart, not a spin
    EXPECT_GE(fArchive.polls, 3);
    // Looks at about 0, 200, 400 and 600 ms, plus the one inside StopExport, give about five. The
    // limit of 8 leaves room for timing, while a loop without waits would go far beyond it.
    EXPECT_LE(fArchive.polls, 8);
}

}  // namespace
