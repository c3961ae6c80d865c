/*
 * Holds the catalogue of user commands and decides which of them a user group may run. A sparse
 * constant table is spread into an array indexed by row number, which stays unchanged as the
 * source of texts and lookup keys. The working copy, UserCommands, starts equal to it and is
 * rebuilt with translated texts once the interface object exists. The rights test reads the bits
 * of the working copy, which translation leaves at their built-in values.
 */
#include "core/UserCommands.h"

#include "core/TInterface.h"
#include "core/TUser.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A row is either a heading (mask 0, groupIndex -1, parent -1) or a command that points to its
// heading. Stored user groups keep their rights as these bits, so changing a groupBit, mask or
// groupIndex changes what existing groups may do.
struct TCommandRow {
    // Position in the full array, used as an index without a check: it must be below
    // kUserCommandCount, and a repeated number would overwrite the earlier row.
    int row;
    uint32_t groupBit;
    // Single bit within the group's rights word. It can't be derived from the row's position: the
    // archive groups go from 0x2 straight to 0x10.
    uint32_t mask;
    // Selects the word of Rights; for commands groupBit equals 1 shifted left by this index, as
    // with index 4 and bit 0x10.
    int32_t groupIndex;
    // Also the key of the translated texts, so renaming it detaches them. Rows 133 and 149 share
    // "ArchiveView" and so get the same translation, while their rights stay separate.
    const char* caption;
    const char* hint;
    int32_t image;
    // Row number of the heading, not an index into kRows, which has gaps in its numbering.
    int32_t parent;
};

// The rows with content; every other row is empty and reserved.
constexpr TCommandRow kRows[] = {
    {0, 0x1, 0, -1, "System", "System control", 0, -1},
    {1, 0x1, 0x1, 0, "Login", "User login", 4, 0},
    {2, 0x1, 0x2, 0, "Exit", "Exit program", 3, 0},
    {3, 0x1, 0x4, 0, "Lock", "Lock program", 5, 0},
    {4, 0x1, 0x8, 0, "Unlock", "Unlock program", 6, 0},
    {5, 0x1, 0x10, 0, "Maximize", "Maximize program", 12, 0},
    {6, 0x1, 0x20, 0, "Minimize", "Minimize program", 13, 0},
    {7, 0x1, 0x40, 0, "Move", "Move program window", 14, 0},
    {8, 0x1, 0x80, 0, "Size", "Resize program window", 15, 0},
    {9, 0x1, 0x100, 0, "Capture", "Capture frame", 23, 0},
    {10, 0x1, 0x200, 0, "Connect", "Connect to device", 18, 0},
    {11, 0x1, 0x400, 0, "Record", "Manual record", 26, 0},
    {16, 0x2, 0, -1, "Setup", "Enter Setup mode", 7, -1},
    {17, 0x2, 0x1, 1, "SetupSys", "System setup", 19, 16},
    {18, 0x2, 0x2, 1, "SetupUsr", "Users setup", 8, 16},
    {19, 0x2, 0x4, 1, "SetupIP", "IP device setup", 18, 16},
    {20, 0x2, 0x8, 1, "SetupSchd", "Schedule setup", 9, 16},
    {21, 0x2, 0x10, 1, "SetupScr", "Screen setup", 16, 16},
    {22, 0x2, 0x20, 1, "SetupCam", "Camera setup", 30, 16},
    {23, 0x2, 0x40, 1, "SetupIPDevChk", "Check IP device work", 46, 16},
    {24, 0x2, 0x80, 1, "SetupPresentation", "Presentation setup", 112, 16},
    {32, 0x4, 0, -1, "ChannelSetup", "Channle setup", 10, -1},
    {33, 0x4, 0x1, 2, "ChannelVideo", "Channle video param", 26, 32},
    {34, 0x4, 0x2, 2, "ChannelAudio", "Channle audio param", 21, 32},
    {35, 0x4, 0x4, 2, "ChannelMotion", "Channle motion zone", 27, 32},
    {36, 0x4, 0x8, 2, "ChannelPrZone", "Channle private zone", 28, 32},
    {37, 0x4, 0x10, 2, "ChannelCaption", "Channle caption", 29, 32},
    {48, 0x8, 0, -1, "ScrDevision", "Screen devision", 36, -1},
    {49, 0x8, 0x1, 3, "ScrDevision01", "Screen devision 01", 32, 48},
    {50, 0x8, 0x2, 3, "ScrDevision02", "Screen devision 02", 32, 48},
    {51, 0x8, 0x4, 3, "ScrDevision03", "Screen devision 03", 32, 48},
    {52, 0x8, 0x8, 3, "ScrDevision04", "Screen devision 04", 32, 48},
    {53, 0x8, 0x10, 3, "ScrDevision05", "Screen devision 05", 32, 48},
    {54, 0x8, 0x20, 3, "ScrDevision06", "Screen devision 06", 32, 48},
    {55, 0x8, 0x40, 3, "ScrDevision07", "Screen devision 07", 32, 48},
    {56, 0x8, 0x80, 3, "ScrDevision08", "Screen devision 08", 32, 48},
    {57, 0x8, 0x100, 3, "ScrDevision09", "Screen devision 09", 32, 48},
    {58, 0x8, 0x200, 3, "ScrDevision10", "Screen devision 10", 32, 48},
    {59, 0x8, 0x400, 3, "ScrDevision11", "Screen devision 11", 32, 48},
    {80, 0x10, 0, -1, "ScrDevisionUsr", "Screen devision Us", 38, -1},
    {81, 0x10, 0x1, 4, "ScrDevisionUsr01", "Screen devision Us 01", 39, 80},
    {82, 0x10, 0x2, 4, "ScrDevisionUsr02", "Screen devision Us 02", 39, 80},
    {83, 0x10, 0x4, 4, "ScrDevisionUsr03", "Screen devision Us 03", 39, 80},
    {84, 0x10, 0x8, 4, "ScrDevisionUsr04", "Screen devision Us 04", 39, 80},
    {85, 0x10, 0x10, 4, "ScrDevisionUsr05", "Screen devision Us 05", 39, 80},
    {86, 0x10, 0x20, 4, "ScrDevisionUsr06", "Screen devision Us 06", 39, 80},
    {87, 0x10, 0x40, 4, "ScrDevisionUsr07", "Screen devision Us 07", 39, 80},
    {88, 0x10, 0x80, 4, "ScrDevisionUsr08", "Screen devision Us 08", 39, 80},
    {89, 0x10, 0x100, 4, "ScrDevisionUsr09", "Screen devision Us 09", 39, 80},
    {90, 0x10, 0x200, 4, "ScrDevisionUsr10", "Screen devision Us 10", 39, 80},
    {91, 0x10, 0x400, 4, "ScrDevisionUsr11", "Screen devision Us 11", 39, 80},
    {92, 0x10, 0x800, 4, "ScrDevisionUsr12", "Screen devision Us 12", 39, 80},
    {93, 0x10, 0x1000, 4, "ScrDevisionUsr13", "Screen devision Us 13", 39, 80},
    {94, 0x10, 0x2000, 4, "ScrDevisionUsr14", "Screen devision Us 14", 39, 80},
    {95, 0x10, 0x4000, 4, "ScrDevisionUsr15", "Screen devision Us 15", 39, 80},
    {96, 0x10, 0x8000, 4, "ScrDevisionUsr16", "Screen devision Us 16", 39, 80},
    {112, 0x20, 0, -1, "DataBase", "Data base control", 17, -1},
    {113, 0x20, 0x1, 5, "DataBaseCreate", "Create data base", 40, 112},
    {114, 0x20, 0x2, 5, "DataBaseResize", "Resize data base", 41, 112},
    {115, 0x20, 0x4, 5, "DataBaseDelete", "Delete data base", 42, 112},
    {116, 0x20, 0x8, 5, "DataBaseView", "View data base state", 43, 112},
    {132, 0x40, 0, -1, "ArchiveRemoute", "Search in remoute archive", 11, -1},
    {133, 0x40, 0x1, 6, "ArchiveView", "View records", 44, 132},
    {134, 0x40, 0x2, 6, "ArchiveSound", "Listen records", 21, 132},
    {135, 0x40, 0x10, 6, "ArchiveCopy", "Copy records", 45, 132},
    {136, 0x40, 0x20, 6, "ArchiveCapture", "Capture recorded frame", 23, 132},
    {137, 0x40, 0x40, 6, "ArchivePrint", "Print recorded frame", 24, 132},
    {148, 0x80, 0, -1, "ArchiveLocal", "Search in local archive", 30, -1},
    {149, 0x80, 0x1, 7, "ArchiveView", "View records", 44, 148},
    {150, 0x80, 0x2, 7, "ArchiveSound", "Listen records", 21, 148},
    {151, 0x80, 0x10, 7, "ArchiveCopy", "Copy records", 45, 148},
    {152, 0x80, 0x20, 7, "ArchiveCapture", "Capture recorded frame", 23, 148},
    {153, 0x80, 0x40, 7, "ArchivePrint", "Print recorded frame", 24, 148},
    {164, 0x100, 0, -1, "Sound", "Sound commands", 21, -1},
    {165, 0x100, 0x1, 8, "SoundControl", "On/Off sound", 20, 164},
    {166, 0x100, 0x2, 8, "SoundVolume", "Set sound volume", 22, 164},
};

std::array<TUserCommand, kUserCommandCount> MakeBuiltin() {
    std::array<TUserCommand, kUserCommandCount> t{};  // empty rows: all zero, image and parent -1
    for (const auto& r : kRows) {
        TUserCommand& c = t[static_cast<size_t>(r.row)];
        c.GroupBit = r.groupBit;
        c.Mask = r.mask;
        c.GroupIndex = r.groupIndex;
        c.Caption = r.caption;
        c.Hint = r.hint;
        c.ImageIndex = r.image;
        c.ParentTag = r.parent;
    }
    return t;
}

}  // namespace

const std::array<TUserCommand, kUserCommandCount>& BuiltinUserCommands() {
    // Built on the first call, so the initializer of UserCommands can rely on it during static
    // initialization.
    static const std::array<TUserCommand, kUserCommandCount> builtin = MakeBuiltin();
    return builtin;
}

std::array<TUserCommand, kUserCommandCount> UserCommands = BuiltinUserCommands();

// Can be run again after a language change, since each row starts over from its built-in texts;
// gInterface has to be set beforehand for translations to appear.
void TranslateUserCommands() {
    const auto& builtin = BuiltinUserCommands();
    for (int row = 0; row < kUserCommandCount; ++row) {
        TUserCommand& c = UserCommands[static_cast<size_t>(row)];
        // Copying before the gInterface test means that without an interface the rows still return
        // to the built-in texts.
        c = builtin[static_cast<size_t>(row)];
        if (!gInterface) continue;
        // Taken from the built-in row because c.Caption is about to be replaced by a translation.
        // "Login" leads to the texts "CommandLogin.Hint" and "CommandLogin".
        const std::string& key = builtin[static_cast<size_t>(row)].Caption;
        std::string hint = gInterface->ReadMessageText(rtl::Format("Command%s.Hint", key));
        // An empty text keeps the built-in hint; the length limit is applied to translations only.
        if (!hint.empty()) c.Hint = rtl::Utf8TruncateChars(hint, kCommandHintMax);
        std::string caption = gInterface->ReadMessageText(rtl::Format("Command%s", key));
        if (!caption.empty()) c.Caption = rtl::Utf8TruncateChars(caption, kCommandCaptionMax);
    }
}

// Needs both the group's bit in CmdGroups and the command's bit in its rights word. With CmdGroups
// 0x3 and Rights[1] 0x5, rows 17 (mask 0x1) and 19 (0x4) are allowed, but row 18 (0x2) is not.
bool IsCommandAllowed(const TUserGroupRecord& group, int row) {
    if (row < 0 || row >= kUserCommandCount) return false;
    const TUserCommand& c = UserCommands[static_cast<size_t>(row)];
    // Headings carry index -1 and are refused here, before the cast to size_t could turn it into a
    // huge index.
    if (c.GroupIndex < 0 || c.GroupIndex >= static_cast<int32_t>(group.Rights.size())) return false;
    // A row whose group bit or mask is zero can't pass, whatever rights the group has.
    return (group.CmdGroups & c.GroupBit) != 0 && (group.Rights[static_cast<size_t>(c.GroupIndex)] & c.Mask) != 0;
}
