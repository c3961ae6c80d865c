// The stored text form of a cell mask: a four-digit hexadecimal value, a comma, the grid size
// and runs of set or clear cells.
#include <cstring>

#include "channels/mh264_motion.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {
int HexDigits(const std::string& s, size_t pos, size_t n, bool& ok) {
    uint64_t v = 0;
    ok = pos + n <= s.size() && rtl::TryDigitsToInt(std::string_view(s).substr(pos, n), 16, v);
    return ok ? static_cast<int>(v) : 0;
}
}  // namespace

int TMotionDetector::MaskToText(const uint8_t* cells, int columns, int rows, std::string& text, uint16_t value) {
    text = rtl::Format("%.4X,%.3X%.3X", static_cast<int>(value), columns, rows);
    const int total = columns * rows;
    if (total <= 0 || !cells) return static_cast<int>(text.size());
    bool set = cells[0] != 0;
    int run = 0;
    auto append = [&] { text += rtl::Format("%.3X", run | (set ? 0x800 : 0)); };
    for (int i = 0; i < total; ++i) {
        bool s = cells[i] != 0;
        if (s == set && run < 2047) {
            ++run;
        } else {
            append();
            set = s;
            run = 1;
        }
    }
    append();
    return static_cast<int>(text.size());
}

int TMotionDetector::TextToMask(const std::string& text, uint8_t* cells, uint16_t& value, QSize& size) {
    if (!cells) return 0;
    std::memset(cells, 0, kCellStorage);
    if (text.size() < 10) return 0;
    size_t pos = 0;
    uint16_t v = 0;
    size_t comma = text.find(',');
    if (comma != std::string::npos) {
        bool ok = true;
        unsigned long parsed = 0;
        for (size_t i = 0; i < comma; ++i) {
            bool dok;
            int d = HexDigits(text, i, 1, dok);
            if (!dok) {
                ok = false;
                break;
            }
            parsed = (parsed * 16 + d) & 0xFFFFu;
        }
        v = ok ? static_cast<uint16_t>(parsed) : 0;
        pos = comma + 1;
    }
    bool ok1, ok2;
    int columns = HexDigits(text, pos, 3, ok1);
    int rows = HexDigits(text, pos + 3, 3, ok2);
    // The text comes from the settings file: a grid the detector cannot hold is refused.
    if (!ok1 || !ok2 || columns > kMaxColumns || rows > kMaxRows) return 0;
    value = v;
    size = QSize(columns, rows);
    pos += 6;
    int result = 0;
    int runLeft = 0;
    bool runSet = false;
    const int total = columns * rows;
    for (int i = 0; i < total; ++i) {
        // A run of length 0 reads on; the end of the text leaves the rest clear.
        while (runLeft == 0) {
            if (pos + 3 > text.size()) return result;
            bool ok;
            int item = HexDigits(text, pos, 3, ok);
            pos += 3;
            if (!ok) return result;
            runSet = (item & 0x800) != 0;
            runLeft = item & 0x7FF;
            if (runSet) result += runLeft;
        }
        if (runSet) cells[i] = 1;
        --runLeft;
    }
    return result;
}
