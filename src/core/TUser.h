// The station's users and user groups, kept as scrambled binary values of the settings
// section "\UserID", the logged-in user and the rights of that user's group.
//
// Records are serialized field by field at their offsets (little-endian; short strings are
// a length byte followed by their bytes). A user's password field never holds the password:
// it holds a salted Argon2id hash made by HashUserPassword (16 bytes of salt, 16 bytes of
// hash), and VerifyUserPassword checks a typed text against it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/TDateTime.h"

// Record flags.
constexpr uint32_t USERFLAG_DELETABLE = 0x1;
constexpr uint32_t USERFLAG_EDITABLE = 0x2;
constexpr uint32_t USERFLAG_ENABLED = 0x4;

// Reads and writes Pascal-style short strings: a length byte and up to `max` bytes.
void PutShortString(std::span<uint8_t> b, size_t offset, size_t max, std::string_view s, bool utf8 = true);
// A stored length above `max` reads as `max` bytes: the read never leaves the field.
std::string GetShortString(std::span<const uint8_t> b, size_t offset, size_t max);

struct TUserRecord {
    static constexpr size_t kSize = 104;
    static constexpr size_t oFlags = 0, oName = 4, oPassword = 37, oGroupId = 70;  // 103: padding
    static constexpr size_t kNameMax = 32, kPasswordMax = 32, kGroupIdMax = 32;

    uint32_t Flags = 0;
    std::string Name;      // unique user name (UTF-8, at most 32 bytes)
    std::string Password;  // the password hash (32 bytes), empty for the start-user entry
    std::string GroupId;   // value name of the user's group

    bool operator==(const TUserRecord&) const = default;
    void Clear() { *this = TUserRecord(); }
    bool IsEmpty() const { return *this == TUserRecord(); }

    // Exactly kSize bytes.
    std::array<uint8_t, kSize> Serialize() const;
    // At least kSize bytes are read; a shorter buffer raises rtl::Exception.
    static TUserRecord Deserialize(std::span<const uint8_t> b);
    // Which of the kSize + 1 scrambled positions carry the record's fields (the flags and
    // each short string as far as its length byte and characters reach).
    std::array<bool, kSize + 1> FieldBytes() const;
};

// 256 channels, bit c for channel place c (bit c mod 8 of byte c div 8).
struct TChannelSet {
    std::array<uint8_t, 32> Bits{};
    bool Has(int c) const { return c >= 0 && c < 256 && (Bits[static_cast<size_t>(c / 8)] >> (c % 8)) & 1; }
    void Set(int c, bool on = true) {
        if (c < 0 || c >= 256) return;
        uint8_t bit = static_cast<uint8_t>(1u << (c % 8));
        auto& byte = Bits[static_cast<size_t>(c / 8)];
        byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
    }
    void SetAll(bool on) { Bits.fill(on ? 0xFF : 0x00); }
    bool operator==(const TChannelSet&) const = default;
};

struct TUserGroupRecord {
    static constexpr size_t kSize = 1008;
    static constexpr size_t oFlags = 0, oCmdGroups = 4, oRights = 8, oName = 136;  // 169-171: padding
    static constexpr size_t oLayouts = 172, oViewSet = 684, oSoundSet = 716, oSearchSet = 748,
                            oSoundSearchSet = 780, oInfo = 812, oLoginScreen = 941;  // 1005-1007: padding
    static constexpr size_t kNameMax = 32, kInfoMax = 128, kLoginScreenMax = 63;
    static constexpr int kLayoutSlots = 128;

    uint32_t Flags = 0;
    uint32_t CmdGroups = 0;              // one bit per command group
    std::array<uint32_t, 32> Rights{};   // word g: the masks of group index g's commands
    std::string Name;                    // unique group name
    std::array<int32_t, kLayoutSlots> Layouts{};  // screen layout list indexes, -1 empty
    TChannelSet ViewSet, SoundSet, SearchSet, SoundSearchSet;
    std::string Info;                    // description
    std::string LoginScreen;             // screen layout shown after log-in

    bool operator==(const TUserGroupRecord&) const = default;
    void Clear() { *this = TUserGroupRecord(); }

    std::array<uint8_t, kSize> Serialize() const;
    static TUserGroupRecord Deserialize(std::span<const uint8_t> b);
};

// Makes the stored form of a password: 16 random salt bytes followed by the 16-byte Argon2id
// hash (interactive limits) of the text. Raises rtl::Exception when hashing fails.
std::string HashUserPassword(std::string_view password);
// Whether the typed text matches the stored field: a 32-byte salt and hash is checked with
// Argon2id; an empty field (written before passwords were hashed) matches only an empty text.
bool VerifyUserPassword(std::string_view stored, std::string_view password);

// Result codes of the record operations.
enum : int {
    urOk = 0,
    urNoSectionWrite = 1,
    urNoSection = 2,
    urNotDeleted = 3,
    urGroupHasUsers = 4,
    urGroupNotDeletable = 5,
    urUserNotDeletable = 6,
    urNoGroup = 7,
    urNoUser = 8,
    urBadName = 9  // the name is empty or holds a control, direction or invisible character
};

// The error of a stored user or group value that is not a record of the right size.
inline constexpr const char* kUserStructureError = "Error in User Information structure in setup.ini file";

class TUser {
public:
    static constexpr const char* kSection = "\\UserID";
    static constexpr const char* kStartUser = "OnRunUser";

    // Makes the default groups and users when fewer than three users exist and logs in the
    // start user. Needs gMemRegistry; names come from gInterface's "Messages" when it exists.
    // Raises rtl::Exception when the defaults cannot be stored.
    TUser();
    ~TUser();
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;

    int WriteGroup(std::string& valueName, const TUserGroupRecord& group);
    int ReadGroup(const std::string& valueName, TUserGroupRecord& group);
    int DeleteGroup(const std::string& valueName);
    // groupValueName must exist (usually the user's group); the password field is stored as
    // given (a hash from HashUserPassword, or a record read back).
    int WriteUser(const std::string& groupValueName, std::string& userValueName, const TUserRecord& user);
    // Raises rtl::Exception(kUserStructureError) for a value that is not exactly 120 bytes.
    int ReadUser(const std::string& valueName, TUserRecord& user);
    int DeleteUser(const std::string& valueName);

    // Clears the current user first; then the first enabled user of that exact name whose
    // password matches and whose group reads and is enabled becomes current.
    bool LoginUser(const std::string& name, const std::string& password);
    bool SetDefaultUser(const std::string& name);

    // Sorted, compared without case; owned by this object.
    const std::vector<std::string>& GetUserNames(const std::string& groupName);
    const std::vector<std::string>& GetGroupNames();
    // The first "ID" / "GR" value whose record's name equals `name` exactly; empty when none.
    void FindRecordKey(const std::string& prefix, const std::string& name, std::string& valueName);

    const TUserRecord& CurUser() const { return fCurUser; }
    const TUserGroupRecord& CurGroup() const { return fCurGroup; }
    bool IsLoggedIn() const { return !fCurUser.Name.empty(); }
    // The rights test for the logged-in user's group.
    bool IsCommandAllowed(int row) const;
    // Run after every LoginUser, successful or not (a failed one has logged the previous
    // user out), so whatever shows the user's rights follows the new state.
    std::function<void()> OnLoginChanged;

    // "<prefix>%.5x%.8x" of the time stamp (days since year 1 plus one, ms since midnight).
    static std::string MakeRecordName(const std::string& prefix, rtl::TDateTime now);
    // Whether the list holds the text, compared without case (also for non-ASCII letters).
    static bool NameListContains(const std::vector<std::string>& list, std::string_view name);
    // Whether a user name may be stored: valid UTF-8, not empty, and free of control
    // characters, text-direction marks and other invisible characters (a name that shows
    // like another user's name would let one user pass for another).
    static bool IsAcceptableUserName(std::string_view name);
    // The same, leaving out one entry (compared without case).
    static bool NameListContainsOther(const std::vector<std::string>& list, std::string_view name,
                                      std::string_view except);

private:
    bool FindLogin(const std::string& name, const std::string& password);
    std::string NewRecordName(const std::string& prefix);
    void CreateDefaults();
    std::vector<std::string> ValueNames(const std::string& prefix) const;

    TUserRecord fCurUser;
    TUserGroupRecord fCurGroup;
    std::vector<std::string> fGroupNames;
    std::vector<std::string> fUserNames;
};

extern TUser* gUser;
