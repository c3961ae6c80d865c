// The catalogue of the station's commands and their rights. A row's number identifies its
// command everywhere: it is the tag of the command's action, the user-group editor lists the
// rows, and a user group's rights are bit masks over them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TUserGroupRecord;

struct TUserCommand {
    uint32_t GroupBit = 0;    // the command group's bit in a group's CmdGroups; 0 for an empty row
    uint32_t Mask = 0;        // the command's bit in the group's Rights word; 0 for a group head
    int32_t GroupIndex = 0;   // index of the group's word in Rights; -1 for a head, 0 for an empty row
    std::string Caption;      // at most kCommandCaptionMax characters; also the key of its texts
    std::string Hint;         // at most kCommandHintMax characters
    int32_t ImageIndex = -1;  // image in the command set's image list, -1 none
    int32_t ParentTag = -1;   // row of the group head, -1 for heads and empty rows
};

constexpr int kUserCommandCount = 172;
constexpr size_t kCommandCaptionMax = 24;
constexpr size_t kCommandHintMax = 64;

// The table, rows 0 .. 171, with the built-in texts until TranslateUserCommands runs.
extern std::array<TUserCommand, kUserCommandCount> UserCommands;

// The built-in table (independent of any translation).
const std::array<TUserCommand, kUserCommandCount>& BuiltinUserCommands();

// Translates the captions and hints of every row from the "Messages" texts of the language
// in use: "Command<caption>.Hint" and "Command<caption>", both keyed by the built-in caption;
// an empty or missing text keeps the row's text. Starts from the built-in table, so running
// it again (another language) never builds keys from translated captions.
void TranslateUserCommands();

// Whether the group may use the command of the row: its CmdGroups hold the row's group bit
// and its Rights word at the row's group index holds the row's mask. Rows outside the table,
// group heads and empty rows are never allowed.
bool IsCommandAllowed(const TUserGroupRecord& group, int row);
