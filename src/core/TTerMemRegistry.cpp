#include "core/TTerMemRegistry.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <QByteArray>
#include <QString>

#include "core/LegacyImport.h"
#include "core/Scramble.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "platform/os/PrivateFile.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/SysUtils.h"

std::unique_ptr<TTerMemRegistry> gMemRegistry;

namespace {

// Trace category of the settings store's lines.
constexpr int kTraceCategory = 1;
constexpr const char* kKeyFileName = "setup.key";

std::atomic<uint64_t> gNextSerial{1};

using TGuard = std::lock_guard<TMyCriticalSection>;

std::string FolderOf(const std::string& fileName) {
    size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string("./") : fileName.substr(0, slash + 1);
}

// --- date-time text ---------------------------------------------------------------------

struct TScanner {
    std::string_view s;
    size_t p = 0;
    bool AtEnd() const { return p >= s.size(); }
    void SkipBlanks() {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    }
    // 1..maxDigits decimal digits.
    bool Number(int& v, int maxDigits, int* digits = nullptr) {
        uint64_t n = 0;
        const size_t read = rtl::ScanDigits(s, p, static_cast<size_t>(maxDigits), n);
        v = static_cast<int>(n);
        if (digits) *digits = static_cast<int>(read);
        return read > 0;
    }
    bool Char(char c) {
        if (p < s.size() && s[p] == c) {
            ++p;
            return true;
        }
        return false;
    }
};

int FullYear(int y, int digits) {
    if (digits > 2) return y;
    return y < 50 ? 2000 + y : 1900 + y;  // two-digit years: 1950 .. 2049
}

bool ScanDate(TScanner& sc, rtl::TDateTime& date) {
    size_t b = sc.p;
    int a, c, e, da, dc, de;
    if (!sc.Number(a, 4, &da)) return false;
    char sep = sc.AtEnd() ? 0 : sc.s[sc.p];
    if (sep != '-' && sep != '.' && sep != '/') {
        sc.p = b;
        return false;
    }
    ++sc.p;
    if (!sc.Number(c, 2, &dc) || !sc.Char(sep) || !sc.Number(e, 4, &de)) {
        sc.p = b;
        return false;
    }
    int y, m, d;
    if (sep == '-') {
        if (da != 4) return sc.p = b, false;
        y = a, m = c, d = e;
    } else if (sep == '.') {
        d = a, m = c, y = FullYear(e, de);
    } else if (a > 12) {  // d/m/yyyy
        d = a, m = c, y = FullYear(e, de);
    } else {  // m/d/yyyy
        m = a, d = c, y = FullYear(e, de);
    }
    if (!rtl::TryEncodeDate(y, m, d, date)) {
        sc.p = b;
        return false;
    }
    return true;
}

bool ScanTime(TScanner& sc, rtl::TDateTime& time) {
    int h, n, s = 0, ms = 0;
    if (!sc.Number(h, 2) || !sc.Char(':') || !sc.Number(n, 2)) return false;
    if (sc.Char(':')) {
        if (!sc.Number(s, 2)) return false;
        if (sc.Char('.') || sc.Char(',')) {
            int digits;
            if (!sc.Number(ms, 3, &digits)) return false;
            while (digits++ < 3) ms *= 10;
        }
    }
    sc.SkipBlanks();
    std::string rest = rtl::UpperCase(sc.s.substr(sc.p));
    if (rest == "AM" || rest == "PM") {
        if (h < 1 || h > 12) return false;
        if (rest == "AM" && h == 12) h = 0;
        if (rest == "PM" && h != 12) h += 12;
        sc.p = sc.s.size();
    }
    return rtl::TryEncodeTime(h, n, s, ms, time);
}


// The text of a settings file: a file saved as UTF-16 (with its byte-order mark) is read
// whole and converted to UTF-8; any other file is taken as it stands.
std::string SettingsText(const std::string& raw) {
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE)
        return Utf16LeToUtf8(std::string_view(raw).substr(2));
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE && static_cast<unsigned char>(raw[1]) == 0xFF) {
        std::string swapped = raw.substr(2);
        for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        return Utf16LeToUtf8(swapped);
    }
    return raw;
}

}  // namespace

// --- construction ---------------------------------------------------------------------

TTerMemRegistry::TTerMemRegistry(const std::string& fileName, bool legacyImport)
    : fFileName(fileName), fSerial(gNextSerial.fetch_add(1)) {
    fIni.SetFileName(fFileName);
    {
        TGuard g(fCrSect);
        LoadLocked();
    }
    if (legacyImport) ImportLegacyRegistry(*this);
}

TTerMemRegistry::TTerMemRegistry() : TTerMemRegistry(os::ProgramPath("Ini\\setup.ini")) {}

TTerMemRegistry::~TTerMemRegistry() { sodium_memzero(fKey.data(), fKey.size()); }

std::string TTerMemRegistry::KeyFileName() const { return FolderOf(fFileName) + kKeyFileName; }

std::string& TTerMemRegistry::ThreadPath() const {
    // Keyed by the store's serial number, so a new store never sees an old one's path.
    thread_local std::unordered_map<uint64_t, std::string> paths;
    return paths[fSerial];
}

// --- names and values ---------------------------------------------------------------------

bool TTerMemRegistry::ValidSectionName(std::string_view section) {
    return section.find_first_of(std::string_view("]=\r\n\0", 5)) == std::string_view::npos;
}

bool TTerMemRegistry::ValidValueName(std::string_view name) {
    if (name.find_first_of(std::string_view("]=\r\n\0", 5)) != std::string_view::npos) return false;
    // A line that begins with "[" or ";" would read back as a section header or a comment.
    std::string t = rtl::Trim(name);
    return t.empty() || (t[0] != '[' && t[0] != ';');
}

std::string TTerMemRegistry::CleanValue(std::string_view value) {
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return v;
}

std::string TTerMemRegistry::StripQuotes(std::string s) {
    while (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

std::string TTerMemRegistry::DateTimeToText(rtl::TDateTime dt) {
    rtl::TSystemTime st;
    if (!rtl::TryDecodeDateTime(dt, st)) dt = 0;
    return rtl::DateTimeToIsoText(dt);
}

bool TTerMemRegistry::TextToDateTime(std::string_view text, rtl::TDateTime& dt) {
    std::string t = rtl::Trim(text);
    TScanner sc{t};
    rtl::TDateTime date = 0, time = 0;
    bool haveDate = ScanDate(sc, date);
    if (haveDate) {
        sc.SkipBlanks();
        if (!sc.AtEnd() && !ScanTime(sc, time)) return false;
    } else if (!ScanTime(sc, time)) {
        return false;
    }
    sc.SkipBlanks();
    if (!sc.AtEnd()) return false;
    dt = date < 0 ? date - time : date + time;
    return true;
}

// --- sections -------------------------------------------------------------------------------

std::string TTerMemRegistry::BuildPath(std::string_view key, std::string_view subKey) {
    std::string path(key);
    if (!subKey.empty()) {
        if (subKey.front() != '\\') path += '\\';
        path += subKey;
    }
    if (path.size() > 1 && path.front() == '\\') path.erase(0, 1);
    return path;
}

bool TTerMemRegistry::OpenKey(std::string_view key, std::string_view subKey) {
    TGuard g(fCrSect);
    std::string& cur = ThreadPath();
    cur = BuildPath(key, subKey);
    return fIni.SectionExists(cur);
}

std::string TTerMemRegistry::CurrentPath() const {
    TGuard g(fCrSect);
    return ThreadPath();
}

bool TTerMemRegistry::CreateKey(std::string_view key, std::string_view subKey) {
    TGuard g(fCrSect);
    if (OpenKey(key, subKey)) return true;
    const std::string path = ThreadPath();
    if (!ValidSectionName(path) || path.empty()) {
        TraceLine(kTraceCategory, "TTerMemRegistry: section name refused: ", path);
        return false;
    }
    // The placeholder value leaves an empty section behind.
    fIni.WriteString(path, "~~~", "~~~");
    fIni.DeleteKey(path, "~~~");
    if (OpenKey(path)) {
        SaveLocked();
        return true;
    }
    return false;
}

bool TTerMemRegistry::EraseKey(std::string_view key, std::string_view subKey) {
    TGuard g(fCrSect);
    std::string& cur = ThreadPath();
    cur = BuildPath(key, subKey);
    fIni.EraseSection(cur);
    SaveLocked();
    return true;
}

bool TTerMemRegistry::KeyExists(std::string_view key, std::string_view subKey) const {
    TGuard g(fCrSect);
    return fIni.SectionExists(BuildPath(key, subKey));
}

bool TTerMemRegistry::SectionExists(std::string_view section) const {
    TGuard g(fCrSect);
    return fIni.SectionExists(section);
}

bool TTerMemRegistry::ValueExists(std::string_view section, std::string_view name) const {
    TGuard g(fCrSect);
    return fIni.ValueExists(section, name);
}

void TTerMemRegistry::GetValueNames(std::vector<std::string>& names) const {
    TGuard g(fCrSect);
    names = fIni.ReadSection(ThreadPath());
}

void TTerMemRegistry::GetKeyNames(std::vector<std::string>& names, bool stripPrefix) const {
    TGuard g(fCrSect);
    names.clear();
    const std::string& cur = ThreadPath();
    if (cur.empty()) return;
    const std::string prefix = rtl::UpperCase(cur) + "\\";
    for (auto& s : fIni.ReadSections()) {
        if (s.size() <= prefix.size() || rtl::UpperCase(std::string_view(s).substr(0, prefix.size())) != prefix)
            continue;
        names.push_back(stripPrefix ? s.substr(prefix.size()) : s);
    }
}

std::vector<std::string> TTerMemRegistry::ReadSections() const {
    TGuard g(fCrSect);
    return fIni.ReadSections();
}

// --- values ---------------------------------------------------------------------------------

std::string TTerMemRegistry::ReadString(std::string_view section, std::string_view name,
                                        std::string_view def) const {
    TGuard g(fCrSect);
    return StripQuotes(fIni.ReadString(section, name, def));
}

bool TTerMemRegistry::WriteString(std::string_view section, std::string_view name, std::string_view value) {
    if (!ValidSectionName(section) || !ValidValueName(name)) {
        TraceFmt(kTraceCategory, "TTerMemRegistry: name refused: [%s] %s", std::string(section),
                 std::string(name));
        return false;
    }
    TGuard g(fCrSect);
    fIni.WriteString(section, name, CleanValue(value));
    return true;
}

int TTerMemRegistry::ReadInteger(std::string_view section, std::string_view name, int def) const {
    std::string v = ReadString(section, name, "");
    int64_t r;
    if (v.empty() || !rtl::TryStrToInt(rtl::Trim(v), r) || r < INT32_MIN || r > INT32_MAX) return def;
    return static_cast<int>(r);
}

bool TTerMemRegistry::WriteInteger(std::string_view section, std::string_view name, int64_t value) {
    return WriteString(section, name, std::to_string(value));
}

bool TTerMemRegistry::ReadBool(std::string_view section, std::string_view name, bool def) const {
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

bool TTerMemRegistry::WriteBool(std::string_view section, std::string_view name, bool value) {
    return WriteString(section, name, value ? "1" : "0");
}

rtl::TDateTime TTerMemRegistry::ReadDateTime(std::string_view section, std::string_view name,
                                             rtl::TDateTime def) const {
    std::string v = ReadString(section, name, "");
    rtl::TDateTime dt;
    return !v.empty() && TextToDateTime(v, dt) ? dt : def;
}

bool TTerMemRegistry::WriteDateTime(std::string_view section, std::string_view name, rtl::TDateTime value) {
    return WriteString(section, name, DateTimeToText(value));
}

void TTerMemRegistry::DeleteKey(std::string_view section, std::string_view name) {
    TGuard g(fCrSect);
    fIni.DeleteKey(section, name);
}

void TTerMemRegistry::EraseSection(std::string_view section) {
    TGuard g(fCrSect);
    fIni.EraseSection(section);
}

bool TTerMemRegistry::WriteBinaryData(std::string_view section, std::string_view name, int count,
                                      const void* data) {
    static const char kHex[] = "0123456789ABCDEF";
    TGuard g(fCrSect);
    std::string text;
    if (count > 0) {
        const auto* b = static_cast<const uint8_t*>(data);
        text.resize(static_cast<size_t>(count) * 2);
        for (int i = 0; i < count; ++i) {
            text[2 * static_cast<size_t>(i)] = kHex[b[i] >> 4];
            text[2 * static_cast<size_t>(i) + 1] = kHex[b[i] & 15];
        }
    }
    return WriteString(section, name, text);
}

int TTerMemRegistry::ReadBinaryData(std::string_view section, std::string_view name, int count,
                                    void* data) const {
    TGuard g(fCrSect);
    auto* out = static_cast<uint8_t*>(data);
    if (count > 0) std::memset(out, 0, static_cast<size_t>(count));
    std::string v = ReadString(section, name, "");
    int stored = 0;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        if (stored >= count) return count + 1;
        uint64_t byte = 0;
        if (!rtl::TryDigitsToInt(std::string_view(v).substr(i, 2), 16, byte))
            throw rtl::EConvertError("'" + v.substr(i, 2) + "' is not a valid hexadecimal byte");
        out[stored++] = static_cast<uint8_t>(byte);
    }
    return stored;
}

std::vector<uint8_t> TTerMemRegistry::ReadBinaryValue(std::string_view section, std::string_view name) const {
    TGuard g(fCrSect);
    std::string v = ReadString(section, name, "");
    std::vector<uint8_t> r(v.size() / 2);
    if (!r.empty()) ReadBinaryData(section, name, static_cast<int>(r.size()), r.data());
    return r;
}

bool TTerMemRegistry::ReadPointData(std::string_view section, std::string_view name, TPoint& p) const {
    uint8_t b[8];
    p = TPoint{};
    int n = ReadBinaryData(section, name, 8, b);
    std::span<const uint8_t> s(b);
    p.X = static_cast<int32_t>(GetLE32(s, 0));
    p.Y = static_cast<int32_t>(GetLE32(s, 4));
    return n == 8;
}

bool TTerMemRegistry::ReadRectData(std::string_view section, std::string_view name, TRect& r) const {
    uint8_t b[16];
    r = TRect{};
    int n = ReadBinaryData(section, name, 16, b);
    std::span<const uint8_t> s(b);
    r.Left = static_cast<int32_t>(GetLE32(s, 0));
    r.Top = static_cast<int32_t>(GetLE32(s, 4));
    r.Right = static_cast<int32_t>(GetLE32(s, 8));
    r.Bottom = static_cast<int32_t>(GetLE32(s, 12));
    return n == 16;
}

bool TTerMemRegistry::WritePointData(std::string_view section, std::string_view name, const TPoint& p) {
    uint8_t b[8];
    PutLE32(b, 0, static_cast<uint32_t>(p.X));
    PutLE32(b, 4, static_cast<uint32_t>(p.Y));
    return WriteBinaryData(section, name, 8, b);
}

bool TTerMemRegistry::WriteRectData(std::string_view section, std::string_view name, const TRect& r) {
    uint8_t b[16];
    PutLE32(b, 0, static_cast<uint32_t>(r.Left));
    PutLE32(b, 4, static_cast<uint32_t>(r.Top));
    PutLE32(b, 8, static_cast<uint32_t>(r.Right));
    PutLE32(b, 12, static_cast<uint32_t>(r.Bottom));
    return WriteBinaryData(section, name, 16, b);
}

// --- scrambled strings ---------------------------------------------------------------------

bool TTerMemRegistry::LoadKey(bool create) const {
    if (fKeyLoaded) return true;
    if (sodium_init() < 0) return false;
    const std::string keyFile = KeyFileName();
    std::string data;
    if (os::ReadWholeFile(keyFile, data)) {
        if (data.size() != fKey.size()) {
            TraceLine(kTraceCategory, "TTerMemRegistry: key file has a wrong size: ", keyFile);
            sodium_memzero(data.data(), data.size());
            return false;
        }
        std::memcpy(fKey.data(), data.data(), fKey.size());
        sodium_memzero(data.data(), data.size());
        fKeyLoaded = true;
        return true;
    }
    if (!create) return false;
    // A new key goes to a temporary file first and is linked into place only when none
    // exists yet, so two stores never end up with different keys.
    std::array<uint8_t, 32> key;
    randombytes_buf(key.data(), key.size());
    bool ok = os::WritePrivateFile(keyFile + ".new", std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (ok) {
        ok = ::link((keyFile + ".new").c_str(), keyFile.c_str()) == 0;
        int err = errno;
        ::unlink((keyFile + ".new").c_str());
        sodium_memzero(key.data(), key.size());
        if (!ok && err == EEXIST) return LoadKey(false);
    }
    if (!ok) {
        TraceLine(kTraceCategory, "TTerMemRegistry: key file cannot be created: ", keyFile);
        return false;
    }
    return LoadKey(false);
}

void TTerMemRegistry::DeriveValueKey(std::string_view section, std::string_view name,
                                     std::array<uint8_t, 32>& subKey) const {
    // Names compare without case, so the bound names are case-folded; "\n" cannot occur in
    // either name and separates them.
    std::string ad = rtl::LowerCase(section) + "\n" + rtl::LowerCase(name);
    crypto_generichash(subKey.data(), subKey.size(), reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                       fKey.data(), fKey.size());
}

bool TTerMemRegistry::WriteScrambledString(std::string_view section, std::string_view name,
                                           std::string_view plain) {
    TGuard g(fCrSect);
    if (!ValidSectionName(section) || !ValidValueName(name)) return WriteString(section, name, "");
    if (plain.empty()) return WriteString(section, name, "");
    if (!LoadKey(true)) return false;
    std::array<uint8_t, 32> subKey;
    DeriveValueKey(section, name, subKey);
    std::vector<uint8_t> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), box.data(), subKey.data());
    sodium_memzero(subKey.data(), subKey.size());
    return WriteBinaryData(section, name, static_cast<int>(box.size()), box.data());
}

void TTerMemRegistry::ReadScrambledString(std::string_view section, std::string_view name, std::string& out,
                                          std::string_view def) const {
    TGuard g(fCrSect);
    std::string v = ReadString(section, name, def);
    if (v == def) {
        out = std::string(def);
        return;
    }
    if (v.empty()) {
        out.clear();
        return;
    }
    std::vector<uint8_t> box;
    bool ok = false;
    try {
        box = ReadBinaryValue(section, name);
        ok = box.size() >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES && v.size() % 2 == 0;
    } catch (const rtl::EConvertError&) {
        ok = false;
    }
    std::string plain;
    if (ok && LoadKey(false)) {
        std::array<uint8_t, 32> subKey;
        DeriveValueKey(section, name, subKey);
        plain.resize(box.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
        ok = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                        box.data() + crypto_secretbox_NONCEBYTES,
                                        box.size() - crypto_secretbox_NONCEBYTES, box.data(), subKey.data()) == 0;
        sodium_memzero(subKey.data(), subKey.size());
    } else {
        ok = false;
    }
    if (!ok) {
        TraceFmt(kTraceCategory, "TTerMemRegistry: scrambled value [%s] %s is unreadable", std::string(section),
                 std::string(name));
        out = std::string(def);
        return;
    }
    out = std::move(plain);
}

// --- file -----------------------------------------------------------------------------------

bool TTerMemRegistry::LoadLocked() {
    struct stat st {};
    if (::stat(fFileName.c_str(), &st) != 0 && errno == ENOENT) {
        fIni.Clear();  // no settings file yet: an empty store
        fUnreadable.store(false);
        return true;
    }
    std::string text;
    if (!S_ISREG(st.st_mode) || !os::ReadWholeFile(fFileName, text)) {
        // Saving now would replace the settings that are there with this store's copy.
        fUnreadable.store(true);
        TraceLine(kTraceCategory, "TTerMemRegistry: settings file cannot be read, saves are refused: ", fFileName);
        return false;
    }
    fIni.SetText(SettingsText(text));
    fUnreadable.store(false);
    return true;
}

bool TTerMemRegistry::LooksLikeSettings(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() !=
        QByteArray(text.data(), static_cast<qsizetype>(text.size())))
        return false;  // not UTF-8
    size_t pos = 0;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string_view::npos) e = text.size();
        std::string_view line = text.substr(pos, e - pos);
        pos = e + 1;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (line.empty() || line.front() == ';') continue;
        return line.front() == '[' && line.back() == ']';
    }
    return false;  // blank
}

bool TTerMemRegistry::SetAsideDamagedFile() {
    TGuard g(fCrSect);
    struct stat st {};
    if (::stat(fFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // missing or unreadable: Load said
    std::string raw;
    if (!os::ReadWholeFile(fFileName, raw) || LooksLikeSettings(SettingsText(raw))) return false;
    int y, mo, d, h, n, sec, ms;
    rtl::DecodeDateTime(GetNow(), y, mo, d, h, n, sec, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", y, mo, d, h, n, sec);
    const std::string stamp = buf;
    std::string copy = fFileName + ".damaged-" + stamp;
    for (int n = 1; rtl::FileExists(copy); ++n) copy = fFileName + ".damaged-" + stamp + "." + std::to_string(n);
    // an export left by an import that did not end keeps no device account in the copy
    const bool copied = IsRegExport(raw) ? os::WritePrivateFile(copy, RedactRegExport(raw))
                                         : os::WritePrivateFile(copy, raw);
    sodium_memzero(raw.data(), raw.size());
    if (!copied) copy.clear();
    fIni.Clear();
    fUnreadable.store(true);  // nothing is saved over the operator's file
    fDamagedCopy = copy.empty() ? fFileName : copy;
    TraceLine(kTraceCategory, "TTerMemRegistry: settings file cannot be read as settings, copied aside: ", fDamagedCopy);
    return true;
}

std::string TTerMemRegistry::DamagedCopy() const {
    TGuard g(fCrSect);
    return fDamagedCopy;
}

bool TTerMemRegistry::SaveLocked() {
    if (fUnreadable.load()) {
        TraceLine(kTraceCategory, "TTerMemRegistry: save refused, the settings file could not be read: ", fFileName);
        return false;
    }
    if (fRestored.load()) {
        TraceLine(kTraceCategory, "TTerMemRegistry: save refused after a restore: ", fFileName);
        return false;
    }
    if (!os::WritePrivateFile(fFileName, fIni.GetText())) {
        TraceLine(kTraceCategory, "TTerMemRegistry: settings file cannot be written: ", fFileName);
        return false;
    }
    return true;
}

bool TTerMemRegistry::UpdateFile() {
    TGuard g(fCrSect);
    return SaveLocked();
}

bool TTerMemRegistry::Reload() {
    TGuard g(fCrSect);
    return LoadLocked();
}

std::string TTerMemRegistry::GetText() const {
    TGuard g(fCrSect);
    return fIni.GetText();
}

bool TTerMemRegistry::BackupRestoreSettings(std::string& fileName, bool backup) {
    TGuard g(fCrSect);
    if (backup) {
        if (fileName.empty()) {
            int y, mo, d, h, n, s, ms;
            rtl::DecodeDateTime(GetNow(), y, mo, d, h, n, s, ms);
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "setup-%04d_%02d_%02d-%02d_%02d_%02d.ibk", y, mo, d, h, n, s);
            fileName = FolderOf(fFileName) + stamp;
        }
        return rtl::FileExists(fFileName) && os::CopyPrivateFile(fFileName, fileName);
    }
    if (fileName.empty()) return false;
    if (!rtl::FileExists(fileName) || !os::CopyPrivateFile(fileName, fFileName)) return false;
    fRestored.store(true);
    TraceLine(kTraceCategory, "TTerMemRegistry: settings restored from ", fileName);
    return true;
}

// --- the process's store ---------------------------------------------------------------------

void CreateMemRegistry(const std::string& fileName) {
    // The new store reads its file before the old one is freed.
    auto r = std::make_unique<TTerMemRegistry>(fileName);
    gMemRegistry.reset();
    gMemRegistry = std::move(r);
}

void FreeMemRegistry() { gMemRegistry.reset(); }
