// Test support for the IP channel base: a channel and a device that record what the base
// asks of them, a system adapter with settable values, over the simulated network libraries.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/SysHardware.h"
#include "channels/TDSP_List.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TIPEnvironment.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/rtl/MainThread.h"

// The record the tests' devices log in with: "Office" at the address and port, account
// "admin" with the password "pw".
inline void SetOfficeRecord(TIPD_Abstract& d, const std::string& address, int port) {
    d.fRecord.Name = "Office";
    d.fRecord.IPAddr = address;
    d.fRecord.IPPort = port;
    d.fRecord.User = "admin";
    d.fRecord.Password = "pw";
}

class TTestIPChannel : public TVACIP_Abstract {
public:
    TTestIPChannel(void* owner, const TIPFamilyDriver& family) : TVACIP_Abstract(owner, 0, family) {}
    ~TTestIPChannel() override { Close(); }
    void InitMotionParams() override {}
    uint8_t DoPreview(uint8_t mode) override { return mode; }
    // Records the live-view switches and takes the mode asked.
    void SetPreview(uint8_t mode) override {
        previews.push_back(mode);
        fPreviewMode = mode;
        if (mode >= PREVIEW_ON) fNoDataTicks.store(0);
    }
    bool ReadStream() override { return true; }
    std::vector<uint8_t> previews;
};

class TTestIPDevice : public TIPD_Abstract {
public:
    TTestIPDevice(TIPDevice_List* owner, const TIPFamilyDriver& family)
        : TIPD_Abstract(owner, family, [&family](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
              return TVAC_Abstract::Create<TTestIPChannel>(&d, family);
          }) {}
    void MarkChannelsLost(uint32_t mask) override {
        marks.push_back(mask);
        markedOnMainThread.push_back(rtl::IsMainThread());
        TIPD_Abstract::MarkChannelsLost(mask);
    }
    TTestIPChannel* Channel(int i) const { return static_cast<TTestIPChannel*>(Component(i)); }
    std::vector<uint32_t> marks;
    std::vector<bool> markedOnMainThread;
};

class TTestIPSystem : public IIPSystem {
public:
    uint8_t UseIPMnSmt() const override { return useIPMnSmt; }
    int32_t UseIPMnSmtVal() const override { return useIPMnSmtVal; }
    bool CellEnlarged() const override { return enlarged; }
    int32_t LayoutCellCount() const override { return cells; }
    TIPDevice_List* DeviceTable() const override { return table; }
    void IncompatibleLibrary(const std::string& text) override { incompatible.push_back(text); }
    int32_t ConnectTimeout() const override { return connectTimeout; }
    TDSP_List* ChannelList() const override { return channelList; }
    int32_t connectTimeout = 5000;
    uint8_t useIPMnSmt = IPSTREAM_CHOICE_WIDTH;
    int32_t useIPMnSmtVal = -1;
    bool enlarged = false;
    int32_t cells = 4;
    TIPDevice_List* table = nullptr;
    TDSP_List* channelList = nullptr;
    std::vector<std::string> incompatible;
};

class TIPFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        netlib::SimNet().Reset();
        SetIPSystem(&fSystem);
    }
    void TearDown() override {
        // The farm's threads stop first, then the main thread runs what they queued while the
        // system is gone: a disconnect a library delivered late must not reach the next test,
        // whose devices get the same login handles.
        SetIPSystem(nullptr);
        netlib::SimNet().Reset();
        for (int i = 0; i < 3; ++i) rtl::ProcessMessages();
        fTable.reset();
        SysHardwareFinalization();
    }
    // A device of the family in the table at address and port, "logged in" with Login.
    TTestIPDevice* AddDevice(const TIPFamilyDriver& family, const std::string& address, int port, int32_t login,
                             uint32_t channels = 0x3) {
        if (!fTable) {
            fTable = std::make_unique<TIPDevice_List>();
            fSystem.table = fTable.get();
        }
        auto d = std::make_unique<TTestIPDevice>(fTable.get(), family);
        d->fRecord.Name = "Office";
        d->fRecord.IPAddr = address;
        d->fRecord.IPPort = port;
        d->fRecord.Channel1x32 = channels;
        d->fLoginHandle = login;
        auto* raw = static_cast<TTestIPDevice*>(fTable->AddDevice(std::move(d)));
        return raw;
    }
    // Runs the main thread's posted work until Done or about two seconds passed.
    template <class F>
    void PumpUntil(F done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            rtl::ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    TTestIPSystem fSystem;
    std::unique_ptr<TIPDevice_List> fTable;
};
