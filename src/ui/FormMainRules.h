// The main window's rules that need no widget: which window commands the rights allow,
// how a stored window rectangle is fitted into the desktop, how a dragged or sized window
// is kept on the screen, where a cell's video is placed, which commands a user group may
// use, which layout a log-in shows, and the load text of the clock panel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/TTerMemRegistry.h"

struct TUserGroupRecord;

namespace mainwin {

// Window commands (the command type masked with $FFF0).
constexpr uint32_t SC_SIZE = 0xF000;
constexpr uint32_t SC_MOVE = 0xF010;
constexpr uint32_t SC_MINIMIZE = 0xF020;
constexpr uint32_t SC_MAXIMIZE = 0xF030;
constexpr uint32_t SC_CLOSE = 0xF060;

// Bits of the System mask (rights word 0).
constexpr uint32_t RIGHT_EXIT = 0x2;
constexpr uint32_t RIGHT_LOCK = 0x4;
constexpr uint32_t RIGHT_UNLOCK = 0x8;
constexpr uint32_t RIGHT_MAXIMIZE = 0x10;
constexpr uint32_t RIGHT_MINIMIZE = 0x20;
constexpr uint32_t RIGHT_MOVE = 0x40;
constexpr uint32_t RIGHT_SIZE = 0x80;
constexpr uint32_t RIGHT_CAPTURE = 0x100;
constexpr uint32_t RIGHT_CONNECT = 0x200;
constexpr uint32_t RIGHT_RECORD = 0x400;

// Whether a window command runs (window mode: 0 maximized, 1 normal, 2 fixed). While the
// interface is locked every command is swallowed.
bool WindowCommandAllowed(uint32_t command, uint32_t systemMask, uint8_t viewMode, bool locked);

// Whether the window may be closed: the System mask holds the Exit right.
inline bool CloseAllowed(uint32_t systemMask) { return (systemMask & RIGHT_EXIT) != 0; }

// A stored window rectangle moved (and cut) into the desktop rectangle.
TRect FitIntoDesktop(const TRect& r, const TRect& desktop);

// The dragged rectangle kept inside the screen, at least minW x minH.
TRect ClampMoving(const TRect& r, int minW, int minH, int screenW, int screenH);

// Sizing edges (WMSZ codes).
enum TSizingEdge { WMSZ_LEFT = 1, WMSZ_RIGHT, WMSZ_TOP, WMSZ_TOPLEFT, WMSZ_TOPRIGHT, WMSZ_BOTTOM,
                   WMSZ_BOTTOMLEFT, WMSZ_BOTTOMRIGHT };
// The edges being dragged moved to the cursor.
TRect MoveSizingEdges(const TRect& r, int edge, TPoint cursor);

// The minimum window size from the command panel measured without captions.
void MinimumWindowSize(int panelW, int panelH, int nonClientW, int nonClientH, int& minW, int& minH);

// Where a cell's video goes: the cell rectangle (relative to the camera area) moved by the
// camera area's position, with the inset of a 1024-pixel monitor or of any other.
TRect CellPlacement(const TRect& cell, TPoint cameraArea, int monitorWidth);

// The first board family shows at most 1022 x 766 pixels; a larger rectangle is narrowed,
// kept centred.
TRect NarrowForFirstBoardFamily(const TRect& r);

// What the command set may use for a user group and the lock state.
struct TCommandRights {
    bool Login = false, Exit = false, Lock = false, UnLock = false;
    bool CapturePicture = false, Connect = false, Record = false;
    bool CheckDevice = false, Present = false;
    bool Setup = false, ChParam = false, Disk = false, ArchiveRemote = false, FileExport = false;
    bool Devision = false;  // before the screens menu is filled
    bool SoundControl = false;
    uint32_t DivisionMask = 0;  // bit k: division button k + 1 may be enabled
    uint32_t DataBaseMask = 0;
};
TCommandRights ComputeCommandRights(const TUserGroupRecord& group, bool locked);

// The layout a log-in shows: from slot 127 down, the first slot whose layout exists and
// whose display name equals the group's log-in screen name; else the lowest slot that is not
// negative; -1 when every slot is. `displayName` answers false for a layout that does not exist.
int ChooseLoginLayout(const TUserGroupRecord& group,
                      const std::function<bool(int layout, std::string& name)>& displayName);

// The clock panel's text and whether the load is above the limit.
std::string LoadText(const std::string& timeText, int load);
bool LoadAboveLimit(int load, uint8_t useIPMnSmt, int32_t useIPMnSmtVal);

}  // namespace mainwin
