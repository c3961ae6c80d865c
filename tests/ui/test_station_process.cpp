// The station as its own process, recording simulated channels into a real archive, meets the
// operating system's stop signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "archive/TDataMainFileStream.h"
#include "archive/TFileStreamSwitch.h"
#include "common/TestHelpers.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/DriveTable.h"

namespace {

constexpr int kDataFiles = 8;  // two per channel of the default capture board

// The head fields the test follows, read from the file as it lies on the disk (the station
// holds the file open while it records).
struct TRawHead {
    bool read = false;
    int lockCount = 0;
    int32_t channel = 0, groups = 0;
    uint32_t next = 0;    // the next file of the channel's chain
    int64_t written = 0;  // the write offset: the end of what the file holds for good
};

TRawHead ReadRawHead(const std::string& file, bool mainFile) {
    TRawHead h;
    unsigned char b[archive::dfh::Reserved] = {};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return h;
    h.read = ::pread(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b);
    ::close(fd);
    auto le32 = [&](int at) {
        return static_cast<int32_t>(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24);
    };
    if (mainFile) {
        h.lockCount = le32(archive::mfh::LockCount);
    } else {
        h.lockCount = b[archive::dfh::LockCount];
        h.channel = le32(archive::dfh::ChannelID);
        h.groups = le32(archive::dfh::GroupCount);
        h.next = static_cast<uint32_t>(le32(archive::dfh::LinkNextN));
        h.written = int64_t(uint32_t(le32(archive::dfh::WriteOffset))) | int64_t(le32(archive::dfh::WriteOffset + 4))
                                                                             << 32;
    }
    return h;
}

std::string DataFile(const std::string& folder, int n) {
    char name[16];
    std::snprintf(name, sizeof name, "%.8d.ter", n);
    return folder + name;
}

// A program folder as the run script lays it out, with an archive of eight sparse data files
// on disk D made by the database manager's create command.
class StationProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.Path() + "Archive");
        folder.WriteFile("Ini/platform.ini", "[Archive]\nPreallocate=0\n");
        os::SetDriveSpace('D', 20000ull * 1048576, 40000ull * 1048576);
        TDataFileStream::SetPreallocate(false);
        {
            TFileStreamSwitch e("D", "", "D");
            e.SetSystemDrive('C');
            ASSERT_TRUE(e.DiskCommand('D', TDiskCommand::Create, true, 20000 - 256 * kDataFiles)) << e.StatusText();
            ASSERT_EQ(e.GetDataFileCount(), kDataFiles);
            e.CloseMainFile();
        }
        dbFolder = os::DriveFolder('D') + "/TervolanixDB/";
        os::ResetDriveTable();
        TDataFileStream::SetPreallocate(true);
    }
    // Starts the station on the simulated capture board in this program folder.
    bool StartStation() {
        const char* old = std::getenv("TERVO_PROGRAM_DIR");
        const std::string saved = old ? old : "";
        ::setenv("TERVO_PROGRAM_DIR", folder.Path().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        bool ok = station.Start({std::string(TERVO_PROGRAM_DIR) + "/tervolanix", "-DSP=PLE", "-trace0"});
        if (old) ::setenv("TERVO_PROGRAM_DIR", saved.c_str(), 1);
        else ::unsetenv("TERVO_PROGRAM_DIR");
        return ok;
    }
    // Waits until each of the four channels has written at least `bytes` into a data file.
    bool WaitForRecording(int64_t bytes) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until && station.Running()) {
            int recording = 0;
            for (int n = 1; n <= kDataFiles; ++n) {
                TRawHead h = ReadRawHead(DataFile(dbFolder, n), false);
                if (h.read && h.lockCount == 1 && h.channel >= 0 && h.groups >= 1 &&
                    h.written >= archive::DATA_HEAD_SIZE + bytes)
                    ++recording;
            }
            if (recording >= 4) return true;

            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string TraceTail() const {
        std::string all = folder.ReadFile("$trace$.$$$"), t;
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(at, end + 1 - at);
            if (line.find("CrSect") == std::string::npos) t += line;
            at = end + 1;
        }
        return t.size() > 6000 ? t.substr(t.size() - 6000) : t;
    }
    bool WaitForEnd(int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (station.Running()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // The heads of every data file as they lie on the disk.
    std::vector<TRawHead> Heads() const {
        std::vector<TRawHead> h(kDataFiles + 1);
        for (int n = 1; n <= kDataFiles; ++n) h[static_cast<size_t>(n)] = ReadRawHead(DataFile(dbFolder, n), false);
        return h;
    }
    // What a channel's files hold for good, summed.
    static int64_t ChannelBytes(const std::vector<TRawHead>& h, int channel) {
        int64_t sum = 0;
        for (const TRawHead& x : h)
            if (x.read && x.channel == channel) sum += x.written;
        return sum;
    }
    // Waits until every channel has written more than `after` holds for it.
    bool WaitForProgress(const std::vector<TRawHead>& after) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until && station.Running()) {
            std::vector<TRawHead> now = Heads();
            int moving = 0;
            for (int c = 0; c < 4; ++c) moving += ChannelBytes(now, c) > ChannelBytes(after, c) + 20000;
            if (moving == 4) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TTempProgramFolder folder{true};
    std::string dbFolder;
    os::TChildProcess station;
};

}  // namespace

// SIGTERM (a service stop, a shutdown) while the channels record: the station ends by itself
// with exit code 0, every archive file is closed (no lock count left, so the next start needs
// no repair) and the groups of pictures written before the signal are still named.
TEST_F(StationProcess, StopSignalWhileRecordingClosesTheArchive) {
    ASSERT_TRUE(StartStation());
    ASSERT_TRUE(WaitForRecording(200000)) << "the station did not record; its trace:\n" << TraceTail();
    int64_t before[kDataFiles + 1] = {};
    for (int n = 1; n <= kDataFiles; ++n) before[n] = ReadRawHead(DataFile(dbFolder, n), false).written;
    ASSERT_EQ(::kill(station.Pid(), SIGTERM), 0);
    const bool ended = WaitForEnd(90);
    if (!ended) station.Terminate(0);
    ASSERT_TRUE(ended) << "the station did not end on SIGTERM";
    EXPECT_EQ(station.ExitStatus(), 0);
    TRawHead mainHead = ReadRawHead(dbFolder + "00000000.ter", true);
    ASSERT_TRUE(mainHead.read);
    EXPECT_EQ(mainHead.lockCount, 0);
    for (int n = 1; n <= kDataFiles; ++n) {
        TRawHead h = ReadRawHead(DataFile(dbFolder, n), false);
        ASSERT_TRUE(h.read) << n;
        EXPECT_EQ(h.lockCount, 0) << "data file " << n << " left open";
        EXPECT_GE(h.written, before[n]) << n;  // nothing written before the signal is given up
    }
}

// The whole station killed (SIGKILL) at random moments while it records, and started again each
// time: what a file held for good at one kill is still there at the next, every file stays in
// its channel, and after the last start the archive closes cleanly with every channel's chain
// naming only its own files, each of them readable to its end.
TEST_F(StationProcess, KilledStationLosesNoCommittedVideo) {
    constexpr int kKills = 20;
    std::mt19937 rng(19);
    std::vector<TRawHead> committed = Heads();
    for (int round = 0; round <= kKills; ++round) {
        ASSERT_TRUE(StartStation()) << round;
        ASSERT_TRUE(WaitForProgress(committed)) << "round " << round << " did not record; its trace:\n" << TraceTail();
        if (round == kKills) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 700));
        ASSERT_EQ(::kill(station.Pid(), SIGKILL), 0);
        ASSERT_TRUE(WaitForEnd(30)) << round;
        std::vector<TRawHead> now = Heads();
        for (int n = 1; n <= kDataFiles; ++n) {
            const TRawHead& was = committed[static_cast<size_t>(n)];
            const TRawHead& is = now[static_cast<size_t>(n)];
            ASSERT_TRUE(is.read) << "round " << round << " file " << n;
            if (was.channel < 0) continue;
            EXPECT_EQ(is.channel, was.channel) << "round " << round << " file " << n;
            EXPECT_GE(is.written, was.written) << "round " << round << " file " << n;
        }
        committed = now;
    }
    ASSERT_EQ(::kill(station.Pid(), SIGTERM), 0);
    const bool ended = WaitForEnd(90);
    if (!ended) station.Terminate(0);
    ASSERT_TRUE(ended);
    EXPECT_EQ(station.ExitStatus(), 0);

    // The archive as the station left it: closed, each file in at most one chain, the chain's
    // files all of its channel, and every frame in them whole.
    os::SetDriveSpace('D', 20000ull * 1048576, 40000ull * 1048576);
    std::set<uint32_t> seen;
    for (int c = 0; c < 4; ++c) {
        uint32_t n = 0;
        {
            auto m = TDataMainFileStream::Open('D', TMainFileMode::Open, false, false);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->Head().LockCount, 1);  // this open only
            n = m->Link(c)->FirstFile;
        }
        EXPECT_NE(n, 0u) << "channel " << c;
        for (int guard = 0; n != 0 && guard <= kDataFiles; ++guard) {
            EXPECT_TRUE(seen.insert(n).second) << "file " << n << " in two chains";
            auto f = TDataFileStream::Open('D', n, TDataFileMode::Read, false);
            ASSERT_NE(f, nullptr) << n;
            EXPECT_EQ(f->Head().ChannelID, c) << n;
            EXPECT_EQ(f->Head().LockCount, 1) << n;  // this open only
            EXPECT_GE(f->Head().WriteOffset, committed[n].written) << n;
            n = f->Head().LinkNextN;
        }
    }
    os::ResetDriveTable();
}
