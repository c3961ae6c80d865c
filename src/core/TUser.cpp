/*
 * Keeps the station's users and groups as scrambled binary values in one section of the settings
 * store and decides who is logged in. A record goes from its struct through Serialize and a
 * scramble routine into a hex value, and back the same way; a user points to its group by the
 * group's value name. The read, write and delete methods hold the store's lock from start to end
 * and call each other while holding it, so they rely on a lock that its owner can take again.
 * Expected failures come back as ur codes, while damaged records raise, and the listing and login
 * loops skip those.
 */
#include "core/TUser.h"

#include <sodium.h>

#include <QList>
#include <QString>
#include <algorithm>

#include "core/Scramble.h"
#include "core/TInterface.h"
#include "core/TSystemTimer.h"
#include "core/TTerMemRegistry.h"
#include "core/TTrace.h"
#include "core/UserCommands.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

TUser* gUser = nullptr;

// ---------------------------------------------------------------------------------------
// Field access

namespace {

// Reads low byte first: 0E 00 00 00 gives 14. Each byte is widened to unsigned before the shift,
// since a byte of 0x80 or more shifted by 24 as a plain int would run into the sign bit. Nothing
// here checks the range; Deserialize calls CheckSize first.
uint32_t Get32(std::span<const uint8_t> b, size_t o) {
    return static_cast<uint32_t>(b[o]) | static_cast<uint32_t>(b[o + 1]) << 8 | static_cast<uint32_t>(b[o + 2]) << 16 |
           static_cast<uint32_t>(b[o + 3]) << 24;
}

void Put32(std::span<uint8_t> b, size_t o, uint32_t v) {
    b[o] = static_cast<uint8_t>(v);
    b[o + 1] = static_cast<uint8_t>(v >> 8);
    b[o + 2] = static_cast<uint8_t>(v >> 16);
    b[o + 3] = static_cast<uint8_t>(v >> 24);
}

// Only a buffer that is too short is refused; extra bytes at the end are ignored.
void CheckSize(std::span<const uint8_t> b, size_t size) {
    if (b.size() < size) throw rtl::Exception(kUserStructureError);
}

}  // namespace

// Layout is one length byte, then the text: "abc" is stored as 3, 'a', 'b', 'c'. The field
// therefore needs max + 1 bytes from offset, and max may not exceed 255. Text that is too long is
// cut without splitting a UTF-8 character; with utf8 false it is cut at the exact byte, as binary
// content needs. Bytes after the text are left as they were.
void PutShortString(std::span<uint8_t> b, size_t offset, size_t max, std::string_view s, bool utf8) {
    std::string v = utf8 ? rtl::Utf8Truncate(s, max) : std::string(s.substr(0, std::min(s.size(), max)));
    b[offset] = static_cast<uint8_t>(v.size());
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

std::string GetShortString(std::span<const uint8_t> b, size_t offset, size_t max) {
    // The length byte comes from stored data, so it is limited to max; a damaged length cannot
    // read into the next field.
    size_t len = std::min<size_t>(b[offset], max);
    return std::string(reinterpret_cast<const char*>(b.data() + offset + 1), len);
}

std::array<uint8_t, TUserRecord::kSize> TUserRecord::Serialize() const {
    std::array<uint8_t, kSize> b{};
    Put32(b, oFlags, Flags);
    PutShortString(b, oName, kNameMax, Name);
    PutShortString(b, oPassword, kPasswordMax, Password, false);  // hash bytes, not text
    PutShortString(b, oGroupId, kGroupIdMax, GroupId);
    return b;
}

TUserRecord TUserRecord::Deserialize(std::span<const uint8_t> b) {
    CheckSize(b, kSize);
    TUserRecord r;
    r.Flags = Get32(b, oFlags);
    r.Name = GetShortString(b, oName, kNameMax);
    r.Password = GetShortString(b, oPassword, kPasswordMax);
    r.GroupId = GetShortString(b, oGroupId, kGroupIdMax);
    return r;
}

// Marks the bytes of the serialized record that carry data: the four flag bytes and, for each
// string, its length byte plus the characters in use. A five-character name marks six bytes, an
// empty one just its length byte. The lengths are taken from the serialized form, so a name that
// was cut counts with its cut length. WriteUser hands the map to ScrambleUserRecord.
std::array<bool, TUserRecord::kSize + 1> TUserRecord::FieldBytes() const {
    std::array<bool, kSize + 1> f{};
    auto b = Serialize();
    for (size_t i = oFlags; i < oFlags + 4; ++i) f[i] = true;
    for (size_t o : {oName, oPassword, oGroupId})
        for (size_t i = o; i <= o + b[o]; ++i) f[i] = true;
    return f;
}

std::array<uint8_t, TUserGroupRecord::kSize> TUserGroupRecord::Serialize() const {
    std::array<uint8_t, kSize> b{};
    Put32(b, oFlags, Flags);
    Put32(b, oCmdGroups, CmdGroups);
    for (size_t i = 0; i < Rights.size(); ++i) Put32(b, oRights + 4 * i, Rights[i]);
    PutShortString(b, oName, kNameMax, Name);
    // Layouts are signed and -1 is a used value; it is stored as 0xFFFFFFFF and the cast in
    // Deserialize turns it back into -1.
    for (size_t i = 0; i < Layouts.size(); ++i) Put32(b, oLayouts + 4 * i, static_cast<uint32_t>(Layouts[i]));
    std::copy(ViewSet.Bits.begin(), ViewSet.Bits.end(), b.begin() + oViewSet);
    std::copy(SoundSet.Bits.begin(), SoundSet.Bits.end(), b.begin() + oSoundSet);
    std::copy(SearchSet.Bits.begin(), SearchSet.Bits.end(), b.begin() + oSearchSet);
    std::copy(SoundSearchSet.Bits.begin(), SoundSearchSet.Bits.end(), b.begin() + oSoundSearchSet);
    PutShortString(b, oInfo, kInfoMax, Info);
    PutShortString(b, oLoginScreen, kLoginScreenMax, LoginScreen);
    return b;
}

TUserGroupRecord TUserGroupRecord::Deserialize(std::span<const uint8_t> b) {
    CheckSize(b, kSize);
    TUserGroupRecord r;
    r.Flags = Get32(b, oFlags);
    r.CmdGroups = Get32(b, oCmdGroups);
    for (size_t i = 0; i < r.Rights.size(); ++i) r.Rights[i] = Get32(b, oRights + 4 * i);
    r.Name = GetShortString(b, oName, kNameMax);
    for (size_t i = 0; i < r.Layouts.size(); ++i) r.Layouts[i] = static_cast<int32_t>(Get32(b, oLayouts + 4 * i));
    auto copySet = [&](TChannelSet& s, size_t o) { std::copy(b.begin() + o, b.begin() + o + 32, s.Bits.begin()); };
    copySet(r.ViewSet, oViewSet);
    copySet(r.SoundSet, oSoundSet);
    copySet(r.SearchSet, oSearchSet);
    copySet(r.SoundSearchSet, oSoundSearchSet);
    r.Info = GetShortString(b, oInfo, kInfoMax);
    r.LoginScreen = GetShortString(b, oLoginScreen, kLoginScreenMax);
    return r;
}

// ---------------------------------------------------------------------------------------
// Passwords

namespace {
// The password field is the salt followed by the hash, 16 + 16 = 32 bytes, and fills the record's
// field exactly. The assertions stop the build if libsodium's salt size or the record's field size
// no longer fits this layout.
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 16;
static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(kSaltBytes + kHashBytes == TUserRecord::kPasswordMax);

// Argon2id with libsodium's interactive cost limits. The limits are not stored beside the hash, so
// changing them, or the algorithm, would make every stored password fail to verify. False also
// covers a lack of memory for the computation.
bool DeriveHash(std::string_view password, const uint8_t* salt, uint8_t* out) {
    // sodium_init may be called repeatedly; it returns 1 when the library is already set up, so
    // only a negative result is a failure.
    if (sodium_init() < 0) return false;
    return crypto_pwhash(out, kHashBytes, password.data(), password.size(), salt, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                         crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) == 0;
}
}  // namespace

// Each call draws a new random salt, so the same password gives a different result every time;
// compare with VerifyUserPassword, not by equality. The result is raw bytes that may include NUL,
// hence the string is built with an explicit size. Raises rather than return an unusable hash.
std::string HashUserPassword(std::string_view password) {
    if (sodium_init() < 0) throw rtl::Exception("The password hash cannot be made");
    uint8_t field[kSaltBytes + kHashBytes];
    randombytes_buf(field, kSaltBytes);
    if (!DeriveHash(password, field, field + kSaltBytes)) throw rtl::Exception("The password hash cannot be made");
    std::string s(reinterpret_cast<const char*>(field), sizeof field);
    sodium_memzero(field, sizeof field);
    return s;
}

// Recomputes the hash with the salt from the first 16 stored bytes and compares it with the last
// 16. A record with no hash at all matches only the empty password; any other length matches
// nothing. sodium_memcmp takes the same time wherever the bytes differ.
bool VerifyUserPassword(std::string_view stored, std::string_view password) {
    if (stored.empty()) return password.empty();
    if (stored.size() != kSaltBytes + kHashBytes) return false;
    uint8_t hash[kHashBytes];
    const auto* salt = reinterpret_cast<const uint8_t*>(stored.data());
    bool ok = DeriveHash(password, salt, hash) && sodium_memcmp(hash, salt + kSaltBytes, kHashBytes) == 0;
    sodium_memzero(hash, sizeof hash);
    return ok;
}

// ---------------------------------------------------------------------------------------
// TUser

namespace {

bool HasPrefix(const std::string& name, const std::string& prefix) {
    return name.size() >= prefix.size() && rtl::SameText(std::string_view(name).substr(0, prefix.size()), prefix);
}

// Compares as Unicode text, so letters outside ASCII also match without case. The sorting and both
// name list checks use it and so agree on which names are equal.
int CompareNoCase(const std::string& a, const std::string& b) {
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive);
}

// The sort is stable: names that differ only in case keep the order in which their records were
// read.
void SortNames(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
}

// Without an interface, or without a text for the key, the key itself is the text, so the default
// records still get non-empty names.
std::string MessageTextOrKey(const char* key) {
    return gInterface ? gInterface->ReadMessageTextDef(key, key) : std::string(key);
}

TTerMemRegistry& Registry() {
    if (!gMemRegistry) throw rtl::Exception("The settings store is not open");
    return *gMemRegistry;
}

// Opens "\UserID" for the calling thread; returns whether it exists and its section name.
bool OpenUserSection(std::string& section) {
    // OpenKey changes the calling thread's CurrentPath. Reading the path back gives the section
    // name in the form the store uses, without a leading "\", as the value functions expect it.
    bool exists = Registry().OpenKey(TUser::kSection);
    section = Registry().CurrentPath();
    return exists;
}

// The stored bytes of a value; a value that is no hex text reads as unusable.
std::vector<uint8_t> ReadStored(const std::string& section, const std::string& name) {
    try {
        return Registry().ReadBinaryValue(section, name);
    } catch (const rtl::EConvertError&) {
        // Text that is not hexadecimal raises the same error as a record of the wrong size, so
        // callers deal with one kind of damage.
        throw rtl::Exception(kUserStructureError);
    }
}

}  // namespace

// The name is the prefix, the day number in 5 hex digits and the milliseconds since midnight in 8.
// Noon on 2024-01-01 is day 738886 (0xB4646) and 43200000 ms (0x2932E00), so a group's name is
// "GR", then B4646, then 02932E00. Two records made in the same millisecond would get the same
// name, which NewRecordName prevents.
std::string TUser::MakeRecordName(const std::string& prefix, rtl::TDateTime now) {
    rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(now);
    return rtl::Format("%s%.5x%.8x", prefix, static_cast<uint32_t>(ts.Date), static_cast<uint32_t>(ts.Time));
}

// Names that differ only in case count as the same here, although FindLogin compares names
// exactly.
bool TUser::NameListContains(const std::vector<std::string>& list, std::string_view name) {
    std::string n(name);
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return CompareNoCase(s, n) == 0; });
}

// Accepts only names that display as themselves, so that two different names cannot look alike
// through hidden characters. Empty names are refused too. The check runs on whole code points, not
// UTF-16 units, so characters above U+FFFF get their real category instead of appearing as
// surrogates.
bool TUser::IsAcceptableUserName(std::string_view name) {
    if (name.empty()) return false;
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // Decoding replaces malformed bytes with U+FFFD, so encoding again gives different bytes
    // exactly when something was replaced.
    if (text.toUtf8() != QByteArray(name.data(), static_cast<qsizetype>(name.size()))) return false;  // not UTF-8
    for (uint c : text.toUcs4()) {
        switch (QChar::category(c)) {
            case QChar::Other_Control:       // C0 and C1 controls
            case QChar::Other_Format:        // direction marks and embeddings, zero-width characters, tags
            case QChar::Other_Surrogate:
            case QChar::Other_PrivateUse:
            case QChar::Other_NotAssigned:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph: return false;
            default: break;
        }
        // letters and marks that show as nothing: fillers, the grapheme joiner, variation selectors
        if (c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x3164 || c == 0xFFA0 ||
            (c >= 0x180B && c <= 0x180F) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF))
            return false;
    }
    return true;
}

// For renaming: the record's own present name, except, does not count as a clash. With "Anna" and
// "Bob" in the list and except "Anna", the name "ANNA" is free and "bob" is taken. When name and
// except are equal without case the answer is always false.
bool TUser::NameListContainsOther(const std::vector<std::string>& list, std::string_view name,
                                  std::string_view except) {
    std::string n(name), e(except);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return CompareNoCase(s, n) == 0 && CompareNoCase(s, e) != 0; });
}

// The name is only found free, not reserved. The caller must hold the store's lock until it has
// written the value, as WriteGroup and WriteUser do, or another thread could choose the same name.
std::string TUser::NewRecordName(const std::string& prefix) {
    std::string section;
    OpenUserSection(section);
    rtl::TDateTime now = GetNow();
    for (;;) {
        std::string name = MakeRecordName(prefix, now);
        if (!Registry().ValueExists(section, name)) return name;
        // The name is in use: wait for the next millisecond of the clock. A clock that does
        // not move (stopped or fake) gets the next millisecond counted here instead.
        if (WaitForNewTime(now, 50)) {
            rtl::TDateTime later = GetNow();
            // Time moves forward on each pass even if the clock was set back, so the loop cannot
            // try the same name for ever.
            now = later > now ? later : rtl::IncMilliSecond(now, 1);
        } else {
            now = rtl::IncMilliSecond(now, 1);
        }
    }
}

// Returns a copy in file order. Outside the lock a record may vanish before it is read, so callers
// must check the code of each read. A missing section gives an empty list.
std::vector<std::string> TUser::ValueNames(const std::string& prefix) const {
    std::lock_guard<TMyCriticalSection> l(Registry().Lock());
    std::vector<std::string> all, out;
    std::string section;
    if (!OpenUserSection(section)) return out;
    Registry().GetValueNames(all);
    for (auto& n : all)
        if (HasPrefix(n, prefix)) out.push_back(n);
    return out;
}

int TUser::WriteGroup(std::string& valueName, const TUserGroupRecord& group) {
    std::lock_guard<TMyCriticalSection> l(Registry().Lock());
    std::string section;
    if (!OpenUserSection(section)) return urNoSectionWrite;
    // An empty valueName makes a new record and returns its name to the caller; a given name must
    // already exist, so a wrong one cannot create a stray record.
    if (valueName.empty())
        valueName = NewRecordName("GR");
    else if (!Registry().ValueExists(section, valueName))
        return urNoGroup;
    // The value is a header, zero before scrambling, followed by the serialized record. The
    // readers skip the same kRecordHeaderSize bytes.
    std::vector<uint8_t> value(kGroupRecordValueSize, 0);
    auto rec = group.Serialize();
    std::copy(rec.begin(), rec.end(), value.begin() + kRecordHeaderSize);
    ScrambleGroupRecord(value);
    Registry().WriteBinaryData(section, valueName, static_cast<int>(value.size()), value.data());
    Registry().UpdateFile();
    return urOk;
}

int TUser::ReadGroup(const std::string& valueName, TUserGroupRecord& group) {
    std::lock_guard<TMyCriticalSection> l(Registry().Lock());
    // Cleared before any check, so after an error code or an exception the caller holds an empty
    // group and not the rights of an earlier one.
    group.Clear();
    if (!HasPrefix(valueName, "GR")) return urNoGroup;
    std::string section;
    if (!OpenUserSection(section)) return urNoSection;
    if (!Registry().ValueExists(section, valueName)) return urNoGroup;
    std::vector<uint8_t> stored = ReadStored(section, valueName), value;
    if (!UnscrambleGroupRecord(stored, value)) throw rtl::Exception(kUserStructureError);
    group = TUserGroupRecord::Deserialize(std::span<const uint8_t>(value).subspan(kRecordHeaderSize));
    return urOk;
}

int TUser::DeleteGroup(const std::string& valueName) {
    std::lock_guard<TMyCriticalSection> l(Registry().Lock());
    std::string section;
    OpenUserSection(section);
    if (!Registry().ValueExists(section, valueName)) return urNoGroup;
    TUserGroupRecord group;
    int code = ReadGroup(valueName, group);
    if (code != urOk) return code;
    if (!(group.Flags & USERFLAG_DELETABLE)) return urGroupNotDeletable;
    // A group that still has users stays, since their GroupId would point to nothing and FindLogin
    // would turn them away. User records that cannot be read do not keep the group. GroupId is
    // compared without case, as the store compares value names.
    for (const auto& id : ValueNames("ID")) {
        TUserRecord user;
        try {
            if (ReadUser(id, user) != urOk) continue;
        } catch (const rtl::Exception&) {
            continue;
        }
        if (rtl::SameText(user.GroupId, valueName)) return urGroupHasUsers;
    }
    OpenUserSection(section);
    Registry().DeleteKey(section, valueName);
    Registry().UpdateFile();
    return Registry().ValueExists(section, valueName) ? urNotDeleted : urOk;
}

int TUser::WriteUser(const std::string& groupValueName, std::string& userValueName, const TUserRecord& user) {
    std::lock_guard<TMyCriticalSection> l(Registry().Lock());
    std::string section;
    if (!OpenUserSection(section)) return urNoSectionWrite;
    // The group must exist before a user can refer to it. For the start user SetDefaultUser passes
    // kStartUser as the group, which is also what permits an empty name below.
    if (!Registry().ValueExists(section, groupValueName)) return urNoGroup;
    // the start user's record may name nobody; every other record names a user that shows as itself
    if (!rtl::SameText(groupValueName, kStartUser) && !IsAcceptableUserName(user.Name)) return urBadName;
    if (!user.Name.empty() && !IsAcceptableUserName(user.Name)) return urBadName;
    if (userValueName.empty())
        userValueName = NewRecordName("ID");
    else if (!Registry().ValueExists(section, userValueName))
        return urNoUser;
    std::vector<uint8_t> value(kUserRecordValueSize, 0);
    auto rec = user.Serialize();
    std::copy(rec.begin(), rec.end(), value.begin() + kRecordHeaderSize);
    // Tells the scramble routine which record bytes carry data; the map must come from the same
    // record that was serialized above.
    auto fields = user.FieldBytes();
    ScrambleUserRecord(value, fields);
    Registry().WriteBinaryData(section, userValueName, static_cast<int>(value.size()), value.data());
    Registry().UpdateFile();
    sodium_memzero(value.data(), value.size());
    return urOk;
}

int TUser::ReadUser(const std::string& valueName, TUserRecord& user) {
    std::lock_guard<TMyCriticalSection> l(Registry().Lock());
    user.Clear();
    bool startUser = rtl::SameText(valueName, kStartUser);
    std::string section;
    bool exists = OpenUserSection(section);
    // The start user's value does not carry the "ID" prefix, so it skips the prefix and existence
    // test. Damage to it shows up as an exception from the size check below.
    if (!startUser && !(HasPrefix(valueName, "ID") && exists && Registry().ValueExists(section, valueName)))
        return urNoUser;
    if (!exists) return urNoSection;
    std::vector<uint8_t> value = ReadStored(section, valueName);
    if (value.size() != kUserRecordValueSize) throw rtl::Exception(kUserStructureError);
    UnscrambleUserRecord(value);
    user = TUserRecord::Deserialize(std::span<const uint8_t>(value).subspan(kRecordHeaderSize));
    // The buffer held the plain record, including the password hash.
    sodium_memzero(value.data(), value.size());
    return urOk;
}

int TUser::DeleteUser(const std::string& valueName) {
    std::lock_guard<TMyCriticalSection> l(Registry().Lock());
    std::string section;
    OpenUserSection(section);
    if (!Registry().ValueExists(section, valueName)) return urNoUser;
    TUserRecord user;
    int code = ReadUser(valueName, user);
    if (code != urOk) return code;
    if (!(user.Flags & USERFLAG_DELETABLE)) return urUserNotDeletable;
    OpenUserSection(section);
    Registry().DeleteKey(section, valueName);
    Registry().UpdateFile();
    return Registry().ValueExists(section, valueName) ? urNotDeleted : urOk;
}

// The callback runs after a failed login too, because FindLogin has already cleared the previous
// user and group: a failed attempt logs the current user out.
bool TUser::LoginUser(const std::string& name, const std::string& password) {
    bool ok = FindLogin(name, password);
    if (OnLoginChanged) OnLoginChanged();
    return ok;
}

// Walks the user records in file order and takes the first that passes every test: exact name,
// password, user enabled, group readable and enabled. A failed test moves on to the next record,
// so of two users with one name each can log in with their own password. The name is tested before
// the password because the hash is slow by design and should run only for matching records.
bool TUser::FindLogin(const std::string& name, const std::string& password) {
    fCurUser.Clear();
    fCurGroup.Clear();
    for (const auto& id : ValueNames("ID")) {
        TUserRecord user;
        TUserGroupRecord group;
        try {
            if (ReadUser(id, user) != urOk || user.Name != name) continue;
            if (!VerifyUserPassword(user.Password, password)) continue;
            if (!(user.Flags & USERFLAG_ENABLED)) continue;
            if (ReadGroup(user.GroupId, group) != urOk || !(group.Flags & USERFLAG_ENABLED)) continue;
        } catch (const rtl::Exception&) {
            continue;  // an unreadable record is nobody's
        }
        fCurUser = user;
        fCurGroup = group;
        return true;
    }
    return false;
}

// Stores only a name, under kStartUser; the constructor logs that user in at the next start. An
// empty name means nobody. WriteUser needs the value to exist already, which the constructor's
// placeholder provides.
bool TUser::SetDefaultUser(const std::string& name) {
    TUserRecord start;
    start.Name = name;
    std::string valueName = kStartUser;
    return WriteUser(kStartUser, valueName, start) == urOk;
}

const std::vector<std::string>& TUser::GetUserNames(const std::string& groupName) {
    fUserNames.clear();
    // Serialize cuts group names to this length, so the wanted name is cut in the same way;
    // otherwise a longer name would never match its own stored form. An empty groupName lists the
    // users of all groups.
    std::string wanted = rtl::Utf8Truncate(groupName, TUserGroupRecord::kNameMax);
    for (const auto& id : ValueNames("ID")) {
        TUserRecord user;
        try {
            if (ReadUser(id, user) != urOk) continue;
            if (!groupName.empty()) {
                TUserGroupRecord group;
                if (ReadGroup(user.GroupId, group) != urOk || group.Name != wanted) continue;
            }
        } catch (const rtl::Exception&) {
            continue;
        }
        fUserNames.push_back(user.Name);
    }
    SortNames(fUserNames);
    // The list is a member that the next call refills, so callers that keep it must copy it.
    return fUserNames;
}

const std::vector<std::string>& TUser::GetGroupNames() {
    fGroupNames.clear();
    for (const auto& gr : ValueNames("GR")) {
        TUserGroupRecord group;
        try {
            if (ReadGroup(gr, group) != urOk) continue;
        } catch (const rtl::Exception&) {
            continue;
        }
        fGroupNames.push_back(group.Name);
    }
    SortNames(fGroupNames);
    return fGroupNames;
}

// Gives the value name of the first record whose name matches exactly, or an empty string. A
// prefix other than "GR" is read as users. The name is not cut to the field's length here, so it
// must be given as stored.
void TUser::FindRecordKey(const std::string& prefix, const std::string& name, std::string& valueName) {
    valueName.clear();
    bool groups = rtl::SameText(prefix, "GR");
    for (const auto& v : ValueNames(prefix)) {
        try {
            if (groups) {
                TUserGroupRecord g;
                if (ReadGroup(v, g) == urOk && g.Name == name) valueName = v;
            } else {
                TUserRecord u;
                if (ReadUser(v, u) == urOk && u.Name == name) valueName = v;
            }
        } catch (const rtl::Exception&) {
            continue;
        }
        if (!valueName.empty()) return;
    }
}

// The "::" selects the free function, which this method would otherwise hide.
bool TUser::IsCommandAllowed(int row) const { return ::IsCommandAllowed(fCurGroup, row); }

// Adds three groups with one user each and makes the last user the start user. Nothing is removed
// first, so records already present stay beside the new ones. Any failed write raises, and what
// was written before it remains.
void TUser::CreateDefaults() {
    struct TDefault {
        const char* group;
        const char* info;
        const char* user;
    };
    static const TDefault kDefaults[3] = {{"DefUsrGrA", "DefUsrInfA", "DefUsrA"},
                                          {"DefUsrGrU", "DefUsrInfU", "DefUsrU"},
                                          {"DefUsrGrG", "DefUsrInfG", "DefUsrG"}};
    static const int32_t kLayouts[] = {0, 1, 2, 3, 4, 7, 16, 25};
    std::string startName;
    for (int k = 0; k < 3; ++k) {
        TUserGroupRecord g;
        g.Name = MessageTextOrKey(kDefaults[k].group);
        g.Info = MessageTextOrKey(kDefaults[k].info);
        if (k < 2) {
            g.Flags = k == 0 ? USERFLAG_ENABLED : USERFLAG_ENABLED | USERFLAG_EDITABLE;
            g.CmdGroups = k == 0 ? 0xFFFFFFFFu : 0x1u;
            g.Rights.fill(0xFFFFFFFFu);
            // 0x0E is binary 1110, so only bits 1 to 3 of the first rights word are set; the other
            // words keep all their bits from the fill above.
            if (k == 1) g.Rights[0] = 0x0E;  // Exit, Lock, Unlock
            // The eight listed layouts take the first slots and the remaining ones stay -1.
            g.Layouts.fill(-1);
            std::copy(std::begin(kLayouts), std::end(kLayouts), g.Layouts.begin());
            for (TChannelSet* s : {&g.ViewSet, &g.SoundSet, &g.SearchSet, &g.SoundSearchSet}) s->SetAll(true);
        } else {
            g.Flags = USERFLAG_ENABLED | USERFLAG_EDITABLE;  // no rights, no channels, layouts all 0
        }
        std::string groupKey;
        if (WriteGroup(groupKey, g) != urOk) throw rtl::Exception(MessageTextOrKey("DefUsrGrError"));
        TUserRecord u;
        u.Flags = USERFLAG_ENABLED | USERFLAG_EDITABLE;
        u.Name = MessageTextOrKey(kDefaults[k].user);
        // The hash of an empty password, not an empty field. It lets the constructor log the start
        // user in with "".
        u.Password = HashUserPassword("");
        u.GroupId = groupKey;
        std::string userKey;
        if (WriteUser(groupKey, userKey, u) != urOk) throw rtl::Exception(MessageTextOrKey("DefUsrGrError"));
        startName = u.Name;
    }
    if (!SetDefaultUser(startName)) throw rtl::Exception(MessageTextOrKey("DefUsrGrError"));
}

TUser::TUser() {
    std::string section;
    {
        std::lock_guard<TMyCriticalSection> l(Registry().Lock());
        // A settings file without the users' section gets it (saved by CreateKey).
        if (!OpenUserSection(section)) Registry().CreateKey(kSection);
        OpenUserSection(section);
        // WriteUser only overwrites a start user that exists, so the value must be there before
        // CreateDefaults runs. The placeholder is shorter than a user record, so until it is
        // replaced ReadUser raises, which the constructor catches below.
        if (!Registry().ValueExists(section, kStartUser)) {
            uint8_t placeholder[33] = {};  // 33 zero bytes until a start user is set
            Registry().WriteBinaryData(section, kStartUser, sizeof placeholder, placeholder);
            Registry().UpdateFile();
        }
    }
    // Counts value names, readable or not. It must come before the start user is read, because
    // CreateDefaults sets that user.
    if (ValueNames("ID").size() < 3) CreateDefaults();
    // A start user that cannot be read leaves nobody logged in; the station still starts.
    TUserRecord start;
    // Preset to a failure, so an exception from ReadUser leads to the same "nobody logged in" exit
    // as an error code.
    int code = urNoUser;
    try {
        code = ReadUser(kStartUser, start);
    } catch (const rtl::Exception& e) {
        TraceLine(1, "TUser: start user unreadable: ", e.what());
    }
    if (code != urOk || start.Name.empty()) {
        TraceLine(1, "TUser: nobody logged in: ", MessageTextOrKey("DefUsrDUError"));
        return;
    }
    // Works only for a start user whose password is empty; with any other password nobody is
    // logged in.
    LoginUser(start.Name, "");
}

TUser::~TUser() = default;
