// The channels the screen benchmarks paint: idle channels of the settings places 0..n-1 (no
// device behind them) and the list the layouts read them from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channels/TVAC_Abstract.h"
#include "engine/TScreenDevision.h"

class TBenchChannel : public TVAC_Abstract {
public:
    explicit TBenchChannel(int n) : TVAC_Abstract(nullptr, 0) { fIniIndex = n; }
    ~TBenchChannel() override { Close(); }
    bool CheckSDKResult(int32_t c) override { return c == 0; }
    uint8_t DoPreview(uint8_t m) override { return m; }
    bool DoMotionDetection(bool) override { return false; }
    void InitMotionParams() override {}
    void GetHardwareID(std::string& id) override { id = std::to_string(fIniIndex); }
    void SetVideoStandard(uint8_t) override {}
    bool ReadStream() override { return true; }
};

class TBenchChannels : public IScreenChannels {
public:
    int ChannelCount() const override { return static_cast<int>(list.size()); }
    TVAC_Abstract* Channel(int p) const override { return list[static_cast<size_t>(p)].get(); }
    std::vector<std::unique_ptr<TBenchChannel>> list;
};
