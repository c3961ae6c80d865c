// A recorder process killed at random moments: the next open repairs every file, every
// group of pictures committed before the kill reads back whole, and no channel's chain
// holds another channel's frames.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "EngineTestSupport.h"

using namespace archive;

namespace {

// The child: records two channels, one group of pictures per channel and pass, and after
// each pass reports how many passes have been committed.
[[noreturn]] void Recorder(int round, int fd) {
    TRecordChannelTable channels;
    TFakeRecordChannel a(1, 2000000, 20000), b(2, 2000000, 20000);
    a.fNext = b.fNext = rtl::IncSecond(rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0), round * 1000);
    {
        TFileStreamSwitch e("E", "0", "E");
        if (!e.Activate(false)) ::_exit(3);
        e.SetChannels(&channels);
        channels.Add(&a);
        channels.Add(&b);
        e.AddRing(&a.fRing);
        e.AddRing(&b.fRing);
        for (int32_t pass = 1;; ++pass) {
            if (pass <= 400) {
                a.Feed(1, 1500);
                b.Feed(1, 1500);
                int released = 0;
                e.RecordStep(released);
                if (::write(fd, &pass, sizeof pass) != sizeof pass) ::_exit(4);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
}

}  // namespace

TEST_F(EngineTest, KilledRecorderLosesNoCommittedGroup) {
    MakeEngine("E", 4).reset();
    std::mt19937 rng(7);
    int64_t committed = 0;
    int leftOpen = 0;
    for (int round = 0; round < 20; ++round) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(p[0]);
            Recorder(round, p[1]);
        }
        ::close(p[1]);
        // The kill falls at a random moment after the first committed pass, so a loaded
        // machine that starts the child late still kills it while it records.
        int32_t v = 0, last = 0;
        if (::read(p[0], &v, sizeof v) == sizeof v) last = v;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "recorder ended by itself: " << WEXITSTATUS(status);
        while (::read(p[0], &v, sizeof v) == sizeof v) last = v;
        ::close(p[0]);
        committed += last;
        {
            // The kill left the disk marked open: the next open has to repair it.
            std::ifstream m(os::MapDrivePath(ArchiveFileName('E', 0)), std::ios::binary);
            uint8_t b[28] = {};
            m.read(reinterpret_cast<char*>(b), sizeof b);
            int32_t locks = 0;
            leftOpen += GetLE<int32_t>(b, mfh::LockCount, locks) && locks > 0;
        }

        // The next open repairs the disk; then every chain is walked.
        TFileStreamSwitch e("E", "0", "E");
        ASSERT_TRUE(e.Activate(false)) << e.StatusText();
        e.CloseMainFile();
        for (int channel = 1; channel <= 2; ++channel) {
            int64_t sequences = 0;
            uint32_t n = LinkOf('E', channel).FirstFile;
            for (int guard = 0; n != 0 && guard < 8; ++guard) {
                auto f = TDataFileStream::Open('E', n, TDataFileMode::Record, false);
                ASSERT_NE(f, nullptr) << "round " << round << " file " << n;
                EXPECT_EQ(f->Head().ChannelID, channel);
                for (const TReadGroup& g : ReadDataFile(*f))
                    for (const TReadSequence& s : g.Sequences) {
                        ++sequences;
                        EXPECT_EQ(s.Frames.size(), 25u);
                        for (const TReadFrame& fr : s.Frames) {
                            EXPECT_EQ(fr.Channel, channel);
                            EXPECT_TRUE(fr.Whole);
                        }
                    }
                n = f->Head().LinkNextN;
            }
            EXPECT_GE(sequences, committed) << "round " << round << " channel " << channel;
        }
    }
    EXPECT_GT(committed, 0);
    EXPECT_GT(leftOpen, 0);
}
