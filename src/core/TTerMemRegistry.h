// TTerMemRegistry: the station's one settings store, "Ini\setup.ini" held in memory and
// addressed like a registry.
//
// Use: select a section with OpenKey (which sets the calling thread's CurrentPath), then
// read and write values of CurrentPath():
//
//     gMemRegistry->OpenKey("\\IPDevices", "IPDev 000");
//     std::string host = gMemRegistry->ReadString(gMemRegistry->CurrentPath(), "Host", "");
//     gMemRegistry->WriteInteger(gMemRegistry->CurrentPath(), "Port", 37777);
//     gMemRegistry->UpdateFile();
//
// File syntax: "[section]" headers and "name=value" lines, CR LF written, LF accepted, any
// line length. Section names are paths whose parts are separated by "\" ("System",
// "IPDevices\IPDev 000", "Channel 0001"); section and value names compare without case;
// sections and values keep their file order, new ones are appended.
//
// Value forms: strings as they are; integers decimal; Booleans "1"/"0"; date-times
// "yyyy-mm-dd hh:nn:ss" (also read: "dd.mm.yyyy", "m/d/yyyy" with an optional time and
// AM/PM, and a time alone); binary values two upper-case hex digits per byte; points
// 8 bytes (X, Y, 32-bit LE), rectangles 16 bytes (Left, Top, Right, Bottom). Every read
// removes pairs of double quotes around the value ("\"\"abc\"\"" reads as abc).
//
// Writers change only the memory copy and call UpdateFile themselves; CreateKey and
// EraseKey save by themselves. The store is freed without saving.
//
// Safety:
// - Every operation takes the lock "TTerMemRegistry.fCrSect"; CurrentPath is kept per
//   thread, so one thread's OpenKey never redirects another thread's reads.
// - A written value has CR, LF and NUL replaced by blanks; a section or value name that
//   holds "]", "=", CR, LF or NUL (or a value name beginning with "[" or ";") is refused:
//   the write returns false and changes nothing. No write can add lines or sections.
// - Scrambled strings (device user names and passwords) are encrypted with libsodium
//   secretbox under the installation's key file "setup.key" next to the settings file
//   (mode 0600, created on first use). The settings file, its backups and the legacy
//   import's files are written with mode 0600.
// - After a successful restore every later save of this run is refused (and traced), so
//   the restored file is not overwritten by the station's teardown.
// - A settings file that exists but cannot be read (no right to read it, a read error)
//   gives an empty store whose saves are refused (and traced) until a reload succeeds, so
//   the settings it holds are not replaced by the defaults of an empty store.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/TMyCriticalSection.h"
#include "platform/rtl/TDateTime.h"
#include "platform/rtl/TMemIniFile.h"

struct TPoint {
    int32_t X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TRect&) const = default;
};

class TTerMemRegistry {
public:
    // Loads fileName (a missing file gives an empty store) and, with legacyImport, runs the
    // one-time import of the legacy registry key (see LegacyImport.h).
    explicit TTerMemRegistry(const std::string& fileName, bool legacyImport = true);
    // Over "Ini\setup.ini" in the program folder.
    TTerMemRegistry();
    ~TTerMemRegistry();
    TTerMemRegistry(const TTerMemRegistry&) = delete;
    TTerMemRegistry& operator=(const TTerMemRegistry&) = delete;

    const std::string& FileName() const { return fFileName; }
    // The key file that holds the secret of the scrambled strings.
    std::string KeyFileName() const;

    // --- Sections -------------------------------------------------------------------
    // Path: Key alone when SubKey is empty, Key + SubKey when SubKey begins with "\",
    // else Key + "\" + SubKey; then a leading "\" is dropped (unless the path is "\").
    static std::string BuildPath(std::string_view key, std::string_view subKey);
    // Sets the calling thread's CurrentPath (also when the section is missing) and returns
    // whether that section exists.
    bool OpenKey(std::string_view key, std::string_view subKey = {});
    // The calling thread's section selected by its last OpenKey, CreateKey or EraseKey.
    std::string CurrentPath() const;
    // OpenKey; a missing section is added empty and the file is saved (an existing one
    // saves nothing). Returns whether the section exists.
    bool CreateKey(std::string_view key, std::string_view subKey = {});
    // Sets CurrentPath as OpenKey does, erases that one section (sections below it stay)
    // and saves the file. Returns true.
    bool EraseKey(std::string_view key, std::string_view subKey = {});
    // Whether the section of BuildPath(key, subKey) exists; CurrentPath is not changed.
    bool KeyExists(std::string_view key, std::string_view subKey = {}) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view name) const;
    // The value names of CurrentPath, in file order.
    void GetValueNames(std::vector<std::string>& names) const;
    // Every section below CurrentPath (its name begins with CurrentPath + "\"), at any
    // depth, in file order; with stripPrefix without that prefix. None for an empty path.
    void GetKeyNames(std::vector<std::string>& names, bool stripPrefix) const;
    // Every section name in file order.
    std::vector<std::string> ReadSections() const;

    // --- Values (memory copy only) ---------------------------------------------------
    // The stored text with surrounding double-quote pairs removed; def when missing.
    std::string ReadString(std::string_view section, std::string_view name, std::string_view def) const;
    bool WriteString(std::string_view section, std::string_view name, std::string_view value);
    // Decimal (or "$" hex) 32-bit integer; def when missing or not a 32-bit number.
    int ReadInteger(std::string_view section, std::string_view name, int def) const;
    bool WriteInteger(std::string_view section, std::string_view name, int64_t value);
    bool ReadBool(std::string_view section, std::string_view name, bool def) const;
    bool WriteBool(std::string_view section, std::string_view name, bool value);
    // def when missing or not a date-time text of the accepted forms.
    rtl::TDateTime ReadDateTime(std::string_view section, std::string_view name, rtl::TDateTime def) const;
    bool WriteDateTime(std::string_view section, std::string_view name, rtl::TDateTime value);
    // Deletes one value (nothing when missing).
    void DeleteKey(std::string_view section, std::string_view name);
    // Erases one section (nothing when missing).
    void EraseSection(std::string_view section);

    // Writes count bytes as hexadecimal text (no size limit).
    bool WriteBinaryData(std::string_view section, std::string_view name, int count, const void* data);
    // Zero-fills count bytes of data, then stores each complete hex pair of the value (either
    // case; a last single digit is ignored), at most count bytes. Returns the number of
    // bytes stored, or count + 1 when the value holds more than count bytes. A pair that is
    // not hexadecimal raises rtl::EConvertError.
    int ReadBinaryData(std::string_view section, std::string_view name, int count, void* data) const;
    // The whole binary value (raises rtl::EConvertError like ReadBinaryData).
    std::vector<uint8_t> ReadBinaryValue(std::string_view section, std::string_view name) const;
    // Points and rectangles: false (and the rest zero) unless exactly 8 / 16 bytes are stored.
    bool ReadPointData(std::string_view section, std::string_view name, TPoint& p) const;
    bool ReadRectData(std::string_view section, std::string_view name, TRect& r) const;
    bool WritePointData(std::string_view section, std::string_view name, const TPoint& p);
    bool WriteRectData(std::string_view section, std::string_view name, const TRect& r);

    // --- Scrambled strings (device user names and passwords) ----------------------------
    // Stores the text encrypted (random nonce; the section and value name, case-folded, are
    // bound to it). An empty text is an empty value. False when refused or the key file
    // cannot be made.
    bool WriteScrambledString(std::string_view section, std::string_view name, std::string_view plain);
    // A missing value (one equal to def) gives def; an empty value gives ""; a value that
    // does not decrypt gives def and is traced without its content.
    void ReadScrambledString(std::string_view section, std::string_view name, std::string& out,
                             std::string_view def) const;

    // --- File ----------------------------------------------------------------------------
    // Writes the whole memory copy to FileName() (mode 0600, replaced in one step). False
    // when it cannot be written, when a restore was done in this run or while the settings
    // file could not be read.
    bool UpdateFile();
    // Reloads the memory copy from FileName() (a missing file gives an empty store). False,
    // with the memory copy unchanged and saves refused, when the file exists but cannot be read.
    bool Reload();
    // Whether the settings file existed but could not be read at the last load.
    bool Unreadable() const { return fUnreadable.load(); }
    // The station's start-up check, before anything saves: a settings file that is there but
    // cannot be read as settings (empty, binary, no section) is copied aside to
    // "<file>.damaged-yyyymmdd-hhnnss", the store stays empty and every save is refused, so
    // the operator's file is never replaced. True when the file was damaged.
    bool SetAsideDamagedFile();
    // The copy SetAsideDamagedFile made (empty when the file was sound).
    std::string DamagedCopy() const;
    // Whether a text (UTF-8, after any UTF-16 conversion) reads as settings: not blank, no
    // NUL byte, valid UTF-8, and its first line that is not blank or a comment is a section.
    static bool LooksLikeSettings(std::string_view text);
    // Backup: copies the settings file to fileName, or when empty to
    // "Ini\setup-yyyy_mm_dd-hh_nn_ss.ibk" (local time now) in the program folder, and
    // returns the name used in fileName. Restore (backup false): copies fileName over the
    // settings file (nothing when empty); the memory copy is not reloaded and later saves of
    // this run are refused. Copies overwrite; true when the source exists and the copy worked.
    bool BackupRestoreSettings(std::string& fileName, bool backup);
    bool Restored() const { return fRestored.load(); }

    // The whole document as it would be saved (CR LF).
    std::string GetText() const;
    // The store's lock, for a caller that must select and use a section as one step.
    TMyCriticalSection& Lock() const { return fCrSect; }

    // Name and value checks used by every write.
    static bool ValidSectionName(std::string_view section);
    static bool ValidValueName(std::string_view name);
    static std::string CleanValue(std::string_view value);
    // Removes pairs of double quotes that open and close the text, repeatedly.
    static std::string StripQuotes(std::string s);
    // Date-time text of the store, and its reader (false when the text is no date-time).
    static std::string DateTimeToText(rtl::TDateTime dt);
    static bool TextToDateTime(std::string_view text, rtl::TDateTime& dt);

private:
    std::string& ThreadPath() const;
    bool SaveLocked();
    bool LoadLocked();
    bool LoadKey(bool create) const;
    void DeriveValueKey(std::string_view section, std::string_view name, std::array<uint8_t, 32>& subKey) const;

    std::string fFileName;
    rtl::TMemIniFile fIni;
    mutable TMyCriticalSection fCrSect{"TTerMemRegistry.fCrSect"};
    const uint64_t fSerial;
    std::atomic<bool> fRestored{false};
    std::atomic<bool> fUnreadable{false};
    std::string fDamagedCopy;
    mutable bool fKeyLoaded = false;
    mutable std::array<uint8_t, 32> fKey{};
};

// The process's settings store (created by the core's start-up, freed at its end).
extern std::unique_ptr<TTerMemRegistry> gMemRegistry;
// Creates gMemRegistry over fileName (running the legacy import); replaces an existing one.
void CreateMemRegistry(const std::string& fileName);
// Frees gMemRegistry without saving.
void FreeMemRegistry();
