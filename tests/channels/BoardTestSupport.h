// Test support for the capture-board channels: the simulated boards reset in step mode, a
// temporary program folder, the event lock, and the error dialog recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/SysHardware.h"
#include "channels/TDSP_List.h"
#include "channels/TFrameBuffer.h"
#include "common/TestHelpers.h"
#include "core/SysGlobal.h"
#include "platform/boards/TSimBoardCore.h"
#include "platform/rtl/MainThread.h"

class TBoardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        boards::SimBoards().Reset();
        SetHardwareErrorDialog([this](const std::string&, const std::string& text) { fErrors.push_back(text); });
    }
    void TearDown() override {
        boards::SimBoards().Reset();
        rtl::ProcessMessages();
        SetHardwareErrorDialog(nullptr);
        SysHardwareFinalization();
    }
    // Errors shown so far (posted ones included).
    const std::vector<std::string>& Errors() {
        rtl::ProcessMessages();
        return fErrors;
    }
    bool Shown(uint32_t code, const std::string& detail) {
        const std::string text = HardwareErrorText(code, detail);
        for (const auto& e : Errors())
            if (e == text) return true;
        return false;
    }
    bool ShownCode(uint32_t code) {
        const std::string text = HardwareMessageText(code);
        for (const auto& e : Errors())
            if (e.find(text) != std::string::npos) return true;
        return false;
    }
    static bool Logged(boards::TSimFamily f, const std::string& prefix) {
        for (const auto& c : boards::SimBoards().Calls(f))
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Position of the first call starting with prefix in the family's log (-1 when none).
    static int CallIndex(boards::TSimFamily f, const std::string& prefix) {
        const auto calls = boards::SimBoards().Calls(f);
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }

    TTempProgramFolder fFolder;
    std::vector<std::string> fErrors;
};

// A reader of a channel's ring (step mode only: reads without the ring's lock while no
// writer runs).
struct TRingReader {
    explicit TRingReader(TFrameBuffer* r) : ring(r) { ring->SetClient(this, 0xFFFF); }
    ~TRingReader() { ring->SetClient(this, 0); }
    // The kinds of the records written since the last call.
    std::vector<TFrameKind> Next() {
        std::vector<TFrameKind> out;
        TFrameRecordHead h;
        const uint8_t* p = nullptr;
        while (ring->ReadNextFrame(this, 0, h, p)) {
            out.push_back(h.Kind);
            heads.push_back(h);
        }
        return out;
    }
    TFrameBuffer* ring;
    std::vector<TFrameRecordHead> heads;
};
