// Reads the scenario file that configures the simulated boards.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/boards/TSimBoardCore.h"
#include "platform/boards/TSimBoardInternal.h"
#include "platform/boards/TSimFamilyTraits.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TMemIniFile.h"

namespace boards {

// Falls back to def for text that does not parse and for values beyond the limit in either
// direction, so callers need no error path.
long long ParseNumber(std::string s, long long def) {
    // The scenario's numbers (versions, types, serials, capability bytes) fit 40 bits.
    constexpr int64_t kLimit = 0xFFFFFFFFFFll;
    int64_t v = 0;
    if (!rtl::TryStrToInt(s, v) || v > kLimit || v < -kLimit) return def;
    return v;
}

std::vector<long long> ParseList(const std::string& s) {
    std::vector<long long> out;
    // A bad item becomes 0 instead of being skipped, which keeps the later items at their own
    // positions.
    for (const std::string& item : rtl::SplitString(s, ',')) out.push_back(ParseNumber(item, 0));
    return out;
}

// Reads everything into local configs first and takes fLock only to publish them, so other threads
// see the old set or the new one, never a mixture. An unreadable file returns false before
// anything is changed.
bool TSimBoardCore::LoadScenario(const std::string& fileName) {
    rtl::TMemIniFile ini;
    if (!ini.LoadFromFile(fileName)) return false;
    TSimFamilyConfig cfgs[kSimFamilyCount];
    for (int i = 0; i < kSimFamilyCount; ++i) {
        const std::string sec = SimFamilyTraits(static_cast<TSimFamily>(i)).Section;
        TSimFamilyConfig c = DefaultConfig(static_cast<TSimFamily>(i));
        if (!ini.SectionExists(sec)) {
            // A family without a section counts as not installed, while a section without an
            // Installed key counts as installed.
            c.Installed = false;
            c.Boards.clear();
            cfgs[i] = c;
            continue;
        }
        c.Installed = ParseNumber(ini.ReadString(sec, "Installed", "1"), 1) != 0;
        c.Version = static_cast<uint32_t>(ParseNumber(ini.ReadString(sec, "Version", ""), c.Version));
        std::string vi;
        if (ini.TryReadString(sec, "VersionInfo", vi)) {
            auto words = ParseList(vi);
            // Clearing first means a short list replaces the whole default: "5,6" gives 5, 6 and
            // then zeros. Surplus words are ignored.
            c.VersionInfo.fill(0);
            for (size_t w = 0; w < words.size() && w < c.VersionInfo.size(); ++w)
                c.VersionInfo[w] = static_cast<uint32_t>(words[w]);
        }
        long long boards = ParseNumber(ini.ReadString(sec, "Boards", "1"), 1);
        boards = std::clamp<long long>(boards, 0, 16);
        // The family's first default board is the template for each board read below, so a board
        // section need only name what differs.
        TSimBoardConfig def = c.Boards.empty() ? TSimBoardConfig{} : c.Boards.front();
        c.Boards.clear();
        for (long long b = 0; b < boards; ++b) {
            const std::string bs = sec + ".Board" + std::to_string(b);
            TSimBoardConfig bc = def;
            bc.Type = static_cast<uint32_t>(ParseNumber(ini.ReadString(bs, "Type", ""), def.Type));
            // Default serials stay distinct: with HE0001 as the template, board 0 keeps HE0001 and
            // board 1 gets HE0001-1.
            bc.Serial = ini.ReadString(bs, "Serial", def.Serial + (b ? "-" + std::to_string(b) : ""));
            bc.Channels = static_cast<int>(
                std::clamp<long long>(ParseNumber(ini.ReadString(bs, "Channels", ""), def.Channels), 0, 64));
            std::string cap;
            if (ini.TryReadString(bs, "Capability", cap)) {
                auto bytes = ParseList(cap);
                bc.Capability.fill(0);
                for (size_t k = 0; k < bytes.size() && k < bc.Capability.size(); ++k)
                    bc.Capability[k] = static_cast<uint8_t>(bytes[k]);
            }
            c.Boards.push_back(bc);
        }
        cfgs[i] = c;
    }
    const bool realTime = ParseNumber(ini.ReadString("General", "RealTime", "1"), 1) != 0;
    std::lock_guard<std::mutex> l(fLock);
    for (int i = 0; i < kSimFamilyCount; ++i) fFamilies[i]->Config = cfgs[i];
    fRealTime = realTime;
    fConfigured = true;
    return true;
}

// Loads the scenario at most once by itself; an earlier successful LoadScenario also sets the flag
// and makes this a no-op.
void TSimBoardCore::EnsureConfigured() {
    {
        std::lock_guard<std::mutex> l(fLock);
        if (fConfigured) return;
        // The flag and the real-time default are set before the load, so a missing file is not
        // tried again and leaves the existing family configs running in real time. The block ends
        // here because LoadScenario locks fLock itself, and that mutex is not recursive.
        fConfigured = true;
        fRealTime = true;
    }
    LoadScenario(os::ProgramPath("Ini\\boards.ini"));
}

}  // namespace boards
