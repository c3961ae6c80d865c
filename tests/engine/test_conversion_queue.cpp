// The conversion queue: cleaning, joining, options and command, progress lines, the real
// converter with hostile names, failures that lose nothing, and a queue that always ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "engine/TH264FilePocessor.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/FileCopy.h"
#include "platform/rtl/MainThread.h"
#include "platform/video/TH264TestPattern.h"

namespace fs = std::filesystem;

namespace {

// Drives TH264FilePocessor in a temporary program folder whose ffmpeg/ffmpeg link points at the
// installed converter, a small shell script or a stock program. A job goes in through AddJob, its
// file is cut to start at the sequence parameter set, and the converter is started with the
// arguments from BuildCommandLine. Its result then decides whether the source or the output is
// removed. The queue works in the background, so the job tests poll its state before looking at
// files. The text tests call the parsing and building methods directly, and the last two tests
// exercise file copying and child processes without a queue.
const char kAvi[] = "avi\tAVI\t-vf scale=352:288 -vcodec mpeg4";

std::string Bytes(size_t n, char c) { return std::string(n, c); }
// The length is given because the text begins with zero bytes; built from the bare literal, the
// string would be empty. The low five bits of 0x67 are 7, the H.264 unit type of a sequence
// parameter set.
std::string Sps() { return std::string("\x00\x00\x00\x01\x67", 5); }

void WriteBin(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Encodes a test pattern at 25 frames for each second asked for, so 2 seconds give 50 frames, and
// joins the units into one byte string.
std::string RealH264(int seconds, int w = 320, int h = 240) {
    video::TH264PatternOptions o;
    o.width = w;
    o.height = h;
    o.frames = 25 * seconds;
    auto v = video::TH264TestPattern::Join(video::TH264TestPattern::Encode(o));
    return std::string(v.begin(), v.end());
}

// A program folder with an "ffmpeg" folder: the given converter and description file.
class QueueTest : public ::testing::Test {
protected:
    void SetConverter(const std::string& program) {
        fs::create_directories(fFolder.Path() + "ffmpeg");
        // Creating a link fails if the name is taken, so an earlier one is removed first and a
        // test may switch converters.
        fs::remove(fFolder.Path() + "ffmpeg/ffmpeg");
        fs::create_symlink(program, fFolder.Path() + "ffmpeg/ffmpeg");
    }
    // Writes the body as an executable shell script and links it as the converter. The script
    // receives the queue's argument list: $1 is -y, $2 is -i, $3 the source, and the last argument
    // is the output.
    void SetScript(const std::string& body) {
        const std::string p = fFolder.Path() + "fake-converter.sh";
        WriteBin(p, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
        SetConverter(p);
    }
    void SetFormats(const std::string& text) { fFolder.WriteFile("ffmpeg/ffmpeg.cfg", text); }
    // Tests that need a converter and formats put both in place before this call. The pause is cut
    // to 1 ms to keep the tests short.
    std::unique_ptr<TH264FilePocessor> Make() {
        auto q = std::make_unique<TH264FilePocessor>();
        q->SetPauseMs(1);
        return q;
    }
    // Polls every 10 ms, 6,000 times by default, and looks once more after the last sleep. A
    // timeout returns false and does not fail the test by itself, so callers assert on the result.
    // A state that comes and goes between two polls can be missed.
    static bool WaitState(TH264FilePocessor& q, TQueueState state, int ms = 60000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (q.GetQueueState() == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return q.GetQueueState() == state;
    }
    std::string Path(const std::string& rel) const { return fFolder.Path() + rel; }

    TTempProgramFolder fFolder;
};

TEST_F(QueueTest, WithoutConverterFolderNothingIsOffered) {
    auto q = Make();
    EXPECT_FALSE(q->Ready());
    EXPECT_EQ(q->GetFormatCount(), 0);
    WriteBin(Path("rec/a.h264"), Sps() + "x");
    // With no converter the job is refused when it is added, although the file exists and holds a
    // start code.
    EXPECT_FALSE(q->AddJob(Path("rec/a.h264"), 0, 5));
    TConvertStatusInfo info;
    EXPECT_EQ(q->UpdateStatusControls(info), TConvertStatus::NotReady);
    EXPECT_EQ(info.FileName, "-");
    EXPECT_EQ(info.Queued, "-");
    EXPECT_EQ(info.Done, "-");
    EXPECT_FALSE(info.TotalVisible || info.FileVisible);
}

TEST_F(QueueTest, FormatsLocalizeAndKeepALeadingStar) {
    SetConverter("/bin/true");
    // The first star line has no format above it to translate, so it counts as a format of its own
    // with the caption ENG. Repeated tabs count as one separator, text after // is dropped, and
    // the line without tabs is skipped. The mp4 line takes its caption from the star line for the
    // current language. That leaves three formats: *, mp4 and avi.
    SetFormats("*\tENG\tstray\r\n// a comment\r\nmp4\t\tMP4  (H.264)\t\t-c:v libx264  // note\r\n"
               "*\tENG\tEnglish MP4\r\n*\tRUS\tRussian MP4\r\nbad line\r\n" + std::string(kAvi) + "\r\n");
    fFolder.WriteFile("Skins/Interface.RUS", "[Description]\r\nLanguage=Russian\r\n");
    TInterfaceGuard langGuard("RUS");
    auto q = Make();
    ASSERT_TRUE(q->Ready());
    ASSERT_EQ(q->GetFormatCount(), 3);
    std::string cap;
    EXPECT_TRUE(q->GetFormatCaption(0, cap));
    EXPECT_EQ(cap, "(*) - ENG");
    EXPECT_TRUE(q->GetFormatCaption(1, cap));
    EXPECT_EQ(cap, "(mp4) - Russian MP4");
    ASSERT_TRUE(q->LoadFormat(1));
    EXPECT_EQ(q->FormatOptions(), "-c:v libx264");
    EXPECT_TRUE(q->GetFormatCaption(2, cap));
    EXPECT_EQ(cap, "(avi) - AVI");
    // An index past the end also clears the caption, so the text from the previous call does not
    // linger.
    EXPECT_FALSE(q->GetFormatCaption(3, cap));
    EXPECT_EQ(cap, "");
}

TEST_F(QueueTest, SetOptionsKeepsDigitsAndOneColon) {
    auto q = Make();
    // Digits are needed on both sides of the colon, and whatever follows the second number is cut
    // off. The order matters too: ":704" comes after the accepted "0:0" and must leave an empty
    // resolution, so refused text clears the earlier choice.
    struct Case {
        const char* in;
        bool valid;
        const char* kept;
    } cases[] = {{"704x576", false, ""}, {"704:576a", true, "704:576"}, {"0:0", true, "0:0"},
                 {":704", false, ""},     {"7:", false, ""},           {"1280:720   - IP camera HD", true, "1280:720"}};
    for (const Case& c : cases) {
        EXPECT_EQ(q->SetOptions(c.in, false, false), c.valid) << c.in;
        EXPECT_EQ(q->Resolution(), c.kept) << c.in;
    }
}

TEST_F(QueueTest, OptionsFiltersAndTheCommandText) {
    SetConverter("/bin/true");
    SetFormats(std::string(kAvi) + "\nmp4\tMP4\t-c:v libx264 -pix_fmt yuv420p\n");
    auto q = Make();
    ASSERT_TRUE(q->LoadFormat(0));
    std::string opt, flt;
    // The chosen size replaces the format's own 352:288, and sharpening is added after it in the
    // same filter chain.
    q->SetOptions("704:576", true, false);
    q->BuildOptions(opt, flt);
    // The -vf part has moved out of the options into its own string, so the converter gets one
    // filter argument that holds both filters.
    EXPECT_EQ(opt, "-vcodec mpeg4");
    EXPECT_EQ(flt, "-vf \"scale=704:576,unsharp=3:3:1.2:3:3:-0.7\" ");

    std::string out, cmd;
    std::vector<std::string> argv;
    const std::string src = "/rec/Cam 1/12-00-00_12-00-10_SH.o264";
    q->BuildCommandLine(src, out, cmd, argv);
    const std::string conv = q->ConverterPath();
    EXPECT_EQ(out, "/rec/Cam 1/12-00-00_12-00-10_SH.avi");
    // The command text is for display and carries quotes around paths and filters. The two spaces
    // before -r come from the blank that ends a quoted filter string plus the separator.
    EXPECT_EQ(cmd, "/C \"title Convert: " + src + "&&\"" + conv + "\" -y -i \"" + src +
                       "\" -vcodec mpeg4 -vf \"scale=704:576,unsharp=3:3:1.2:3:3:-0.7\"  -r 25 \"" + out + "\"\"");
    // The argument list holds the same command without quotes: a source path with a space stays
    // one element, and so does the filter chain with its comma.
    EXPECT_EQ(argv, (std::vector<std::string>{conv, "-y", "-i", src, "-vcodec", "mpeg4", "-vf",
                                              "scale=704:576,unsharp=3:3:1.2:3:3:-0.7", "-r", "25", out}));

    // An empty resolution keeps the format's own scale, while 0:0 removes it so the picture keeps
    // its size. With 0:0 and no sharpening no filter is left, and the -vf switch goes as well.
    struct Case {
        const char* res;
        bool sharpen;
        const char* filters;
    } cases[] = {{"", false, "-vf scale=352:288"},
                 {"0:0", false, ""},
                 {"0:0", true, "-vf unsharp=3:3:1.2:3:3:-0.7"},
                 {"1280:720", false, "-vf scale=1280:720"}};
    for (const Case& c : cases) {
        q->SetOptions(c.res, c.sharpen, false);
        q->BuildOptions(opt, flt);
        EXPECT_EQ(opt, "-vcodec mpeg4") << c.res;
        EXPECT_EQ(flt, c.filters) << c.res;
    }
    // A format without a scale filter gets one for a chosen size.
    ASSERT_TRUE(q->LoadFormat(1));
    q->SetOptions("352:288", false, false);
    q->BuildOptions(opt, flt);
    EXPECT_EQ(opt, "-c:v libx264 -pix_fmt yuv420p");
    EXPECT_EQ(flt, "-vf scale=352:288");
}

TEST_F(QueueTest, OnlyTheFinalExtensionIsReplaced) {
    SetConverter("/bin/true");
    SetFormats("mp4\tMP4\t-c:v libx264\n");
    auto q = Make();
    ASSERT_TRUE(q->LoadFormat(0));
    // The extension is matched without regard to case and only at the end of the path, so .h264 or
    // .o264 in a folder name stays. A name without one just gets .mp4 added. When the result would
    // equal the source, as for x.mp4, -1 is put before the extension so the converter does not
    // write over its own input.
    struct Case {
        const char* src;
        const char* out;
    } cases[] = {{"/a.h264.d/x.h264", "/a.h264.d/x.mp4"},
                 {"/rec/x.H264", "/rec/x.mp4"},
                 {"/rec.o264/12-00-00_12-00-10", "/rec.o264/12-00-00_12-00-10.mp4"},
                 {"/rec/x.mp4", "/rec/x-1.mp4"},
                 {"/rec/x", "/rec/x.mp4"}};
    for (const Case& c : cases) {
        std::string out, cmd;
        std::vector<std::string> argv;
        q->BuildCommandLine(c.src, out, cmd, argv);
        EXPECT_EQ(out, c.out) << c.src;
    }
}

TEST_F(QueueTest, ProgressLinesMoveTheFileProgress) {
    auto q = Make();
    int pos, max;
    // The second argument is the position at which this file starts: 00:01:05 is 65 seconds, plus
    // 10 gives 75, and the maximum is kept one above it.
    q->ParseConverterOutput("frame=  100 fps=0.0 q=28.0 size=  10kB time=00:01:05.00 bitrate=  12.3kbits/s speed=2x\r", 10);
    q->GetProgress(pos, max);
    EXPECT_EQ(pos, 75);
    EXPECT_EQ(max, 76);
    // Runs of blanks shrink to one, and a carriage return before bitrate breaks the status into
    // two lines.
    EXPECT_EQ(q->StatusLine(), "frame= 100 fps=0.0 q=28.0 size= 10kB time=00:01:05.00\rbitrate= 12.3kbits/s speed=2x");
    // no digits after "time=", no "kbits/s", or a line not yet complete: nothing changes
    q->ParseConverterOutput("size=  0kB time=N/A bitrate=N/A kbits/s\n", 10);
    q->ParseConverterOutput("Stream #0:0: Video: h264 time=00:09:00.00\n", 10);
    // This line has all the fields but no line end, so it is held back and the position stays at
    // 75.
    q->ParseConverterOutput("frame=1 time=00:02:00.00 bitrate=1kbits/s", 10);
    q->GetProgress(pos, max);
    EXPECT_EQ(pos, 75);
    // the rest of a line split over two reads counts once it ends
    q->ParseConverterOutput("\n", 10);
    q->GetProgress(pos, max);
    EXPECT_EQ(pos, 130);
}

TEST_F(QueueTest, StartCodesAreFoundAcrossBlocks) {
    // A code right across the 32,768-byte block boundary, and across a 1,024-byte one.
    WriteBin(Path("a.h264"), Bytes(32766, 'a') + Sps() + "tail");
    EXPECT_EQ(FindH264Start(Path("a.h264"), 32768), 32766);
    WriteBin(Path("b.h264"), Bytes(1022, 'b') + Sps() + "tail");
    EXPECT_EQ(FindH264Start(Path("b.h264"), 1024), 1022);
    // The same zero bytes followed by another unit type, 0x65, do not count: a stream has to begin
    // with the sequence parameter set.
    WriteBin(Path("c.h264"), Bytes(5000, 'c') + std::string("\x00\x00\x00\x01\x65", 5));
    EXPECT_EQ(FindH264Start(Path("c.h264"), 1024), -1);
    EXPECT_EQ(FindH264Start(Path("missing"), 1024), -1);
}

TEST_F(QueueTest, AppendCleansJoinsAndCountsPieces) {
    auto q = Make();
    // the sequence parameter set at byte 1,000: the target starts there
    const std::string body = Sps() + Bytes(1495, 'v');
    WriteBin(Path("src.h264"), Bytes(1000, 'g') + body);
    WriteBin(Path("dst.h264"), "head");
    // The 1,000 bytes ahead of the code are dropped, the remaining 1,500 are added after "head",
    // and the source is deleted once joined.
    EXPECT_TRUE(q->AppendH264(Path("dst.h264"), Path("src.h264")));
    EXPECT_EQ(ReadWholeFile(Path("dst.h264")), "head" + body);
    EXPECT_FALSE(fs::exists(Path("src.h264")));
    // without a start code nothing is added and the part goes (the join's rule)
    WriteBin(Path("none.h264"), Bytes(3000, 'n'));
    EXPECT_FALSE(q->AppendH264(Path("dst.h264"), Path("none.h264")));
    EXPECT_EQ(ReadWholeFile(Path("dst.h264")), "head" + body);
    EXPECT_FALSE(fs::exists(Path("none.h264")));

    // 2,500 bytes: 25 pieces of 101 bytes, the last 76, one progress step each
    WriteBin(Path("p.h264"), Sps() + Bytes(2495, 'p'));
    std::vector<int64_t> sizes;
    // The callback reads the target's size from disk, so each piece must have reached the file
    // before its step is reported. 24 pieces of 101 bytes make 2,424, which leaves 76. AppendFrom
    // keeps its source, and p.h264 is used again below.
    ASSERT_TRUE(AppendFrom(Path("q.h264"), Path("p.h264"), 0,
                           [&] { sizes.push_back(static_cast<int64_t>(fs::file_size(Path("q.h264")))); }));
    ASSERT_EQ(sizes.size(), 25u);
    for (size_t k = 0; k < 24; ++k) EXPECT_EQ(sizes[k], static_cast<int64_t>(101 * (k + 1)));
    EXPECT_EQ(sizes[24] - sizes[23], 76);
    int pos0, max0, pos1, max1;
    q->GetProgress(pos0, max0);
    EXPECT_TRUE(q->AppendH264(Path("r.h264"), Path("p.h264")));
    q->GetProgress(pos1, max1);
    // The difference is compared, not the position itself, because the earlier append has already
    // moved the progress of this queue.
    EXPECT_EQ(pos1 - pos0, 25);
    EXPECT_GE(max1, pos1);
}

TEST_F(QueueTest, RealConverterWithHostileNamesRunsNoShell) {
    const std::string ffmpeg = os::FindProgram("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    SetConverter(ffmpeg);
    SetFormats("mp4\tMP4 (H.264)\t-c:v libx264 -preset ultrafast -pix_fmt yuv420p\n");
    // The folder and file names contain shell syntax. They must reach the converter as plain
    // arguments, with the folder name unexpanded.
    const std::string dir = Path("$(touch Y)");
    const std::string src = dir + "/a&touch X#1.h264";
    WriteBin(src, "junk before the stream" + RealH264(2));
    const std::string broken = dir + "/broken.h264";
    // A start code followed by filler passes the queue's own check, so it is the converter that
    // has to reject this file.
    WriteBin(broken, Sps() + Bytes(4000, '\x5a'));
    auto q = Make();
    ASSERT_EQ(q->GetFormatCount(), 1);
    ASSERT_TRUE(q->AddJob(src, 0, 2));
    ASSERT_TRUE(q->AddJob(broken, 0, 2));
    ASSERT_TRUE(WaitState(*q, TQueueState::Finished));
    // A job counts as done once it has been handled, so the failed conversion is included.
    EXPECT_EQ(q->DoneCount(), 2);
    EXPECT_TRUE(fs::exists(dir + "/a&touch X#1.mp4"));
    EXPECT_FALSE(fs::exists(src));  // converted: only the output remains
    // no shell ran the name's words, neither in the program folder nor in the file's folder
    for (const std::string& d : {fFolder.Path(), dir + "/", std::string("./")}) {
        EXPECT_FALSE(fs::exists(d + "X")) << d;
        EXPECT_FALSE(fs::exists(d + "Y")) << d;
    }
    // the broken input keeps its (cleaned) source and leaves no output
    EXPECT_TRUE(fs::exists(broken));
    EXPECT_EQ(ReadWholeFile(broken), Sps() + Bytes(4000, '\x5a'));
    EXPECT_FALSE(fs::exists(dir + "/broken.mp4"));
    std::string out = ReadWholeFile(dir + "/a&touch X#1.mp4");
    EXPECT_GT(out.size(), 1000u);
}

TEST_F(QueueTest, FailedConversionLosesNothingAndTheQueueGoesOn) {
    // A converter that writes half an output and fails.
    SetScript("for a; do out=\"$a\"; done; printf partial > \"$out\"; exit 1");
    SetFormats("mp4\tMP4\t-c:v libx264\n");
    auto q = Make();
    WriteBin(Path("r/one.h264"), Bytes(10, 'j') + Sps() + "one");
    WriteBin(Path("r/two.h264"), Sps() + "two");
    WriteBin(Path("r/none.h264"), "no stream here");
    ASSERT_TRUE(q->AddJob(Path("r/one.h264"), 0, 3));
    ASSERT_TRUE(q->AddJob(Path("r/two.h264"), 0, 3));
    ASSERT_TRUE(q->AddJob(Path("r/none.h264"), 0, 3));
    ASSERT_TRUE(WaitState(*q, TQueueState::Finished));
    EXPECT_EQ(q->DoneCount(), 3);
    // The ten leading bytes are gone even though the conversion failed: cleaning happens before
    // the converter starts, and the cleaned source is what remains.
    EXPECT_EQ(ReadWholeFile(Path("r/one.h264")), Sps() + "one");
    EXPECT_EQ(ReadWholeFile(Path("r/two.h264")), Sps() + "two");
    EXPECT_FALSE(fs::exists(Path("r/one.mp4")));
    EXPECT_FALSE(fs::exists(Path("r/two.mp4")));
    // a file without a sequence parameter set stays as it was, unconverted
    EXPECT_EQ(ReadWholeFile(Path("r/none.h264")), "no stream here");
    EXPECT_FALSE(fs::exists(Path("r/none.h264~")));
}

TEST_F(QueueTest, ConverterThatDoesNotStartIsSkippedAndItsFileKept) {
    SetScript("exit 0");
    SetFormats("mp4\tMP4\t-c:v libx264\n");
    auto q = Make();
    ASSERT_TRUE(q->Ready());
    // Removed only after the queue has reported ready, so the job is accepted and the failure
    // comes when the converter is started.
    fs::remove(fFolder.Path() + "fake-converter.sh");  // the link now leads nowhere
    WriteBin(Path("r/a.h264"), Sps() + "a");
    ASSERT_TRUE(q->AddJob(Path("r/a.h264"), 0, 3));
    ASSERT_TRUE(WaitState(*q, TQueueState::Finished));
    EXPECT_EQ(ReadWholeFile(Path("r/a.h264")), Sps() + "a");
}

TEST_F(QueueTest, MergeJoinsPartsAndConvertsInTheChosenFormat) {
    // The converter copies its input to its output, so the joined stream can be read back.
    SetScript("in=\"$3\"; for a; do out=\"$a\"; done; cp \"$in\" \"$out\"");
    SetFormats("mkv\tMKV\t-c:v copy\nmp4\tMP4\t-c:v libx264\n");
    auto q = Make();
    // The third option is on here and off in the other tests.
    q->SetOptions("", false, true);
    WriteBin(Path("c/p1.h264"), "x" + Sps() + "1");
    WriteBin(Path("c/p2.h264"), Sps() + "2");
    // The opening job names the temporary file that collects the parts, the next two name the
    // parts, and the closing job gives the final name without an extension. The second argument
    // picks the format by index: 1 is mp4, not the mkv listed first.
    ASSERT_TRUE(q->AddJob(Path("c/~1~.tmp"), 1, kJobMergeOpen));
    ASSERT_TRUE(q->AddJob(Path("c/p1.h264"), 1, 4));
    ASSERT_TRUE(q->AddJob(Path("c/p2.h264"), 1, 4));
    ASSERT_TRUE(q->AddJob(Path("c/12-00-00_12-00-10"), 1, kJobMergeClose));
    ASSERT_TRUE(WaitState(*q, TQueueState::Finished));
    // The "x" ahead of the first start code is dropped, so both parts begin with their own code in
    // the joined stream.
    EXPECT_EQ(ReadWholeFile(Path("c/12-00-00_12-00-10.mp4")), Sps() + "1" + Sps() + "2");
    EXPECT_FALSE(fs::exists(Path("c/12-00-00_12-00-10")));
    EXPECT_FALSE(fs::exists(Path("c/~1~.tmp")));
    EXPECT_FALSE(fs::exists(Path("c/p1.h264")));
}

TEST_F(QueueTest, StopEndsARunningConverterAndRemovesTheQueuedFiles) {
    // A converter that waits for "q" on its standard input.
    SetScript("head -c1 >/dev/null; for a; do out=\"$a\"; done; printf x > \"$out\"; exit 255");
    SetFormats("mp4\tMP4\t-c:v libx264\n");
    auto q = Make();
    WriteBin(Path("s/a.h264"), Sps() + "a");
    WriteBin(Path("s/b.h264"), Sps() + "b");
    ASSERT_TRUE(q->AddJob(Path("s/a.h264"), 0, 3));
    ASSERT_TRUE(q->AddJob(Path("s/b.h264"), 0, 3));
    // Waits up to 5 seconds for the command text to show in the status line, so that the cancel
    // meets a started converter and not a job still in the queue.
    for (int i = 0; i < 500 && q->StatusLine().find("title Convert") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(q->GetQueueState(), TQueueState::Running);
    EXPECT_TRUE(q->CancelAll(30000));
    EXPECT_TRUE(q->IsStopped());
    EXPECT_EQ(q->GetQueueState(), TQueueState::Empty);
    // Unlike a failed conversion, a stop deletes the sources, both of the running job and of the
    // one still waiting.
    EXPECT_FALSE(fs::exists(Path("s/a.h264")));
    EXPECT_FALSE(fs::exists(Path("s/b.h264")));
    EXPECT_FALSE(fs::exists(Path("s/a.mp4")));
    // with every job finished a cancel returns at once; a reset queue runs again
    q->ResetQueue();
    // With nothing left to do, a time limit of 0 is enough, and the stop state stays Running.
    EXPECT_TRUE(q->CancelAll(0));
    EXPECT_EQ(q->StopState(), TStopState::Running);
}

TEST_F(QueueTest, StopEndsAConverterThatIgnoresQuit) {
    // A converter that reads nothing: "q" does not end it, SIGTERM does.
    SetScript("exec sleep 120");
    SetFormats("mp4\tMP4\t-c:v libx264\n");
    auto q = Make();
    WriteBin(Path("t/a.h264"), Sps() + "a");
    ASSERT_TRUE(q->AddJob(Path("t/a.h264"), 0, 3));
    for (int i = 0; i < 500 && q->StatusLine().find("title Convert") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(q->CancelAll(30000));
    EXPECT_TRUE(q->IsStopped());
    EXPECT_FALSE(fs::exists(Path("t/a.h264")));
}

TEST_F(QueueTest, StopWakesAWaitingQueue) {
    auto q = Make();
    q->Resume();
    // No job was added, so the queue has nothing to work on when the request comes. It must notice
    // the stop within about 5 seconds without a new job to wake it.
    q->RequestStop(true);
    for (int i = 0; i < 500 && !q->IsStopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(q->IsStopped());
}

TEST(FileCopy, CopiesInBlocksMakesTheFolderAndStops) {
    TTempProgramFolder folder;
    const std::string src = folder.Path() + "src.bin";
    WriteBin(src, Bytes(2500000, 'z'));
    std::vector<int64_t> done;
    ASSERT_TRUE(os::CopyFileWithProgress(src, folder.Path() + "a/b/dst.bin",
                                         [&](int64_t d, int64_t t) {
                                             EXPECT_EQ(t, 2500000);
                                             done.push_back(d);
                                         },
                                         nullptr, 1000000));
    // The callback gets the running total after each block; the last block holds only the
    // remaining 500,000 bytes.
    EXPECT_EQ(done, (std::vector<int64_t>{1000000, 2000000, 2500000}));
    EXPECT_EQ(fs::file_size(folder.Path() + "a/b/dst.bin"), 2500000u);
    std::atomic<bool> stop{false};
    // The flag is set from the first progress call, so the copy ends part way, returns false and
    // leaves no partial target.
    EXPECT_FALSE(os::CopyFileWithProgress(src, folder.Path() + "c/dst.bin", [&](int64_t, int64_t) { stop = true; },
                                          &stop, 1000000));
    EXPECT_FALSE(fs::exists(folder.Path() + "c/dst.bin"));
    // Copying a file onto itself is refused before the target is opened for writing; truncating it
    // would destroy the source, hence the size check after it.
    EXPECT_FALSE(os::CopyFileWithProgress(src, src));
    EXPECT_EQ(fs::file_size(src), 2500000u);
    uint64_t free = 0;
    // The folder does not exist yet, but the free space of the place where it would be created is
    // still reported.
    EXPECT_TRUE(os::GetFolderFreeSpace(folder.Path() + "not/yet", free));
    EXPECT_GT(free, 0u);
}

TEST(ChildProcessPipes, StandardInputErrorFolderAndExitStatus) {
    TTempProgramFolder folder;
    os::TChildProcess p;
    os::TChildStart how;
    how.PipeStdIn = true;
    how.PipeStdErr = true;
    how.Folder = folder.Path();
    // The script answers on standard error, the stream that is piped back. Its read returns at the
    // line end sent below, so the q needs the "\n".
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "read x; pwd >&2; echo \"got $x\" >&2; exit 3"}, how));
    ASSERT_TRUE(p.WriteStdIn("q\n", 2));
    std::string err;
    char buf[256];
    // A positive count is data and 0 is the end of the stream; a negative count means trying
    // again. At 20 ms a read the loop gives up after about 10 seconds.
    for (int i = 0; i < 500; ++i) {
        long n = p.ReadStdErr(buf, sizeof buf, 20);
        if (n > 0) err.append(buf, static_cast<size_t>(n));
        if (n == 0) break;
    }
    EXPECT_EQ(p.Wait(), 3);
    EXPECT_EQ(p.ExitStatus(), 3);
    // The folder is compared with its links resolved, since pwd prints the real path when the
    // temporary folder is reached through a link.
    EXPECT_EQ(err, fs::canonical(folder.Path()).string() + "\ngot q\n");
    // writing to a child that has gone fails instead of raising SIGPIPE
    EXPECT_FALSE(p.WriteStdIn("q", 1));
    how.Folder = folder.Path() + "missing";
    // The program exists, so it is the missing working folder that makes the start fail.
    EXPECT_FALSE(p.Start({"/bin/true"}, how));
}

}  // namespace
