// Damaged archives: three channels record into chains of two files each, the archive is
// damaged one way per case, and the next start records on. Every frame that was intact
// before the damage is read back from its own channel's chain, every channel records
// again, no chain holds another channel's frame or a sequence that does not start with a
// key frame, and no file is in two chains.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "EngineTestSupport.h"

using namespace archive;

namespace {

// With ten data files and two of them for each of three channels, four stay free: enough for a new
// file per channel even when the damage costs one of them.
constexpr int kChannels[] = {1, 2, 3};
constexpr uint32_t kFiles = 10;
constexpr int32_t kLastRound = 4;          // the round recorded after the damage
using TFrameId = std::pair<int, int32_t>;  // channel, serial

// Opens without O_CREAT or O_TRUNC, so the file must exist and the bytes around the patch stay. A
// failed assertion returns from Patch only; the caller goes on.
void Patch(const std::string& real, int64_t off, const std::vector<uint8_t>& b) {
    int fd = ::open(real.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << real;
    ASSERT_EQ(::pwrite(fd, b.data(), b.size(), off), static_cast<ssize_t>(b.size()));
    ::close(fd);
}

std::vector<uint8_t> Bytes(int64_t off, int64_t n, const std::string& real) {
    std::vector<uint8_t> b(static_cast<size_t>(n));
    int fd = ::open(real.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, b.data(), b.size(), off), static_cast<ssize_t>(b.size()));
    ::close(fd);
    return b;
}

}  // namespace

// Damages and inspects an archive on disk E from outside the engine. Head, PutHead and PutLink
// work on raw bytes, which leaves the lock counts alone, while SequencePos and ReadChains open
// data files as streams and therefore run when no engine is using them. RecordRound writes,
// ReadChains reads everything back, and a case compares the two results around its damage.
class DamagedArchiveTest : public EngineTest {
protected:
    // Number 0 gives the main file, 1 and up the data files.
    static std::string Real(uint32_t n) { return os::MapDrivePath(ArchiveFileName('E', n)); }
    static TDataFileHead Head(uint32_t n) {
        TDataFileHead h;
        UnpackDataFileHead(Bytes(0, DATA_HEAD_SIZE, Real(n)), h);
        return h;
    }
    static void PutHead(uint32_t n, const TDataFileHead& h) {
        std::vector<uint8_t> b(DATA_HEAD_SIZE);
        PackDataFileHead(h, b);
        Patch(Real(n), 0, b);
    }
    static void PutLink(int channel, const TChannelFileLink& l) {
        std::vector<uint8_t> b(CHANNEL_LINK_SIZE);
        PackChannelLink(l, b);
        Patch(Real(0), ChannelLinkOffset(channel), b);
    }
    // The disk was not closed properly: the next start rebuilds it.
    static void LeaveOpen() {
        std::vector<uint8_t> b(4);
        PutLE<int32_t>(b, 0, 1);
        Patch(Real(0), mfh::LockCount, b);
    }
    // Offset of sequence `seq` of group `group` of data file n.
    static int64_t SequencePos(uint32_t n, int group, int seq) {
        // Takes the group's position from the index, steps over the group head and then over each
        // earlier sequence with its head. Sequence 0 lies directly behind the group head.
        auto f = TDataFileStream::Open('E', n, TDataFileMode::Read, false);
        EXPECT_TRUE(f->ReadIndexEntry(group));
        int64_t pos = f->IndexEntry().GroupPos + GROUP_HEAD_SIZE;
        for (int k = 0; k < seq; ++k) {
            TDataSequenceHead s;
            UnpackSequenceHead(Bytes(pos, SEQUENCE_HEAD_SIZE, Real(n)), s);
            pos += SEQUENCE_HEAD_SIZE + s.SeqSize;
        }
        return pos;
    }
    static void MarkLastFilesFull() {
        // Adds the bit to the other status bits, so that the next round has to take a new file for
        // each channel. Called between rounds, when no engine holds a head in memory that could
        // overwrite it.
        for (int c : kChannels) {
            TDataFileHead h = Head(LinkOf('E', c).LastFile);
            h.Status |= DATA_STATUS_FULL;
            PutHead(LinkOf('E', c).LastFile, h);
        }
    }

    // One start of the recorder: every channel records `seconds` seconds of its round (20 s
    // after the one before, so each round is a group of its own), then the engine stops.
    // Damage, when given, strikes once the engine has been initialized.
    void RecordRound(int32_t round, int seconds, const std::function<void()>& damage = {}) {
        // Declared before the engine, so that on an early return the engine goes first, while the
        // table and the rings it was given still exist.
        TRecordChannelTable table;
        std::vector<std::unique_ptr<TFakeRecordChannel>> channels;
        auto e = std::make_unique<TFileStreamSwitch>("E", "0", "E");
        e->SetSystemDrive('C');
        ASSERT_TRUE(e->Activate(false)) << e->StatusText();
        if (damage) damage();
        e->SetChannels(&table);
        for (int c : kChannels) {
            auto ch = std::make_unique<TFakeRecordChannel>(c);
            ch->fInfo.EnableSound = false;
            // Round 4 starts 80 seconds after fNow and with serial 40000; serials of two rounds
            // stay apart as long as a round feeds fewer than 10000 frames.
            ch->fNext = rtl::IncSecond(fNow, round * 20);
            ch->fSerial = round * 10000;
            table.Add(ch.get());
            ASSERT_GE(e->AddRing(&ch->fRing), 0);
            ch->Feed(seconds);
            channels.push_back(std::move(ch));
        }
        Pass(*e);
        // Stops the engine before the table and the channels go, and before a caller reads the
        // files: a data file that is still open cannot be opened a second time.
        e.reset();
    }

    struct TChains {
        std::map<int, std::set<int32_t>> serials;    // channel -> serials read back
        std::map<int, std::vector<uint32_t>> files;  // channel -> its chain
        std::vector<std::string> faults;             // what the chains must not hold
    };
    // Walks the free list and the three channels' chains from the first file along LinkNextN.
    // Findings go into faults instead of failing at once, so the caller can check the same rules
    // before and after the damage.
    static TChains ReadChains() {
        TChains r;
        std::set<uint32_t> placed;
        for (int c : {-1, 1, 2, 3}) {
            uint32_t n = LinkOf('E', c).FirstFile, prev = 0;
            // A next number of 0 ends the chain. The guard allows at most eleven steps, so links
            // that form a loop end too.
            for (uint32_t guard = 0; n != 0 && guard <= kFiles; ++guard) {
                // The set is shared by the four walks, so a file met twice is reported whether it
                // is in two chains or twice in one.
                if (!placed.insert(n).second) r.faults.push_back("file " + std::to_string(n) + " in two chains");
                auto f = TDataFileStream::Open('E', n, TDataFileMode::Read, false);
                if (!f) {
                    r.faults.push_back("chain " + std::to_string(c) + " names a file that does not open");
                    break;
                }
                // The first file of a chain must have 0 as its predecessor, each later one the
                // file just left.
                if (f->Head().ChannelID != c || f->Head().LinkPredN != prev)
                    r.faults.push_back("file " + std::to_string(n) + " does not belong where chain " +
                                       std::to_string(c) + " has it");
                r.files[c].push_back(n);
                for (const TReadGroup& g : ReadDataFile(*f))
                    for (const TReadSequence& s : g.Sequences) {
                        if (s.Frames.empty() || s.Frames[0].Type != FK_MAIN_KEY)
                            r.faults.push_back("a sequence that does not start with a key frame");
                        for (const TReadFrame& fr : s.Frames) {
                            if (fr.Channel != c || !fr.Whole)
                                r.faults.push_back("a foreign or broken frame in chain " + std::to_string(c));
                            r.serials[c].insert(fr.Serial);
                        }
                    }
                prev = n;
                n = f->Head().LinkNextN;
            }
        }
        return r;
    }
    // Gives the frames a case is about to destroy, so it has to run before the damage. at() throws
    // on a group or sequence that is not there, instead of reading past the vector.
    static std::set<TFrameId> SerialsOfSequence(uint32_t n, int group, int seq, int channel) {
        std::set<TFrameId> out;
        const std::vector<TReadGroup> groups = Groups('E', n);
        for (const TReadFrame& fr : groups.at(static_cast<size_t>(group)).Sequences.at(static_cast<size_t>(seq)).Frames)
            out.insert({channel, fr.Serial});
        return out;
    }
    static std::set<TFrameId> SerialsOfGroup(uint32_t n, int group, int channel) {
        std::set<TFrameId> out;
        const std::vector<TReadGroup> groups = Groups('E', n);
        for (const TReadSequence& s : groups.at(static_cast<size_t>(group)).Sequences)
            for (const TReadFrame& fr : s.Frames) out.insert({channel, fr.Serial});
        return out;
    }
};

TEST_F(DamagedArchiveTest, IntactFramesSurviveTheNextStartAndEveryChannelRecordsOn) {
    struct TCase {
        const char* name;
        bool whileRunning;  // the damage strikes after the start's check, before allocation
        // Damages the archive; returns the frames it destroys.
        std::function<std::set<TFrameId>()> damage;
    };
    // Looked up when called: in a case that strikes while the engine runs, this is the list as it
    // stands after Activate.
    auto firstFree = [] { return LinkOf('E', -1).FirstFile; };
    const std::vector<TCase> cases = {
        {"the first free file emptied", true,
         [&] {
             EXPECT_EQ(::truncate(Real(firstFree()).c_str(), 0), 0);
             return std::set<TFrameId>{};
         }},
        {"the first free file cut short under a junk head", true,
         [&] {
             const uint32_t n = firstFree();
             Patch(Real(n), 0, std::vector<uint8_t>(DATA_HEAD_SIZE, 0xA5));
             EXPECT_EQ(::truncate(Real(n).c_str(), 4096), 0);
             return std::set<TFrameId>{};
         }},
        {"the first free file with a junk head", true,
         [&] {
             Patch(Real(firstFree()), 0, std::vector<uint8_t>(DATA_HEAD_SIZE, 0x3C));
             return std::set<TFrameId>{};
         }},
        {"the first free file links to itself", true,
         [&] {
             const uint32_t n = firstFree();
             TDataFileHead h = Head(n);
             h.LinkNextD = 'E';
             h.LinkNextN = n;
             PutHead(n, h);
             return std::set<TFrameId>{};
         }},
        {"the free list starts at a channel's file", true,
         [&] {
             TChannelFileLink l = LinkOf('E', -1);
             l.FirstFile = LinkOf('E', 2).FirstFile;
             PutLink(-1, l);
             return std::set<TFrameId>{};
         }},
        {"the main file's links random", false,
         [&] {
             // The fixed seed gives the same links in each run. Each number lies between 1 and 10,
             // so it is in the range of the data files, and channels that recorded nothing, such
             // as 4 to 40, claim files too. The lock count is untouched, so the links alone must
             // give the damage away.
             std::mt19937 rng(11);
             for (int c = -1; c <= 40; ++c) {
                 TChannelFileLink l = LinkOf('E', c);
                 l.FirstFile = 1 + rng() % kFiles;
                 l.LastFile = 1 + rng() % kFiles;
                 PutLink(c, l);
             }
             return std::set<TFrameId>{};
         }},
        {"two chains name one file", false,
         [&] {
             TChannelFileLink l = LinkOf('E', 3);
             l.FirstFile = LinkOf('E', 1).FirstFile;
             PutLink(3, l);
             return std::set<TFrameId>{};
         }},
        {"a group head with a negative size", false,
         [&] {
             const uint32_t n = LinkOf('E', 1).FirstFile;
             // Collected first, because the group can no longer be read once its size is -5.
             std::set<TFrameId> lost = SerialsOfGroup(n, 0, 1);
             auto f = TDataFileStream::Open('E', n, TDataFileMode::Read, false);
             EXPECT_TRUE(f->ReadIndexEntry(0));
             std::vector<uint8_t> b(8);
             PutLE<int64_t>(b, 0, -5);
             const int64_t at = f->IndexEntry().GroupPos + dgh::Size;
             f->Destroy();
             Patch(Real(n), at, b);
             LeaveOpen();
             return lost;
         }},
        {"a sequence head with a not-a-number time", false,
         [&] {
             const uint32_t n = LinkOf('E', 2).FirstFile;
             std::vector<uint8_t> b(8);
             PutLE<double>(b, 0, std::numeric_limits<double>::quiet_NaN());
             // Only a time in the sequence head is hit and the frames carry times of their own, so
             // no frame counts as lost.
             Patch(Real(n), SequencePos(n, 1, 0) + dsh::DTBegin, b);
             LeaveOpen();
             return std::set<TFrameId>{};
         }},
        {"a key frame that lost its kind", false,
         [&] {
             const uint32_t n = LinkOf('E', 3).FirstFile;
             // Sequence 1 of group 0 loses its key frame, and the pictures behind it cannot be
             // kept without one, so the whole sequence counts as lost.
             std::set<TFrameId> lost = SerialsOfSequence(n, 0, 1, 3);
             std::vector<uint8_t> b(2);
             PutLE<uint16_t>(b, 0, FK_MAIN_PICTURE);
             Patch(Real(n), SequencePos(n, 0, 1) + SEQUENCE_HEAD_SIZE + dfr::Type, b);
             LeaveOpen();
             return lost;
         }},
        {"the main file cut short", false,
         [&] {
             // The remaining 1000 bytes hold the head and the links of channels -1 to 31: (1000 -
             // 65) / 28 gives 33 whole links. The rest of the 57465 bytes is gone.
             EXPECT_EQ(::truncate(Real(0).c_str(), 1000), 0);
             return std::set<TFrameId>{};
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a new archive; the engine that makes it is destroyed at once, so
        // the first round can open the files.
        std::filesystem::remove_all(fFolder.Path() + "E/TervolanixDB");
        MakeEngine("E", kFiles).reset();
        // Two files per channel, two groups of three sequences in each.
        RecordRound(0, 3);
        RecordRound(1, 3);
        MarkLastFilesFull();
        RecordRound(2, 3);
        RecordRound(3, 3);
        MarkLastFilesFull();  // the round after the damage needs free files
        const TChains before = ReadChains();
        ASSERT_TRUE(before.faults.empty()) << before.faults.front();
        // The cases rely on this shape: groups 0 and 1 in the first file of each channel and a
        // second file behind it.
        for (int ch : kChannels) ASSERT_EQ(before.files.at(ch).size(), 2u);

        std::set<TFrameId> lost;
        if (c.whileRunning) {
            RecordRound(kLastRound, 2, [&] { lost = c.damage(); });
        } else {
            lost = c.damage();
            RecordRound(kLastRound, 2);
        }

        TChains after = ReadChains();
        EXPECT_TRUE(after.faults.empty()) << after.faults.front();
        for (int ch : kChannels) {
            size_t missing = 0;
            // A frame may be gone only if the case named it as destroyed. Extra serials, such as
            // those of the new round, do not matter here.
            for (int32_t s : before.serials.at(ch))
                if (!lost.count({ch, s}) && !after.serials[ch].count(s)) ++missing;
            EXPECT_EQ(missing, 0u) << "channel " << ch;
            EXPECT_TRUE(after.serials[ch].count(kLastRound * 10000)) << "channel " << ch << " records no more";
        }
    }
}

// A main file that is there but cannot be opened, with no data file to make it again from, is
// named in the engine's status; a missing one leaves the disk without an archive, as before.
TEST_F(DamagedArchiveTest, AMainFileThatCannotBeMadeAgainIsNamed) {
    const struct {
        const char* name;
        bool present;
    } cases[] = {{"junk main file", true}, {"no main file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(fFolder.Path() + "E/TervolanixDB");
        std::filesystem::create_directories(fFolder.Path() + "E/TervolanixDB");
        if (c.present) {
            { auto m = TDataMainFileStream::Open('E', TMainFileMode::Create, false, false); }
            // The main file was made properly and closed at the end of the inner block.
            // Overwriting its head now keeps the size right and makes only the head unreadable.
            Patch(Real(0), 0, std::vector<uint8_t>(MAIN_HEAD_SIZE, 0x5A));
        }
        TFileStreamSwitch e("E", "0", "E");
        EXPECT_FALSE(e.Activate(false));
        EXPECT_TRUE(e.HasStatus(SW_FORMAT_ERROR));
        const std::string main = ArchiveFileName('E', 0);
        EXPECT_EQ(e.DamagedMainFile(), c.present ? main : std::string());
        EXPECT_EQ(e.StatusText().find(main) != std::string::npos, c.present) << e.StatusText();
    }
}
