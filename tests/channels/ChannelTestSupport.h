// Test support for the channel model: a small concrete channel and a settings store in a
// temporary program folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/SettingsStoreGuard.h"
#include "common/TestHelpers.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "core/TTerMemRegistry.h"

// A channel whose driver is a few fields: "opening" sets fHandle, the hardware identifier
// is a member, DoPreview and DoMotionDetection record their calls.
class TTestChannel : public TVAC_Abstract {
public:
    explicit TTestChannel(std::string hid = "HID-A", uint32_t nullHandle = 0)
        : TVAC_Abstract(nullptr, 0), fHid(std::move(hid)), fNull(nullHandle) {}
    ~TTestChannel() override { Close(); }

    uint32_t GetNullHandle() const override { return fNull; }
    bool CheckSDKResult(int32_t code) override { return code == 0; }
    uint8_t DoPreview(uint8_t mode) override {
        previewCalls.push_back(mode);
        return mode;
    }
    bool DoMotionDetection(bool on) override {
        fMotion->SetEnabled(on);
        return fMotion->Enabled();
    }
    void InitMotionParams() override {
        ++initMotionCalls;
        fMotion->fColumns = 22;
        fMotion->fRows = 18;
    }
    void GetHardwareID(std::string& id) override { id = fHid; }
    void SetVideoStandard(uint8_t s) override { fVideoStandard = s; }
    bool ReadStream() override { return true; }

    // Simulated driver open / close.
    void FakeOpen() { fHandle = 7; }

    std::vector<uint8_t> previewCalls;
    int initMotionCalls = 0;
    std::string fHid;

private:
    uint32_t fNull;
};

// A temporary program folder with its own settings store as gMemRegistry, and the event lock.
class TChannelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        fFolder.WriteFile("Ini/setup.ini", "");
        fStore.emplace(fFolder.File("Ini/setup.ini"));
    }
    void TearDown() override {
        fStore.reset();
        SysHardwareFinalization();
    }
    std::string FileText() const { return fFolder.ReadFile("Ini/setup.ini"); }
    // Reloads the store from its file (what the next start sees).
    void Reload() {
        fStore->Open(fFolder.File("Ini/setup.ini"));
    }

    TTempProgramFolder fFolder;
    std::optional<TSettingsStoreGuard> fStore;
};
