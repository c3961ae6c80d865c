// The system object assembling the station: settings, simulated capture boards, the
// archive engine on a temporary disk, schedules, the start-up message and the sound routing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "../ipdevices/IPTestSupport.h"
#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/SysGlobal.h"
#include "core/TInterface.h"
#include "core/TSchedule.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "ipdevices/SysNet_BHv3054_1.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDevice_List.h"
#include "platform/boards/TSimBoardCore.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/MainThread.h"

using boards::SimBoards;

namespace {

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A message box that counts itself down through the interface's timer step, as the
// one-second timer would, and records what it showed.
struct TCountdownBox : TMessageBoxView {
    std::string caption = "Information";
    // Both pointers lead to fixture members, so the results can still be read after the box is
    // gone.
    std::vector<std::string>* captions;
    int* result;
    TCountdownBox(std::vector<std::string>* c, int* r) : captions(c), result(r) {}
    std::string Caption() const override { return caption; }
    void SetCaption(const std::string& c) override {
        caption = c;
        captions->push_back(c);
    }
    void Repaint() override {}
    void CloseWithResult(int r) override { *result = r; }
    // Runs the countdown on the calling thread without waiting for real time. CloseWithResult sets
    // the result, which ends the loop; a box that doesn't close within 100 ticks returns the
    // negative start value instead of hanging the test.
    int ShowModal() override {
        for (int i = 0; i < 100 && *result < 0; ++i) gInterface->OnMessageTimer();
        return *result;
    }
};

// A channel whose sound calls are recorded (the board channels answer none).
class TSoundChannel : public TVAC_Abstract {
public:
    TSoundChannel() : TVAC_Abstract(nullptr, 0) {}
    uint32_t GetNullHandle() const override { return 0; }
    bool CheckSDKResult(int32_t code) override { return code == 0; }
    uint8_t DoPreview(uint8_t mode) override { return mode; }
    void GetHardwareID(std::string& id) override { id = "SOUND-TEST"; }
    void SetVideoStandard(uint8_t) override {}
    void InitMotionParams() override {}
    bool ReadStream() override { return true; }
    bool SetSound(int32_t kind) override {
        sound = kind;
        return true;
    }
    // Stays -1 until the first SetSound call.
    int sound = -1;
};

// An IP channel the station can register: its hardware identifier from its device.
class TNetTestChannel : public TTestIPChannel {
public:
    explicit TNetTestChannel(void* owner) : TTestIPChannel(owner, BhFamily()) {}
    // The channel number keeps the identifiers of one device's channels apart, for example
    // NET-TEST.0 and NET-TEST.2.
    void GetHardwareID(std::string& id) override { id = "NET-TEST." + std::to_string(fChannelNo); }
    uint32_t GetBoardType() override { return 0; }
    void SetVideoStandard(uint8_t) override {}
};

// Builds a station on a temporary folder, with drive D mapped to its Archive folder. A test calls
// MakeDataFiles if it wants the engine to run, then OpenGlobals, then Start, because TSystem reads
// the settings and archive files while it is constructed. Message boxes and hardware errors are
// collected in vectors instead of being shown.
class SystemStartup : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        SimBoards().Reset();
        SetHardwareErrorDialog([this](const std::string&, const std::string& text) { errors.push_back(text); });
        archive = folder.File("Archive");
        std::filesystem::create_directories(archive);
        os::ResetDriveTable();
        os::SetDriveFolder('D', archive);
        SetMessageBoxFactory([this](const TMessageBoxSpec& s) {
            shown.push_back(s.text);
            return std::make_unique<TCountdownBox>(&captions, &boxResult);
        });
    }
    void TearDown() override {
        // The system goes first because it works on the boards, user, interface and registry
        // released below. Tests that already reset it are not affected.
        sys.reset();
        SimBoards().Reset();
        // Handles what is still queued while the globals it might use exist.
        rtl::ProcessMessages();
        userGuard.Free();
        langGuard.Free();
        FreeMemRegistry();
        // This factory and the error dialog capture the fixture's this pointer, so they must not
        // outlive it.
        SetMessageBoxFactory(nullptr);
        SetHardwareErrorDialog(nullptr);
        os::ResetDriveTable();
        SysHardwareFinalization();
    }

    // The default settings plus a continuous and a motion recording schedule; the first
    // `recording` board channels use the continuous one, the others none. Channel 1 has a
    // stored caption and brightness.
    std::string Settings(int recording) const {
        // The temporary folder supplies a default setup.ini. It has to be read before OpenGlobals
        // overwrites the same file.
        std::string ini = folder.ReadFile("Ini/setup.ini");
        // Each slot takes four characters, so a day is 4 * ScheduleSlots long.
        const std::string day = Repeat("1000", ScheduleSlots);  // every slot continuous
        for (int s = 0; s < 2; ++s) {
            ini += "\r\n[Schedule00" + std::to_string(s) + "]\r\nName=S" + std::to_string(s) +
                   "\r\nID=" + std::to_string(1000 + s) + "\r\nKind=0\r\n";
            for (int d = 0; d < ScheduleDays; ++d) ini += "TimeAxis" + std::to_string(d) + "=" + day + "\r\n";
        }
        // Sections are tied to board channels by HID, and SchID names a schedule by its ID, not
        // its position. With recording = 3, channels 0 to 2 get 1000 and channel 3 gets -1,
        // meaning no schedule.
        for (int c = 0; c < 4; ++c) {
            ini += "\r\n[Channel 000" + std::to_string(c) + "]\r\nHID=DSP-PLE:HE0001." + std::to_string(c) +
                   "\r\nSchID=" + (c < recording ? "1000" : "-1") + "\r\n";
            if (c == 1) ini += "Caption=Gate\r\nBrightness=77\r\n";
        }
        return ini;
    }
    // Creates the main file as number 0 and data files 1 to n. A failed ASSERT here leaves only
    // this helper, not the calling test. The local switch is gone on return, before the station
    // opens the files with its own.
    void MakeDataFiles(int n) {
        TFileStreamSwitch sw("D", "0", "D");
        ASSERT_EQ(archive::MAIN_FILE_SIZE, sw.CreateArchiveFile('D', 0));
        for (int i = 1; i <= n; ++i)
            ASSERT_EQ(archive::DATA_FILE_SIZE, sw.CreateArchiveFile('D', static_cast<uint32_t>(i)));
    }
    // The ini must be on disk before the registry opens it. Settings that need the registry's own
    // encoding can be added between this call and Start.
    void OpenGlobals(const std::string& ini) {
        folder.WriteFile("Ini/setup.ini", ini);
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        langGuard.Install("ENG");
        userGuard.Install();
    }
    void Start(std::vector<std::string> commandLine) {
        TSystemCreateArgs args;
        args.CommandLine = std::move(commandLine);
        // The request to end is only counted, so a test can go on to inspect the system.
        args.Terminate = [this] { ++terminateCalls; };
        args.CameraArea = &cameraArea;
        sys = std::make_unique<TSystem>(args);
    }
    // Settings numbers of the data files that hold recorded groups.
    std::set<int32_t> RecordedChannels(int files) const {
        // Files that can't be opened, have no readable head or hold no groups are skipped. Being a
        // set, the result names a channel once even if it filled several files. Call it after
        // sys.reset(), when the engine has closed its files.
        std::set<int32_t> out;
        for (int i = 1; i <= files; ++i) {
            auto f = TDataFileStream::Open('D', static_cast<uint32_t>(i), TDataFileMode::Read, false);
            if (f && f->ReadHead() && f->Head().GroupCount > 0) out.insert(f->Head().ChannelID);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the folder outlives everything that uses its
    // files, and cameraArea outlives the system that holds its address.
    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    TUserGuard userGuard;
    std::string archive;
    TImagePaintBox cameraArea{640, 480};
    std::unique_ptr<TSystem> sys;
    int terminateCalls = 0;
    std::vector<std::string> errors, shown, captions;
    // Negative means not answered yet; the box's loop relies on it.
    int boxResult = -1;
};

TEST_F(SystemStartup, TooFewDataFilesLeaveTheEngineIdleAndAskForTwicePerChannel) {
    // Three recording channels at two files each need six, so this is one short.
    MakeDataFiles(5);
    OpenGlobals(Settings(3));
    Start({"-dsp=ple"});  // the switch is compared upper-cased
    ASSERT_TRUE(sys->Loaded());
    ASSERT_EQ(4, sys->Channels()->GetCount());
    EXPECT_EQ(0, terminateCalls);
    EXPECT_FALSE(sys->EngineStarted());
    EXPECT_EQ(SW_INITIALIZED, sys->StreamSwitch()->Status());
    EXPECT_EQ(6, sys->NeededDataFiles());
    ASSERT_EQ(1u, shown.size());
    EXPECT_NE(std::string::npos, shown[0].find("at least 6 data files"));
    // The box counted 20 seconds down and closed itself with OK.
    EXPECT_EQ(mrOk, boxResult);
    ASSERT_EQ(20u, captions.size());
    EXPECT_EQ(0u, captions.front().rfind("[20 sec]", 0));
    EXPECT_EQ(0u, captions.back().rfind("[1 sec]", 0));
    // Registration and schedules are in force all the same.
    for (int i = 0; i < 4; ++i) {
        TVAC_Abstract* ch = sys->Channels()->GetChannel(i);
        EXPECT_EQ(i, ch->fIndex);
        EXPECT_EQ(i, ch->fIniIndex);
        EXPECT_EQ(i, sys->StreamSwitch()->InBuffers().IndexOf(ch->fFrameBuffer.get()));
        // Channel 3 has SchID=-1 and therefore no schedule.
        EXPECT_EQ(i < 3, ch->fSchedule != nullptr);
    }
}

TEST_F(SystemStartup, EnoughDataFilesStartRecordingTheScheduledChannels) {
    // Exactly the limit: 3 channels * 2 files.
    MakeDataFiles(6);
    OpenGlobals(Settings(3));
    Start({"-DSP=PLE", "-DSP=PLE"});  // a family named twice comes up once
    ASSERT_TRUE(sys->Loaded());
    ASSERT_EQ(4, sys->Channels()->GetCount());
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(sys->EngineStarted());
    EXPECT_EQ(SW_RUNNING, sys->StreamSwitch()->Status());
    // The registration started the encoders.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SimBoards().Channel(boards::sfHighEasy, i).Capturing) << i;

    // Two seconds of pictures, then a few engine passes over them.
    for (int round = 0; round < 5; ++round) {
        SimBoards().StepPictures(boards::sfHighEasy, 10);
        // A pass may already be under way when the count is taken and may have missed the new
        // pictures. Waiting for two more ensures that one whole pass ran after them. The loop
        // gives up after 2000 tries, so a stalled engine shows up in the later checks, not as a
        // hang.
        const uint64_t passes = sys->StreamSwitch()->PassCount();
        for (int w = 0; w < 2000 && sys->StreamSwitch()->PassCount() < passes + 2; ++w) {
            sys->StreamSwitch()->SetPaused(false);  // wakes the engine's wait
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    sys.reset();  // stops the engine, which closes the channels' data files
    // Channel 3 was capturing too but has no schedule, so it left no groups.
    EXPECT_EQ((std::set<int32_t>{0, 1, 2}), RecordedChannels(6));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A third-family recorder's channels on a record schedule: their groups land in the archive
// like a board channel's, each in a data file of its own settings number.
TEST_F(SystemStartup, IPChannelsOnARecordScheduleLandInTheArchive) {
    // SetUp doesn't reset the simulated network, so tests that use it do so at both ends.
    netlib::SimNet().Reset();
    netlib::TSimNetDeviceConfig c;
    c.Family = netlib::TSimNetFamily::Brimholt;
    c.Address = "127.0.0.2";
    c.Port = 34567;
    c.Channels = 2;
    c.Serial = "BH0001";
    c.Accounts = {{"admin", "pw"}};
    c.Main = {352, 288, {}};
    c.Sub = {176, 144, {}};
    netlib::SimNet().Configure(c);
    // Only one channel records here, so four files are enough.
    MakeDataFiles(4);
    std::string ini = Settings(0);
    // The channel settings are bit masks: 3 sets bits 0 and 1, the recorder's two channels.
    ini +=
        "\r\n[IPDevices\\IPDev 000]\r\nName=Hall\r\nType=3\r\nIPAddr=127.0.0.2\r\nIPPort=34567\r\n"
        "Stream=0\r\nChannel1x32=3\r\nChAutoLink1x32=3\r\n";
    // The recorder's channels by their hardware identifiers: the first records, the second not.
    const char* const hids[] = {"PLWDh2#BH0001.0", "PLWDh2#BH0001.1"};
    for (int k = 0; k < 2; ++k)
        ini += "\r\n[Channel 000" + std::to_string(4 + k) + "]\r\nHID=" + hids[k] +
               "\r\nSchID=" + (k == 0 ? "1000" : "-1") + "\r\n";
    OpenGlobals(ini);
    {
        // User and password are kept scrambled, so they go in through the registry instead of the
        // ini text, and before Start, which logs in to the device.
        TTerMemRegistry& reg = *gMemRegistry;
        const std::string sec = TTerMemRegistry::BuildPath("\\IPDevices", "IPDev 000");
        reg.WriteScrambledString(sec, "User", "admin");
        reg.WriteScrambledString(sec, "Password", "pw");
    }
    Start({"-DSP=PLE", "-net"});
    ASSERT_TRUE(sys->Loaded());
    ASSERT_EQ(6, sys->Channels()->GetCount());
    for (int k = 0; k < 2; ++k) {
        TVAC_Abstract* ch = sys->Channels()->GetChannel(4 + k);
        std::string hid;
        ch->GetHardwareID(hid);
        ASSERT_EQ(hids[k], hid);
        EXPECT_EQ(4 + k, ch->fIniIndex);
        EXPECT_TRUE(ch->IsOpen());
    }
    ASSERT_TRUE(sys->EngineStarted());
    for (int round = 0; round < 6; ++round) {
        netlib::SimNet().Step(netlib::TSimNetFamily::Brimholt, 25);
        const uint64_t passes = sys->StreamSwitch()->PassCount();
        for (int w = 0; w < 2000 && sys->StreamSwitch()->PassCount() < passes + 2; ++w) {
            sys->StreamSwitch()->SetPaused(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    sys.reset();
    // The board channels have no schedule and channel 5 has SchID=-1, which leaves settings number
    // 4.
    EXPECT_EQ((std::set<int32_t>{4}), RecordedChannels(4));
    EXPECT_TRUE(errors.empty()) << errors.front();
    netlib::SimNet().Reset();
}

TEST_F(SystemStartup, WithoutSwitchesEverythingIsBuiltAndTheLoopIsToldToEnd) {
    OpenGlobals(Settings(3));
    Start({});
    ASSERT_TRUE(sys->Loaded());
    EXPECT_EQ(1, terminateCalls);
    EXPECT_EQ(0, sys->Channels()->GetCount());
    EXPECT_NE(nullptr, sys->IPDevices());
    EXPECT_NE(nullptr, sys->Schedule());
    EXPECT_NE(nullptr, sys->StreamSwitch());
    EXPECT_NE(nullptr, sys->ScreenDevision());
    EXPECT_NE(nullptr, sys->SkinFace());
    EXPECT_NE(nullptr, sys->RecordsView());
    EXPECT_NE(nullptr, sys->Presentation());
    EXPECT_NE(nullptr, sys->IPDevCheck());
    EXPECT_FALSE(sys->EngineStarted());
    EXPECT_TRUE(shown.empty());  // no recording channel: no message
}

TEST_F(SystemStartup, NetSwitchInUpperCaseConnectsTheDevices) {
    OpenGlobals(Settings(0));
    Start({"-NET"});
    ASSERT_TRUE(sys->Loaded());
    EXPECT_TRUE(sys->IPDevices()->NetMode());
    EXPECT_EQ(5, sys->IPDevices()->CheckInterval());
    // The network switch alone is enough to keep the program running.
    EXPECT_EQ(0, terminateCalls);
}

TEST_F(SystemStartup, NetSwitchMovesTheDevicesChannelsIntoTheChannelList) {
    netlib::SimNet().Reset();
    netlib::TSimNetDeviceConfig c;
    c.Family = netlib::TSimNetFamily::Brimholt;
    c.Address = "127.0.0.2";
    c.Port = 34567;
    netlib::SimNet().Configure(c);
    // The replacement class applies to the whole process, so it is taken back at the end of the
    // test.
    SetIPChannelClass(TIPDeviceFamily::Brimholt, [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
        return TVAC_Abstract::Create<TNetTestChannel>(&d);
    });
    std::string ini = Settings(0);
    // Channel1x32=7 marks channels 0 to 2, but ChAutoLink1x32=5 has only bits 0 and 2 set, so
    // channel 1 is not linked and two channels join the list.
    ini +=
        "\r\n[IPDevices\\IPDev 000]\r\nName=Hall\r\nType=3\r\nIPAddr=127.0.0.2\r\nIPPort=34567\r\n"
        "Channel1x32=7\r\nChAutoLink1x32=5\r\n";
    OpenGlobals(ini);
    Start({"-DSP=PLE", "-net"});
    ASSERT_TRUE(sys->Loaded());
    ASSERT_EQ(1, sys->IPDevices()->DeviceCount());
    // After the four board channels: the device's channels 0 and 2, registered with the engine.
    ASSERT_EQ(6, sys->Channels()->GetCount());
    for (int i = 4; i < 6; ++i) {
        auto* ch = dynamic_cast<TVACIP_Abstract*>(sys->Channels()->GetChannel(i));
        ASSERT_NE(nullptr, ch);
        EXPECT_EQ(i == 4 ? 0 : 2, ch->fChannelNo);
        EXPECT_EQ(i, ch->fIndex);
        EXPECT_EQ(i, sys->StreamSwitch()->InBuffers().IndexOf(ch->fFrameBuffer.get()));
        EXPECT_FALSE(sys->Channels()->OwnsChannel(ch));  // the device frees it
    }
    // Leaving a device's channel renumbers the rest; shutting down frees each channel once.
    TIPD_Abstract* d = sys->IPDevices()->Device(0);
    // Ownership passes from the device to gone, which keeps the channel alive while ChannelRemove
    // takes it out of the list and the engine. Freeing it before that would leave both with a
    // dangling pointer.
    std::unique_ptr<TVACIP_Abstract> gone = d->RemoveComponent(d->Component(0));
    ASSERT_TRUE(sys->ChannelRemove(gone.get()));
    EXPECT_EQ(4, sys->Channels()->GetChannel(4)->fIndex);
    gone.reset();
    sys.reset();
    SetIPChannelClass(TIPDeviceFamily::Brimholt, nullptr);
    netlib::SimNet().Reset();
}

TEST_F(SystemStartup, StoredCaptionAndBrightnessAreInForce) {
    OpenGlobals(Settings(0));
    Start({"-DSP=PLE"});
    ASSERT_EQ(4, sys->Channels()->GetCount());
    std::string caption;
    sys->Channels()->GetChannel(1)->GetCaption(caption);
    EXPECT_EQ("Gate", caption);
    EXPECT_EQ(77, sys->Channels()->GetChannel(1)->fVideoParams[vpBrightness].Value);
    // The stored value has to reach the board as well as the channel's own record. Channel 0 has
    // none stored and shows 127.
    EXPECT_EQ(77, SimBoards().Channel(boards::sfHighEasy, 1).Brightness);
    EXPECT_EQ(127, SimBoards().Channel(boards::sfHighEasy, 0).Brightness);
}

TEST_F(SystemStartup, FailedSettingsNameWhatIsMissingAndBuildNothing) {
    OpenGlobals("[System]\r\n\r\n[Display]\r\nViewRect=0000000000000000\r\n");
    Start({"-DSP=PLE"});
    EXPECT_FALSE(sys->Loaded());
    // ViewRect is too short and SearchRect is absent. Both are named, so loading checks the whole
    // section before it fails.
    EXPECT_EQ((std::vector<std::string>{"[\\Display] ViewRect", "[\\Display] SearchRect"}), sys->MissingSettings());
    EXPECT_EQ(nullptr, sys->Channels());
    EXPECT_EQ(nullptr, sys->StreamSwitch());
    EXPECT_EQ(0, SimBoards().Channel(boards::sfHighEasy, 0).Exists ? 1 : 0);
}

TEST_F(SystemStartup, SoundSwitchedOffAndOnComesBackAndRemovalRenumbers) {
    OpenGlobals(Settings(0));
    ASSERT_TRUE(gUser->LoginUser("Administrator", ""));
    Start({"-DSP=PLE"});
    auto made = TVAC_Abstract::Create<TSoundChannel>();
    auto madeNext = TVAC_Abstract::Create<TSoundChannel>();
    // Raw pointers are kept because the unique_ptrs are empty once ChannelAdd has taken them.
    TSoundChannel* ch = made.get();
    TSoundChannel* next = madeNext.get();
    ASSERT_EQ(4, sys->ChannelAdd(std::move(made)));  // the list owns them now
    ASSERT_EQ(5, sys->ChannelAdd(std::move(madeNext)));
    EXPECT_TRUE(sys->Channels()->OwnsChannel(ch));
    EXPECT_EQ(4, sys->ChannelAdd(ch));  // a second call only answers the place
    // Four board channels and two sound channels; the repeated add made no second entry.
    EXPECT_EQ(6, sys->StreamSwitch()->InBuffers().Count());

    sys->SetAudioChannel(ch, VIEW_LIVE);
    // The channel is muted but its routing is remembered, which is why SetSoundOn(true) can
    // restore VIEW_LIVE without another SetAudioChannel call.
    EXPECT_EQ(VIEW_NONE, ch->sound);  // sound is off
    sys->SetSoundOn(true);
    EXPECT_EQ(VIEW_LIVE, ch->sound);
    sys->SetSoundOn(false);
    EXPECT_EQ(VIEW_NONE, ch->sound);
    sys->SetSoundOn(true);
    EXPECT_EQ(VIEW_LIVE, ch->sound);
    EXPECT_EQ(ch, sys->AudioChannel());

    // Taking out the routed channel clears the routing and moves the later one up.
    ASSERT_TRUE(sys->ChannelRemove(ch));
    EXPECT_EQ(nullptr, sys->AudioChannel());
    EXPECT_EQ(5, sys->Channels()->GetCount());
    // It was at place 5. The removed channel belonged to the list, so ch must not be used from
    // here on.
    EXPECT_EQ(4, next->fIndex);
    EXPECT_EQ(5, sys->StreamSwitch()->InBuffers().Count());
    EXPECT_FALSE(sys->StreamSwitch()->IsPaused());
    EXPECT_FALSE(sys->ChannelRemove(nullptr));
}

TEST_F(SystemStartup, ChannelPassedByPointerStaysWithItsOwner) {
    OpenGlobals(Settings(0));
    Start({"-DSP=PLE"});
    auto kept = TVAC_Abstract::Create<TSoundChannel>();
    ASSERT_EQ(4, sys->ChannelAdd(kept.get()));
    EXPECT_FALSE(sys->Channels()->OwnsChannel(kept.get()));
    EXPECT_EQ(5, sys->StreamSwitch()->InBuffers().Count());
    // This has to happen before the test ends: kept is a local and dies before TearDown resets the
    // system, which would otherwise still list a freed channel.
    ASSERT_TRUE(sys->ChannelRemove(kept.get()));
    EXPECT_EQ(4, sys->Channels()->GetCount());
    EXPECT_EQ(-1, sys->IndexOfChannel(kept.get()));  // gone from the list, still alive here
}

}  // namespace
