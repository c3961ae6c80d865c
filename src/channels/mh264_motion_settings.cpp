// Applies a channel's stored detector settings to a detector.
#include <algorithm>

#include "channels/mh264_motion.h"
#include "channels/mh264_motion_settings.h"

// Pushes the stored object size, mode and filter limits into the detector, then turns the mask
// texts into cell masks. The user mask becomes zone 0 and the usable zone texts become zones 1
// upward. The frame size is set before the masks, from the user mask or else from the first usable
// zone.
void ApplyParamMDSoft(TMotionDetector& d, const TVAC_ParamMDSoft& p) {
    d.SetObjectSize(p.ObjSize);
    d.SetMode(p.Mode);
    d.SetFilter(MD_FILTER_FAST, p.MaxF, p.LimF);
    d.SetFilter(MD_FILTER_SLOW, p.MaxS, p.LimS);
    d.FillUserMask(255);
    std::vector<uint8_t> cells(TMotionDetector::kCellStorage);
    uint16_t value = 0;
    QSize size;
    std::vector<std::string> zones;
    for (size_t start = 0; static_cast<int>(zones.size()) < std::max(0, p.ZoneCount);) {
        size_t hash = p.Zones.find('#', start);
        zones.push_back(p.Zones.substr(start, hash == std::string::npos ? std::string::npos : hash - start));
        if (hash == std::string::npos) break;
        start = hash + 1;
    }
    if (TMotionDetector::TextToMask(p.UserMask, cells.data(), value, size) > 0) {
        // One cell stands for 8 x 8 pixels, so a 44 x 36 grid gives a 352 x 288 frame.
        d.SetFrameSize(8 * size.width(), 8 * size.height());
        d.SetZoneMask(0, cells.data());
    } else {
        // Without a user mask the grid is sized from the first zone, so the zones are kept.
        for (const auto& z : zones)
            if (TMotionDetector::TextToMask(z, cells.data(), value, size) > 0) {
                d.SetFrameSize(8 * size.width(), 8 * size.height());
                break;
            }
    }
    d.SetZoneCount(0);
    for (const auto& z : zones) {
        if (TMotionDetector::TextToMask(z, cells.data(), value, size) > 0) {
            // Texts without set cells get no number, so the zones stay consecutive.
            int n = d.ZoneCount() + 1;
            d.SetZoneCount(n);
            d.SetZoneMask(n, cells.data());
            d.SetZoneFilter(n, value);
        }
    }
}
