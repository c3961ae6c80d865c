// Archive files that do not open, and writes that fail, say why: missing, disk full, damaged
// head, locked by another process; the engine keeps the reason for its callers and traces it,
// while the status texts the operator sees stay as they are.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "ArchiveFixture.h"
#include "EngineTestSupport.h"
#include "archive/ArchiveFileError.h"
#include "core/TTrace.h"
#include "platform/rtl/TFileStream.h"

using namespace archive;

namespace {

// Files may not grow past Bytes while it lives (a disk that is full for this process):
// writes beyond it fail with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) {
        ::getrlimit(RLIMIT_FSIZE, &fOld);
        fOldSignal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit r = fOld;
        r.rlim_cur = Bytes;
        fSet = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &fOld);
        ::signal(SIGXFSZ, fOldSignal);
    }
    bool Set() const { return fSet; }

private:
    rlimit fOld{};
    sighandler_t fOldSignal = SIG_DFL;
    bool fSet = false;
};

std::string TraceText(const std::string& FileName) {
    std::ifstream in(FileName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(ArchiveFileError, TextsAndErrorNumbers) {
    const std::pair<TFileError, const char*> texts[] = {{TFileError::Missing, "missing"},
                                                        {TFileError::DiskFull, "disk full"},
                                                        {TFileError::DamagedHead, "damaged head"},
                                                        {TFileError::Locked, "locked by another process"},
                                                        {TFileError::Failed, "input/output error"}};
    for (const auto& [e, text] : texts) EXPECT_STREQ(FileErrorText(e), text);
    const std::pair<int, TFileError> numbers[] = {
        {ENOENT, TFileError::Missing},  {ENOSPC, TFileError::DiskFull},    {EFBIG, TFileError::DiskFull},
        {EDQUOT, TFileError::DiskFull}, {EWOULDBLOCK, TFileError::Locked}, {EIO, TFileError::Failed},
        {0, TFileError::Failed}};
    for (const auto& [n, e] : numbers) EXPECT_EQ(FileErrorOf(n), e) << n;
}

class FileErrorTest : public ArchiveTest {};

// Every way a data or main file fails to open gives no object and the reason.
TEST_F(FileErrorTest, AFileThatDoesNotOpenSaysWhy) {
    struct TCase {
        const char* name;
        bool main;  // the main file, else data file 1
        TDataFileMode mode;
        std::function<void()> prepare;
        TFileError want;
    };
    rtl::TFileStream holder;  // another exclusive open of the file
    const TCase cases[] = {
        {"no data file", false, TDataFileMode::ReadWrite, [] {}, TFileError::Missing},
        {"no main file", true, TDataFileMode::ReadWrite, [] {}, TFileError::Missing},
        {"data file held", false, TDataFileMode::Read,
         [&] {
             CreateDataFile(1);
             ASSERT_TRUE(holder.OpenFile(Real(1), rtl::TFileStream::fmOpenRead, true));
         },
         TFileError::Locked},
        {"main file held", true, TDataFileMode::ReadWrite,
         [&] {
             ASSERT_NE(TDataMainFileStream::Open('E', TMainFileMode::Create, false, false), nullptr);
             ASSERT_TRUE(holder.OpenFile(Real(0), rtl::TFileStream::fmOpenRead, true));
         },
         TFileError::Locked},
        {"junk data file", false, TDataFileMode::ReadWrite,
         [&] { fFolder.WriteFile("E/TervolanixDB/00000001.ter", std::string(4096, 'Z')); }, TFileError::DamagedHead},
        {"junk main file", true, TDataFileMode::ReadWrite,
         [&] { fFolder.WriteFile("E/TervolanixDB/00000000.ter", std::string(100, 'Z')); }, TFileError::DamagedHead},
        {"left open, naming no channel", false, TDataFileMode::Record,
         [&] {
             CreateDataFile(1);
             TDataFileHead h = ReadHeadRaw(1);
             h.LockCount = 1;
             h.ChannelID = 9999;
             WriteHeadRaw(1, h);
         },
         TFileError::DamagedHead},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(fFolder.Path() + "E/TervolanixDB");
        std::filesystem::create_directories(fFolder.Path() + "E/TervolanixDB");
        c.prepare();
        TFileError why = TFileError::None;
        if (c.main) {
            EXPECT_EQ(TDataMainFileStream::Open('E', TMainFileMode::Open, false, false, &why), nullptr);
        } else {
            EXPECT_EQ(TDataFileStream::Open('E', 1, c.mode, false, &why), nullptr);
        }
        EXPECT_EQ(why, c.want);
        holder.CloseFile();
    }
    // Once nothing holds it, the same file opens and says nothing failed.
    TFileError why = TFileError::Failed;
    CreateDataFile(2);
    EXPECT_NE(TDataFileStream::Open('E', 2, TDataFileMode::Read, false, &why), nullptr);
    EXPECT_EQ(why, TFileError::None);
}

// A disk that leaves no room: creation fails as "disk full" and leaves nothing that opens; a
// failed write of an open file says the same.
TEST_F(FileErrorTest, AFullDiskSaysDiskFull) {
    for (bool preallocate : {false, true}) {
        SCOPED_TRACE(preallocate);
        TDataFileStream::SetPreallocate(preallocate);
        TFileError why = TFileError::None, mainWhy = TFileError::None;
        {
            TFileSizeLimit limit(1 << 20);
            ASSERT_TRUE(limit.Set());
            EXPECT_EQ(TDataFileStream::Open('E', 1, TDataFileMode::Create, false, &why), nullptr);
        }
        TDataFileStream::SetPreallocate(false);
        EXPECT_EQ(why, TFileError::DiskFull);
        EXPECT_EQ(TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false), nullptr);
        {
            TFileSizeLimit limit(4096);
            ASSERT_TRUE(limit.Set());
            EXPECT_EQ(TDataMainFileStream::Open('E', TMainFileMode::Create, false, false, &mainWhy), nullptr);
        }
        EXPECT_EQ(mainWhy, TFileError::DiskFull);
    }

    CreateDataFile(1);
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->LastFileError(), TFileError::None);
    ASSERT_TRUE(f->BeginGroup(RECMODE_CONTINUOUS));
    ASSERT_TRUE(f->BeginSequence(SEQUENCE_TYPE_GOP));
    std::vector<uint8_t> p(100, 1);
    rtl::TFileStream::SetWriteCheck([](int64_t, size_t) { return false; });
    const bool written = f->AppendFrame(TDataFrameHead{FK_MAIN_KEY, 100, T(1), {}}, p.data());
    rtl::TFileStream::SetWriteCheck({});
    EXPECT_FALSE(written);
    EXPECT_EQ(f->LastFileError(), TFileError::DiskFull) << f->LastError();
}

class EngineFileErrorTest : public EngineTest {
protected:
    void TearDown() override {
        rtl::TFileStream::SetWriteCheck({});
        SetGlobalTrace(nullptr);
        EngineTest::TearDown();
    }
    // Starts a trace into the program folder; its file name.
    std::string StartTrace() {
        auto trace = std::make_unique<TTrace>(true, 0);
        std::string name = trace->FileName();
        SetGlobalTrace(std::move(trace));
        return name;
    }
    std::string Real(uint32_t n) const { return os::MapDrivePath(ArchiveFileName('E', n)); }
};

// The reader's open: the status the operator sees stays that of the message table, the
// engine and the trace tell the reasons apart.
TEST_F(EngineFileErrorTest, TheReaderSaysWhyADataFileDidNotOpen) {
    auto e = MakeEngine("E", 3);
    const std::string trace = StartTrace();
    rtl::TFileStream holder;
    struct TCase {
        const char* name;
        uint32_t number;
        std::function<void()> prepare;
        TFileError want;
        int status;
    };
    const TCase cases[] = {
        {"missing", 7, [] {}, TFileError::Missing, SW_FILE_ERROR},
        {"locked", 1, [&] { ASSERT_TRUE(holder.OpenFile(Real(1), rtl::TFileStream::fmOpenRead, true)); },
         TFileError::Locked, SW_FILE_ERROR},
        {"damaged head", 2,
         [&] {
             std::vector<uint8_t> junk(16, 'Z');
             int fd = ::open(Real(2).c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), dfh::FileID), 16);
             ::close(fd);
         },
         TFileError::DamagedHead, SW_FORMAT_ERROR},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(e->OpenDataFile('E', c.number), TFileStreamSwitch::kReaderFailed);
        EXPECT_EQ(e->LastFileError(), c.want);
        EXPECT_TRUE(e->HasStatus(c.status));
        const std::string line = "TFileStreamSwitch: data file not opened: " + ArchiveFileName('E', c.number) + " (" +
                                 FileErrorText(c.want) + ")";
        EXPECT_NE(TraceText(trace).find(line), std::string::npos) << TraceText(trace);
        holder.CloseFile();
    }
    EXPECT_EQ(e->OpenDataFile('E', 3), TFileStreamSwitch::kReaderOpened);
}

// The recording pass: a write the disk refuses is traced as "disk full" and kept for callers.
TEST_F(EngineFileErrorTest, TheRecordingPassSaysWhyAWriteFailed) {
    TFakeRecordChannel ch(4);
    auto e = MakeEngine("E", 3);
    Attach(*e, ch);
    ch.Feed(1, 20000);
    Pass(*e);  // one group into file 1
    EXPECT_EQ(e->LastFileError(), TFileError::None);
    const std::string trace = StartTrace();
    ch.Feed(1, 20000);
    bool refused = false;
    rtl::TFileStream::SetWriteCheck([&](int64_t, size_t bytes) {
        if (bytes < 10000 || refused) return true;  // the frames of the next group, once
        refused = true;
        return false;
    });
    Pass(*e);
    rtl::TFileStream::SetWriteCheck({});
    EXPECT_TRUE(refused);
    EXPECT_EQ(e->LastFileError(), TFileError::DiskFull);
    const std::string line = "TFileStreamSwitch: recording write failed: " + ArchiveFileName('E', 1) + " (disk full)";
    EXPECT_NE(TraceText(trace).find(line), std::string::npos) << TraceText(trace);
}
