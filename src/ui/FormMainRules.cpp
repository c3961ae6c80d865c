/*
 * Works out what the main window may do and where it and its cells go, from plain values and
 * without touching a widget or shared state. TfrmMain passes in rights, rectangles and measured
 * sizes and applies the results itself. Rectangles are changed in a copy, so a caller must use
 * what comes back.
 */
#include "ui/FormMainRules.h"

#include <algorithm>

#include "core/TUser.h"
#include "engine/TSystemParam.h"
#include "platform/rtl/Format.h"

namespace mainwin {

bool WindowCommandAllowed(uint32_t command, uint32_t systemMask, uint8_t viewMode, bool locked) {
    if (locked) return false;
    // Windows uses the low four bits for itself: a drag by the caption comes as 0xF012 and must be
    // judged as SC_MOVE, 0xF010.
    switch (command & 0xFFF0u) {
        case SC_SIZE: return (systemMask & RIGHT_SIZE) && viewMode == VIEWRECT_NORMAL;
        case SC_MOVE: return (systemMask & RIGHT_MOVE) && viewMode == VIEWRECT_NORMAL;
        case SC_MINIMIZE: return (systemMask & RIGHT_MINIMIZE) != 0;
        case SC_MAXIMIZE: return (systemMask & RIGHT_MAXIMIZE) && viewMode != VIEWRECT_FIXED;
        default: return true;
    }
}

// On a desktop from 0 to 1920, 1800 to 2200 sticks out by 280 and becomes 1520 to 1920. 0 to 2500
// would start at -580, so its left edge is set to 0 and the width is cut.
TRect FitIntoDesktop(const TRect& r, const TRect& d) {
    TRect o = r;
    if (o.Right > d.Right) {
        int ex = o.Right - d.Right;
        o.Left -= ex;
        o.Right -= ex;
        if (o.Left < d.Left) o.Left = d.Left;
    }
    if (o.Bottom > d.Bottom) {
        int ex = o.Bottom - d.Bottom;
        o.Top -= ex;
        o.Bottom -= ex;
        if (o.Top < d.Top) o.Top = d.Top;
    }
    return o;
}

namespace {
// Cuts the span to the screen, then restores the wanted size away from the edge that was hit. With
// screen 1920 and size 800, 1500 to 2300 becomes 1119 to 1919, and -100 to 700 becomes 0 to 800.
void ClampAxis(int32_t& lo, int32_t& hi, int size, int screen) {
    if (lo < 0) lo = 0;
    if (hi >= screen) hi = screen - 1;
    if (hi - lo < size) {
        if (lo != 0) lo = hi - size;
        else hi = size;
    }
}
}  // namespace

TRect ClampMoving(const TRect& r, int minW, int minH, int screenW, int screenH) {
    TRect o = r;
    int w = std::max<int>(r.Right - r.Left, minW);
    int h = std::max<int>(r.Bottom - r.Top, minH);
    ClampAxis(o.Left, o.Right, w, screenW);
    ClampAxis(o.Top, o.Bottom, h, screenH);
    return o;
}

TRect MoveSizingEdges(const TRect& r, int edge, TPoint c) {
    TRect o = r;
    bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
    bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
    bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
    bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
    if (left) o.Left = c.X;
    if (right) o.Right = c.X;
    if (top) o.Top = c.Y;
    if (bottom) o.Bottom = c.Y;
    return o;
}

void MinimumWindowSize(int panelW, int panelH, int nonClientW, int nonClientH, int& minW, int& minH) {
    minW = panelW + nonClientW;
    // The picture area is 4:3 of the panel's width: a panel of 1024 x 60 needs 768 + 60 = 828 plus
    // the frame.
    minH = panelH + nonClientH + panelW * 3 / 4;
}

TRect CellPlacement(const TRect& cell, TPoint cam, int monitorWidth) {
    TRect r{cell.Left + cam.X, cell.Top + cam.Y, cell.Right + cam.X, cell.Bottom + cam.Y};
    if (monitorWidth == 1024) {
        r.Left += 1;
        r.Right += 2;
        r.Bottom -= 1;
    } else {
        r.Left += 1;
        r.Top += 1;
        r.Right -= 1;
        r.Bottom -= 1;
    }
    return r;
}

TRect NarrowForFirstBoardFamily(const TRect& r) {
    TRect o = r;
    int w = r.Right - r.Left, h = r.Bottom - r.Top;
    // For 0 to 1280 the excess is 258; half of it goes to the left, which gives 129 to 1151.
    if (w > 1023) {
        o.Left += (w - 1022) / 2;
        o.Right = o.Left + 1022;
    }
    if (h > 767) {
        o.Top += (h - 766) / 2;
        o.Bottom = o.Top + 766;
    }
    return o;
}

TCommandRights ComputeCommandRights(const TUserGroupRecord& g, bool locked) {
    TCommandRights c;
    const bool U = !locked;
    const uint32_t S = g.Rights[0], Setup = g.Rights[1], G = g.CmdGroups;
    // Lock and unlock ignore the lock state, otherwise a locked station could not be unlocked.
    c.UnLock = S & RIGHT_UNLOCK;
    c.Lock = S & RIGHT_LOCK;
    c.Login = U;
    c.Exit = U && (S & RIGHT_EXIT);
    c.CapturePicture = U && (S & RIGHT_CAPTURE);
    c.Connect = U && (S & RIGHT_CONNECT);
    c.Record = U && (S & RIGHT_RECORD);
    c.CheckDevice = U && (Setup & 0x40);
    c.Present = U && (Setup & 0x80);
    c.Setup = U && (G & 0x2);
    c.ChParam = U && (G & 0x4);
    c.Disk = U && (G & 0x20);
    c.ArchiveRemote = U && (G & (0x40 | 0x80));
    c.FileExport = c.ArchiveRemote && ((g.Rights[6] & 0x10) || (g.Rights[7] & 0x10));
    c.Devision = U && (G & 0x10);
    // Eleven bits, one for each division button.
    c.DivisionMask = U ? (g.Rights[3] & 0x7FF) : 0;
    c.SoundControl = (U ? g.Rights[8] : 0) & 0x1;
    c.DataBaseMask = g.Rights[5];
    return c;
}

int ChooseLoginLayout(const TUserGroupRecord& g,
                      const std::function<bool(int layout, std::string& name)>& displayName) {
    // Going down lets the highest matching slot win; the fallback below goes up instead.
    for (int s = TUserGroupRecord::kLayoutSlots - 1; s >= 0; --s) {
        int l = g.Layouts[static_cast<size_t>(s)];
        if (l < 0) continue;
        std::string name;
        if (displayName && displayName(l, name) && name == g.LoginScreen) return l;
    }
    for (int s = 0; s < TUserGroupRecord::kLayoutSlots; ++s)
        if (g.Layouts[static_cast<size_t>(s)] >= 0) return g.Layouts[static_cast<size_t>(s)];
    return -1;
}

std::string LoadText(const std::string& timeText, int load) {
    return rtl::Format("%s [P%d%%]", timeText, load);
}

bool LoadAboveLimit(int load, uint8_t useIPMnSmt, int32_t useIPMnSmtVal) {
    // A load equal to the limit is not above it: by default 50 passes and 51 does not.
    int32_t limit = useIPMnSmt == 2 ? useIPMnSmtVal : 50;
    return load > limit;
}

}  // namespace mainwin
