// Support of the archive engine tests: a disk E mapped to a temporary folder with a fixed
// free size, a fixed clock, a fake channel whose ring is fed with 25 fps groups of
// pictures, and a reader that walks a data file back.
#pragma once

#include <atomic>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "archive/TDataMainFileStream.h"
#include "archive/TFileStreamSwitch.h"
#include "archive/TRecordChannel.h"
#include "channels/FrameKinds.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TSystemTimer.h"
#include "core/TerTypeConst.h"
#include "platform/os/DriveTable.h"

// A channel of the recording pass: its own ring, schedule values, events and state bits.
class TFakeRecordChannel : public TRecordChannel {
public:
    explicit TFakeRecordChannel(int32_t number, int32_t ringSize = 4000000, int32_t maxFrame = 100000)
        : fNumber(number) {
        fRing.SetSize(ringSize, maxFrame);
        fAlarm.SetEnabled(true);
        fMotion.SetEnabled(true);
        fSoft.SetEnabled(true);
    }
    int32_t SettingsNumber() override { return fNumber; }
    bool RecordSchedule(TRecordScheduleInfo& info) override {
        info = fInfo;
        return fScheduled;
    }
    uint16_t GetScheduleFlags() override { return fMode; }
    rtl::TDateTime FrameTime() override { return fFrameTime; }
    TEventControl* EventSource(TRecordEvent e) override {
        switch (e) {
            case reAlarm: return &fAlarm;
            case reMotion: return &fMotion;
            case reManual: return &fManual;
            case reMotionSoft: return &fSoft;
            default: return nullptr;
        }
    }
    void SetEventBit(int32_t bits) override {
        if (bits < 0) fState &= ~static_cast<uint32_t>(bits);
        else fState |= static_cast<uint32_t>(bits);
    }
    TFrameBuffer* Ring() override { return &fRing; }

    // Writes seconds x 25 frames: a key frame ($11) each second then 24 pictures ($12), 40 ms
    // apart, with one audio frame ($21) per picture when sound is set. The key frame of the
    // next second is written too, so every written second is a closed group of pictures.
    // Payload: channel number, running frame number, then filler.
    void Feed(int seconds, int frameSize = 2000, bool sound = false) {
        for (int s = 0; s < seconds; ++s) {
            for (int k = 0; k < 25; ++k) {
                if (!(k == 0 && fKeyOpen)) Write(k == 0 ? FK_MAIN_KEY : FK_MAIN_PICTURE, frameSize);
                if (sound) Write(FK_AUDIO, 160);
                fNext = rtl::IncMilliSecond(fNext, 40);
            }
            fKeyOpen = false;
        }
        if (seconds > 0) {
            Write(FK_MAIN_KEY, frameSize);
            fKeyOpen = true;
        }
    }
    // Moves the time of the next group of pictures on (a gap in the stream).
    void Skip(int ms) {
        if (fKeyOpen) return;  // the open key frame keeps its time
        fNext = rtl::IncMilliSecond(fNext, ms);
    }
    void Write(TFrameKind kind, int size) {
        std::vector<uint8_t> b(static_cast<size_t>(size), static_cast<uint8_t>(fSerial));
        std::memcpy(b.data(), &fNumber, 4);
        std::memcpy(b.data() + 4, &fSerial, 4);
        TFrameRecordHead h;
        h.Kind = kind;
        h.Size = size;
        h.Time = fNext;
        fRing.WriteFrame(b.data(), h);
        fFrameTime = fNext;
        ++fSerial;
    }

    int32_t fNumber;
    TFrameBuffer fRing;
    TRecordScheduleInfo fInfo;
    bool fScheduled = true;
    uint16_t fMode = RECMODE_CONTINUOUS;
    std::atomic<rtl::TDateTime> fFrameTime{0};  // written by a feeding thread, read by the engine
    rtl::TDateTime fNext = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
    bool fKeyOpen = false;
    int32_t fSerial = 0;
    uint32_t fState = 0;
    TEventAlarm fAlarm{nullptr};
    TEventMotion fMotion{nullptr};
    TEventManual fManual{nullptr};
    TEventControl fSoft{nullptr};
};

// What a data file holds, walked back group by group.
struct TReadFrame {
    uint16_t Type;
    int32_t Size;
    rtl::TDateTime Time;
    int32_t Channel;
    int32_t Serial;
    bool Whole;  // every payload byte after the first eight is the serial's low byte
};
struct TReadSequence {
    std::vector<TReadFrame> Frames;
};
struct TReadGroup {
    uint16_t RecMode;
    rtl::TDateTime Begin, End;
    std::vector<TReadSequence> Sequences;
};

inline std::vector<TReadGroup> ReadDataFile(TDataFileStream& f) {
    std::vector<TReadGroup> out;
    std::vector<uint8_t> buf(1 << 20);
    int64_t gpos = -1;
    while (f.NextGroup(gpos)) {
        TReadGroup g{f.GroupHead().RecMode, f.GroupHead().DTBegin, f.GroupHead().DTEnd, {}};
        int64_t spos = gpos, srem = -1;
        while (f.NextSequence(spos, srem)) {
            TReadSequence s;
            int64_t fpos = spos, frem = -1, n;
            while ((n = f.ReadFrame(fpos, frem, int64_t(buf.size()), buf.data())) > 0) {
                TReadFrame fr{f.FrameHead().Type, f.FrameHead().Size, f.FrameHead().Time, 0, 0, true};
                if (n >= 8) {
                    std::memcpy(&fr.Channel, buf.data(), 4);
                    std::memcpy(&fr.Serial, buf.data() + 4, 4);
                    for (int64_t k = 8; k < n; ++k)
                        if (buf[static_cast<size_t>(k)] != static_cast<uint8_t>(fr.Serial)) fr.Whole = false;
                }
                s.Frames.push_back(fr);
            }
            g.Sequences.push_back(std::move(s));
        }
        out.push_back(std::move(g));
    }
    return out;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fNow = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
        fClock = std::make_shared<TManualClock>(fNow);
        SetClockSource(fClock);
        os::ResetDriveTable();
        for (char d : std::string("EF")) {
            std::filesystem::create_directories(fFolder.Path() + d);
            os::SetDriveFolder(d, fFolder.Path() + d);
            os::SetDriveSpace(d, 2000ull << 20, 100000ull << 20);
        }
    }
    void TearDown() override {
        os::ResetDriveTable();
        SetClockSource(nullptr);
    }

    // An engine on the given disks whose disks carry `files` data files each (all free),
    // initialized (not started).
    std::unique_ptr<TFileStreamSwitch> MakeEngine(const std::string& disks, int files) {
        auto e = std::make_unique<TFileStreamSwitch>(disks, "", disks.substr(0, 1));
        e->SetSystemDrive('C');
        for (char d : disks) EXPECT_TRUE(e->DiskCommand(d, TDiskCommand::Create, true, -files)) << e->StatusText();
        EXPECT_TRUE(e->SetDisks(disks, disks.substr(0, 1), ""));
        EXPECT_TRUE(e->Activate(false)) << e->StatusText();
        e->SetChannels(&fChannels);
        return e;
    }
    void Attach(TFileStreamSwitch& e, TFakeRecordChannel& ch) {
        fChannels.Add(&ch);
        ASSERT_GE(e.AddRing(&ch.fRing), 0);
    }
    static int Pass(TFileStreamSwitch& e) {
        int released = 0;
        return e.RecordStep(released);
    }
    // The groups of data file n of disk d (opened read-only; the engine must have let it go).
    static std::vector<TReadGroup> Groups(char d, uint32_t n) {
        auto f = TDataFileStream::Open(d, n, TDataFileMode::Read, false);
        EXPECT_NE(f, nullptr);
        return ReadDataFile(*f);
    }
    static archive::TDataFileHead HeadOf(char d, uint32_t n) {
        auto f = TDataFileStream::Open(d, n, TDataFileMode::Read, false);
        return f->Head();
    }
    static archive::TChannelFileLink LinkOf(char d, int channel) {
        auto m = TDataMainFileStream::Open(d, TMainFileMode::Open, false, false);
        return *m->Link(channel);
    }

    TTempProgramFolder fFolder;
    std::shared_ptr<TManualClock> fClock;
    rtl::TDateTime fNow = 0;
    TRecordChannelTable fChannels;
};
