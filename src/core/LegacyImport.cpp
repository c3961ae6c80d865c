/*
 * Converts a registry export into the settings store's ini text, then finishes the values that
 * need more than a change of notation. ImportLegacyRegistry drives it: the UTF-16LE export becomes
 * UTF-8, is split into lines, converted, written to the settings path and loaded by Reload. Only
 * then can the fix-ups run, because they read and write through the store: date-times first, then
 * device credentials, then user passwords. UpdateFile must follow them, and the key is deleted
 * only when that save succeeds. If a step before the fix-ups fails, the file moved aside at the
 * start is renamed back and the key stays for another try.
 */
#include "core/LegacyImport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <sodium.h>
#include <unistd.h>

#include "core/Scramble.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "core/TTrace.h"
#include "platform/os/PrivateFile.h"
#include "platform/os/Registry.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr int kTraceCategory = 1;
constexpr const char* kExportKeyName = "HKLM\\SOFTWARE\\SOLMEK-DRAVO\\Tervolanix";
// The export's section headers spell the root key out in full, so this form is the one cut from
// them; the short form above only goes to the export call.
constexpr const char* kFullKeyName = "HKEY_LOCAL_MACHINE\\SOFTWARE\\SOLMEK-DRAVO\\Tervolanix";

// The size of cp picks a sequence of one to four bytes. Example: 0x20AC takes the three-byte
// branch and gives E2 82 AC. Surrogate halves do not reach this, since Utf16LeToUtf8 joins or
// replaces them first.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Low byte first. The unit must fit 16 bits; Utf8ToUtf16Le splits larger code points before
// calling.
void AppendUtf16(std::string& out, uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// The result ends in a slash, so a file name can be appended directly; a bare file name gives the
// current folder.
std::string FolderOf(const std::string& fileName) {
    size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string("./") : fileName.substr(0, slash + 1);
}

// A value line of the export: "name"=token. Returns false when the line is not one.
// The name is unescaped ("\\" and "\"").
bool SplitValueLine(std::string_view line, std::string& name, std::string_view& token) {
    if (line.empty() || line[0] != '"') return false;
    name.clear();
    size_t i = 1;
    while (i < line.size() && line[i] != '"') {
        // Stepping over the backslash first lets an escaped quote be copied as part of the name
        // instead of ending it.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        name += line[i++];
    }
    // Here i stands on the closing quote, or at the line's end when there is none. The equals sign
    // must follow directly; an empty token after it is accepted.
    if (i + 1 >= line.size() || line[i + 1] != '=') return false;
    // The token is a view into the line, so it is valid only while the caller leaves that line
    // unchanged.
    token = line.substr(i + 2);
    return true;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && rtl::SameText(s.substr(0, prefix.size()), prefix);
}

// The string of a token "text" with its escapes undone; the text ends at the first
// unescaped double quote (or at the end of the line).
std::string UnescapeString(std::string_view token) {
    std::string r;
    // Starts at 1 to pass the opening quote. A lone backslash at the very end has nothing to
    // escape and is kept as a character.
    for (size_t i = 1; i < token.size(); ++i) {
        if (token[i] == '\\' && i + 1 < token.size()) {
            r += token[++i];
        } else if (token[i] == '"') {
            break;
        } else {
            r += token[i];
        }
    }
    return r;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // With "<=" a text that ends in a line feed yields one more, empty line, and an empty text
    // yields a single empty line. ConvertRegExportLines drops the empty ones.
    while (pos <= text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string::npos) e = text.size();
        std::string l = text.substr(pos, e - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
        pos = e + 1;
    }
    return lines;
}

double BytesToDouble(const uint8_t* b) {
    uint64_t u = 0;
    // Byte 7 is the most significant, so the result does not depend on the machine's byte order.
    // Example: six zero bytes followed by F0 3F give 1.0. Infinities and NaNs become 0.
    for (int i = 7; i >= 0; --i) u = u << 8 | b[i];
    double d = std::bit_cast<double>(u);
    return std::isfinite(d) ? d : 0.0;
}

// User records of earlier versions hold the password as text (only scrambled); the station
// keeps a salted hash of it in that field, so the user logs in with the same password and
// the text is gone from the settings file.
void HashLegacyUserPasswords(TTerMemRegistry& reg) {
    if (!reg.OpenKey(TUser::kSection)) return;
    const std::string section = reg.CurrentPath();
    std::vector<std::string> names;
    reg.GetValueNames(names);
    for (const auto& name : names) {
        if (!StartsNoCase(name, "ID")) continue;
        std::vector<uint8_t> value;
        try {
            value = reg.ReadBinaryValue(section, name);
        } catch (const rtl::EConvertError&) {
            continue;
        }
        // Records of another size are left as they are. A record whose scramble flag is clear also
        // passes, because unscrambling it is a successful no-op.
        if (value.size() != kUserRecordValueSize || !UnscrambleUserRecord(value)) continue;
        TUserRecord user = TUserRecord::Deserialize(std::span<const uint8_t>(value).subspan(kRecordHeaderSize));
        // From here the password text lives on only in the user object, so the unscrambled buffer
        // is wiped at once.
        sodium_memzero(value.data(), value.size());
        try {
            std::string hash = HashUserPassword(user.Password);
            // The text is overwritten before the hash takes its place, since the assignment alone
            // need not clear the old characters. If hashing throws, this line is not reached and
            // the handler does the wiping.
            sodium_memzero(user.Password.data(), user.Password.size());
            user.Password = std::move(hash);
        } catch (const rtl::Exception&) {
            // Never kept as text: without its hash the user is disabled until an edit.
            sodium_memzero(user.Password.data(), user.Password.size());
            user.Password.clear();
            user.Flags &= ~USERFLAG_ENABLED;
            TraceLine(kTraceCategory, "Legacy import: user disabled, its password cannot be hashed: ", name);
        }
        // The buffer must start zeroed: ScrambleRecord takes a set lowest bit in the third header
        // word as "already scrambled" and would return without touching the payload. It also fills
        // in the header itself.
        std::vector<uint8_t> stored(kUserRecordValueSize, 0);
        auto rec = user.Serialize();
        std::copy(rec.begin(), rec.end(), stored.begin() + kRecordHeaderSize);
        // Marks the payload bytes that carry fields; ScrambleRecord replaces the others with
        // random bytes.
        auto fields = user.FieldBytes();
        ScrambleUserRecord(stored, fields);
        reg.WriteBinaryData(section, name, static_cast<int>(stored.size()), stored.data());
        sodium_memzero(stored.data(), stored.size());
        sodium_memzero(rec.data(), rec.size());
    }
}

}  // namespace

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    };
    // Works in steps of one 16-bit unit; an odd byte at the end is ignored. A byte-order mark is
    // converted like any character, so it survives the round trip through Utf8ToUtf16Le.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Each half carries ten bits. Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step of 2 below passes the second half.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // a lone surrogate
        // A zero unit becomes a blank, so the resulting text holds no NUL.
        if (u == 0) u = ' ';
        AppendUtf8(out, u);
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        // The replacement character stands unless a sequence decodes. A bad lead byte, a sequence
        // cut off by the end or a wrong continuation byte uses up one byte only, and decoding
        // resumes at the next.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > text.size()) {
                len = 1;
            } else {
                // The shift leaves just the data bits of the lead byte: mask 0x1F for two bytes,
                // 0x0F for three, 0x07 for four.
                cp = c & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) {
                    uint8_t cc = static_cast<uint8_t>(text[i + k]);
                    if ((cc & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        len = 1;
                        break;
                    }
                    cp = cp << 6 | (cc & 0x3F);
                }
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // The reverse of the joining above: 0x1F600 less 0x10000 is 0xF600, whose upper ten
            // bits give D83D and lower ten DE00.
            cp -= 0x10000;
            AppendUtf16(out, 0xD800 + (cp >> 10));
            AppendUtf16(out, 0xDC00 + (cp & 0x3FF));
        } else {
            AppendUtf16(out, cp);
        }
    }
    return out;
}

std::vector<std::string> ConvertRegExportLines(std::vector<std::string> lines) {
    // Joining: empty lines go; a hex value wrapped over several lines ("...,\" followed by
    // lines that begin with blanks) becomes one line.
    std::vector<std::string> joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = std::move(lines[i]);
        if (line.empty()) continue;
        std::string name;
        std::string_view token;
        // Only a hex value ending in a backslash takes in the lines after it. The inner loop
        // advances i as well, so lines taken in are not visited again.
        if (SplitValueLine(line, name, token) && StartsNoCase(token, "hex") && line.back() == '\\') {
            while (i + 1 < lines.size() && lines[i + 1].size() >= 3 && lines[i + 1][0] == ' ') line += lines[++i];
            std::string r;
            for (size_t k = 0; k < line.size(); ++k) {
                // Removes each joint, that is the backslash and all blanks after it: "hex:01,\"
                // followed by "  02" becomes "hex:01,02".
                if (line[k] == '\\' && k + 2 < line.size() && line[k + 1] == ' ' && line[k + 2] == ' ') {
                    k += 2;
                    while (k + 1 < line.size() && line[k + 1] == ' ') ++k;
                    continue;
                }
                r += line[k];
            }
            line = std::move(r);
        }
        joined.push_back(std::move(line));
    }

    // Converting.
    const std::string prefix = rtl::UpperCase(kFullKeyName);
    std::vector<std::string> out;
    for (auto& line : joined) {
        if (line[0] == '[') {
            // The search ignores case by using an upper-cased copy, and the offset is applied to
            // the line itself, so both must have the same length.
            size_t at = rtl::UpperCase(line).find(prefix);
            if (at != std::string::npos) {
                line.erase(at, prefix.size());
                // With the path cut out, the key's own header is just "[]", while a subkey is left
                // as "[\System]" and loses its backslash to become "[System]".
                if (line.size() < 3) continue;  // the key's own header
                if (line[1] == '\\') line.erase(1, 1);
            }
            out.push_back(std::move(line));
            continue;
        }
        std::string name;
        std::string_view token;
        // Lines that are not name and value, such as the unnamed default value "@=...", pass
        // through unchanged.
        if (!SplitValueLine(line, name, token)) {
            out.push_back(std::move(line));
            continue;
        }
        if (!TTerMemRegistry::ValidValueName(name)) {
            TraceLine(kTraceCategory, "Legacy import: value name skipped: ", name);
            continue;
        }
        std::string value;
        if (!token.empty() && token[0] == '"') {
            // Kept in quotes: the store's reads strip them and blanks at the ends survive.
            value = "\"" + UnescapeString(token) + "\"";
        } else if (StartsNoCase(token, "dword:")) {
            int64_t v;
            std::string hex(token.substr(6));
            // At most eight digits, so the number fits 32 bits; it is then read as signed.
            // Examples: "dword:0000000a" gives 10 and "dword:ffffffff" gives -1. Anything that
            // does not parse keeps its token.
            if (hex.size() <= 8 && !hex.empty() && rtl::TryStrToInt("$" + hex, v))
                value = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v)));
            else
                value = std::string(token);
        } else if (StartsNoCase(token, "hex:")) {
            // "hex:01,0a" becomes "010a". Typed forms such as "hex(7):" do not match this prefix
            // and keep their token, commas included.
            for (char c : token.substr(4))
                if (c != ',' && c != ' ') value += c;
        } else {
            value = std::string(token);
        }
        out.push_back(name + "=" + TTerMemRegistry::CleanValue(value));
    }
    return out;
}

bool IsRegExport(std::string_view raw) {
    if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0xFF || static_cast<unsigned char>(raw[1]) != 0xFE)
        return false;
    // 128 bytes are 64 characters, enough to cover the header line without decoding the whole
    // file.
    const std::string head = Utf16LeToUtf8(raw.substr(0, std::min<size_t>(raw.size(), 128)));
    return head.find("Windows Registry Editor") != std::string::npos || head.find("REGEDIT") != std::string::npos;
}

std::string RedactRegExport(std::string_view utf16le) {
    std::string text = Utf16LeToUtf8(utf16le);
    std::string out;
    size_t pos = 0;
    bool userSection = false;    // in the users' key, whose "ID" records hold password texts
    bool deviceSection = false;  // in a device's key, whose "User" is a device account name
    bool skipWrapped = false;  // dropping the wrapped lines of an emptied hex value
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        size_t end = e == std::string::npos ? text.size() : e + 1;
        std::string_view line(text.data() + pos, end - pos);
        pos = end;
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        // The original line ending is kept apart so that emptied lines end just as they did
        // before.
        const std::string_view eol = line.substr(bare.size());
        if (skipWrapped) {
            if (bare.size() >= 3 && bare[0] == ' ') {
                // A dropped line that itself ends in a backslash announces another; the first one
                // without it is the last of the value.
                skipWrapped = bare.back() == '\\';
                continue;
            }
            skipWrapped = false;
        }
        if (!bare.empty() && bare[0] == '[') {
            std::string upper = rtl::UpperCase(bare);
            // Both flags are set anew at each section header. The user test needs the key name at
            // the very end, so subkeys of it do not count; the device test needs a backslash after
            // the name, so only keys below it count.
            userSection = upper.size() >= 8 && upper.compare(upper.size() - 8, 8, "\\USERID]") == 0;
            deviceSection = upper.find("\\IPDEVICES\\") != std::string::npos;
        }
        std::string name;
        std::string_view token;
        if (SplitValueLine(bare, name, token) &&
            (rtl::SameText(name, "Password") || (deviceSection && rtl::SameText(name, "User")))) {
            out += "\"" + name + "\"=\"\"";
            out += eol;
        } else if (userSection && SplitValueLine(bare, name, token) && StartsNoCase(name, "ID") &&
                   StartsNoCase(token, "hex:")) {
            // Keeps everything up to the equals sign and leaves an empty hex value. If the line
            // was wrapped, its continuation lines hold the rest of the record and must go too.
            out += bare.substr(0, bare.size() - token.size());
            out += "hex:";
            out += eol;
            skipWrapped = bare.back() == '\\';
        } else {
            out += line;
        }
    }
    return Utf8ToUtf16Le(out);
}

void ImportLegacyRegistry(TTerMemRegistry& reg) {
    os::TRegistry r;
    r.RootKey = os::HKEY_LOCAL_MACHINE;
    // The false argument keeps a missing key from being created; without the key there is nothing
    // to import and the settings file is not touched.
    if (!r.OpenKey(kLegacyRegistryKey, false)) return;
    r.CloseKey();

    const std::string settings = reg.FileName();
    // Move the current settings file aside, never over an earlier one.
    std::string moved;
    if (rtl::FileExists(settings)) {
        std::string target = settings + ".bak";
        // Tries ".bak", then ".bak.1", ".bak.2" and so on until a name is free.
        for (int n = 1; rtl::FileExists(target); ++n) target = settings + ".bak." + std::to_string(n);
        // An export left in the settings file's place by an import that did not end holds the
        // device accounts in the clear: it is kept only with them emptied.
        std::string current;
        bool kept = false;
        if (os::ReadWholeFile(settings, current) && IsRegExport(current)) {
            // The order matters: the file is removed only once its redacted copy has been written.
            kept = os::WritePrivateFile(target, RedactRegExport(current)) && ::unlink(settings.c_str()) == 0;
            sodium_memzero(current.data(), current.size());
        } else {
            kept = os::RenamePrivateFile(settings, target);
        }
        if (!kept) {
            // The export would replace the settings file; without its copy the import waits.
            TraceLine(kTraceCategory, "Legacy import: the settings file cannot be moved aside: ", settings);
            return;
        }
        // An empty name means there was no earlier settings file; the recovery paths below use
        // that to choose between renaming back and deleting.
        moved = target;
    }
    if (!os::RegExportKey(kExportKeyName, settings)) {
        // No export: put the settings file back; the key stays for the next start.
        if (!moved.empty()) os::RenamePrivateFile(moved, settings);
        TraceLine(kTraceCategory, "Legacy import: the key could not be exported");
        return;
    }
    std::string raw;
    if (!os::ReadWholeFile(settings, raw)) {
        if (!moved.empty()) os::RenamePrivateFile(moved, settings);
        return;
    }
    // The result is not checked, because no later step reads this copy.
    os::WritePrivateFile(FolderOf(settings) + "copy.reg", RedactRegExport(raw));

    std::vector<std::string> lines = SplitLines(Utf16LeToUtf8(raw));
    // The byte-order mark goes with this line, so it cannot end up in the ini text.
    if (!lines.empty()) lines.erase(lines.begin());  // the export's header line
    std::string text;
    for (const auto& l : ConvertRegExportLines(std::move(lines))) {
        text += l;
        text += "\r\n";
    }
    // The export in the settings file's place holds device passwords in the clear; when the
    // import cannot go on, the previous settings file takes its place again.
    auto putBack = [&] {
        if (!moved.empty()) os::RenamePrivateFile(moved, settings);
        else ::unlink(settings.c_str());
        reg.Reload();
    };
    // Replaces the export at the settings path with the converted text, which Reload then reads.
    if (!os::WritePrivateFile(settings, text)) {
        TraceLine(kTraceCategory, "Legacy import: settings file cannot be written: ", settings);
        putBack();
        return;
    }
    if (!reg.Reload()) {
        putBack();
        return;
    }

    if (reg.OpenKey("\\System")) {
        const std::string sys = reg.CurrentPath();
        for (const char* name : {"AutoRebootT", "AutoPowerOffT"}) {
            uint8_t b[8];
            try {
                // The converted text holds these values as the hex of an eight-byte double; a
                // value that cannot be decoded keeps its text and the loop goes on.
                reg.ReadBinaryData(sys, name, 8, b);
            } catch (const rtl::EConvertError&) {
                TraceLine(kTraceCategory, "Legacy import: value left as it is: ", name);
                continue;
            }
            reg.WriteDateTime(sys, name, BytesToDouble(b));
        }
    }
    for (int n = 0;; ++n) {
        // The number is padded to three digits, so 7 opens "IPDev 007". The first number that does
        // not open ends the loop.
        if (!reg.OpenKey("\\IPDevices", rtl::Format("IPDev %.3d", n))) break;
        const std::string dev = reg.CurrentPath();
        for (const char* name : {"User", "Password"}) {
            std::string plain = reg.ReadString(dev, name, "");
            if (!reg.WriteScrambledString(dev, name, plain)) {
                // Never left in the clear: without a key the credential is dropped.
                reg.WriteString(dev, name, "");
                TraceLine(kTraceCategory, "Legacy import: credential could not be encrypted in ", dev);
            }
            std::fill(plain.begin(), plain.end(), '\0');
        }
    }
    HashLegacyUserPasswords(reg);
    // If the save fails the key stays, so its values are still there for the next import.
    if (reg.UpdateFile()) r.DeleteKey(kLegacyRegistryKey);
}
