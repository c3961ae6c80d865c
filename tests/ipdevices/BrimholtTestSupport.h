// Test support for the third family's channel: a simulated recorder, a logged-in device of
// the table with one channel open, a manual clock, a record schedule and hand-made frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "IPTestSupport.h"
#include "core/TSchedule.h"
#include "core/TSystemTimer.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/player/h264play.h"

// A fake system that also keeps the preset requests queued.
class TBhTestSystem : public TTestIPSystem {
public:
    void QueuePresetRequest(const std::string& r) override { presets.push_back(r); }
    std::vector<std::string> presets;
};

class TBhFixture : public ::testing::Test {
protected:
    static constexpr const char* kAddr = "127.0.0.2";
    static constexpr int kPort = 34567;

    void SetUp() override {
        SysHardwareInitialization();
        netlib::SimNet().Reset();
        player::Reset();
        player::SetStepMode(true);
        fClock = std::make_shared<TManualClock>(rtl::EncodeDateTime(2026, 5, 4, 12, 0, 0, 0), 100000);
        SetClockSource(fClock);
        SetIPSystem(&fSystem);
        fTable = std::make_unique<TIPDevice_List>();
        fSystem.table = fTable.get();
        fSchedule.ID = 1;
        for (auto& day : fSchedule.TimeAxis) day.fill(2);
    }
    void TearDown() override {
        fTable.reset();
        SetIPSystem(nullptr);
        netlib::SimNet().Reset();
        player::Reset();
        SetClockSource(nullptr);
        SysHardwareFinalization();
    }
    netlib::TSimNetDeviceConfig Farm(int channels = 4) {
        netlib::TSimNetDeviceConfig c;
        c.Family = netlib::TSimNetFamily::Brimholt;
        c.Address = kAddr;
        c.Port = kPort;
        c.Channels = channels;
        c.Audio = 0;
        c.Serial = "BH0001";
        c.Accounts = {{"admin", "pw"}};
        c.Main = {352, 288, {}};
        c.Sub = {176, 144, {}};
        netlib::SimNet().Configure(c);
        return c;
    }
    // A logged-in device of the table with the record's Stream.
    // Configure false: the farm's device as a test set it up.
    TIPD_Brimholt* Device(uint8_t stream = IPSTREAM_MAIN, int channels = 4, bool configure = true) {
        if (configure) Farm(channels);
        auto d = std::make_unique<TIPD_Brimholt>(fTable.get(), BrimholtChannels());
        SetOfficeRecord(*d, kAddr, kPort);
        d->fRecord.Stream = stream;
        d->fRecord.Channel1x32 = 0xF;
        d->Login(true);
        EXPECT_TRUE(d->IsLoggedIn());
        return static_cast<TIPD_Brimholt*>(fTable->AddDevice(std::move(d)));
    }
    // Channel ChannelNo of the device, in the channel list at place 0, recording by schedule.
    TVACIP_Brimholt* Channel(TIPD_Brimholt* d, int32_t channelNo = 1, bool open = true) {
        auto* ch = static_cast<TVACIP_Brimholt*>(d->AddChannel(channelNo));
        ch->fIndex = 0;
        ch->SetScheduleInForce(0, &fSchedule);
        if (open) {
            EXPECT_TRUE(ch->Open(channelNo));
        }
        return ch;
    }
    // Shows the channel's live view at a width (the second stream at or below 352).
    void Show(TVACIP_Brimholt* ch, int width) {
        ch->SetPreviewRect(TRect{0, 0, width, width * 3 / 4});
        ch->SetPreviewRate(25);
        ch->SetPreview(PREVIEW_ON);
        // The main window shows the panels of the cells.
        ch->OwnPanel()->SetVisible(true);
    }

    // Hand-made frames: a key frame with both parameter sets (or without the picture set),
    // a later picture, a sound packet.
    static std::vector<uint8_t> KeyFrame(bool pps = true) {
        std::vector<uint8_t> f = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e};
        if (pps) f.insert(f.end(), {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80});
        f.insert(f.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00});
        return f;
    }
    static std::vector<uint8_t> Picture() { return {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x04}; }
    // Delivers Data as packet Type of Handle at the device time.
    void Deliver(TVACIP_Brimholt* ch, uint32_t handle, int32_t type, const std::vector<uint8_t>& data,
                 rtl::TDateTime deviceTime) {
        int y, mo, d, h, mi, s, ms;
        rtl::DecodeDateTime(deviceTime, y, mo, d, h, mi, s, ms);
        PACKET_INFO_EX f{type, data.data(), static_cast<uint32_t>(data.size()), y, mo, d, h, mi, s, 0};
        TVACIP_Brimholt::BhRealDataCallback(static_cast<int32_t>(handle), &f, reinterpret_cast<intptr_t>(ch));
    }
    // The kinds and times of the ring's records, oldest first.
    struct TRecord {
        TFrameKind Kind;
        rtl::TDateTime Time;
    };
    static std::vector<TRecord> RingRecords(TVAC_Abstract* ch) {
        std::vector<TRecord> out;
        TFrameBuffer* ring = ch->fFrameBuffer.get();
        static int reader;
        ring->SetClient(&reader, 0xFFFF);
        TFrameRecordHead h;
        const uint8_t* p = nullptr;
        while (ring->ReadNextFrame(&reader, 0, h, p) && h.Size > 0) out.push_back({h.Kind, h.Time});
        ring->SetClient(&reader, 0);
        return out;
    }
    static int Count(const std::vector<std::string>& calls, const std::string& prefix) {
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    TBhTestSystem fSystem;
    std::unique_ptr<TIPDevice_List> fTable;
    std::shared_ptr<TManualClock> fClock;
    TScheduleRecord fSchedule;
};
