/*
 * Writes, reads and removes the desktop entry that starts the station at login. The path is worked
 * out on each call from the set folder, XDG_CONFIG_HOME or HOME; with none of them it is empty,
 * and writing and deleting return false. A command line passes through two layers: each argument
 * is quoted for Exec, then the joined line is escaped as a string value. Reading takes the layers
 * off in the opposite order.
 */
#include "platform/os/AutoStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace os {

namespace {
std::mutex gMutex;
std::string gFolder;

// Characters that make an Exec argument need quotes.
bool NeedsQuotes(const std::string& a) {
    if (a.empty()) return true;
    for (char c : a)
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=").find(c) != std::string_view::npos) return true;
    return false;
}
}  // namespace

std::string AutoStartFolder() {
    std::lock_guard<std::mutex> l(gMutex);
    if (!gFolder.empty()) return gFolder;
    // A relative XDG_CONFIG_HOME is passed over, since it would make the folder depend on the
    // current directory.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/autostart";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/autostart";
    return {};
}

void SetAutoStartFolder(const std::string& folder) {
    std::lock_guard<std::mutex> l(gMutex);
    gFolder = folder;
}

std::string AutoStartFile() {
    std::string f = AutoStartFolder();
    return f.empty() ? f : f + "/tervolanix.desktop";
}

std::string DesktopExecQuote(const std::string& arg) {
    std::string out;
    // "%" introduces field codes in Exec; a literal one is doubled.
    std::string a;
    for (char c : arg) {
        if (c == '%') a += "%%";
        else if (c == '\n' || c == '\r') a += ' ';
        else a += c;
    }
    // The test sees the changed text: a line break has become a space by now, which forces quotes
    // and keeps the entry on one line. An empty argument becomes "", or it would vanish between
    // the spaces.
    if (!NeedsQuotes(a)) return a;
    out += '"';
    for (char c : a) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool AutoStartWrite(const std::vector<std::string>& commandLine) {
    std::string folder = AutoStartFolder();
    if (folder.empty() || commandLine.empty()) return false;
    std::error_code ec;
    // The error code is not tested; a folder that could not be made shows as a failed open below.
    std::filesystem::create_directories(folder, ec);
    std::string exec;
    for (const auto& a : commandLine) {
        if (!exec.empty()) exec += ' ';
        exec += DesktopExecQuote(a);
    }
    // Escapes of the desktop-entry string type apply to the whole value.
    std::string value;
    // Example: the argument a$b is quoted as "a\$b" and stored as "a\\$b". Reading first halves
    // the backslashes, then the quote rules drop the one left and give a$b.
    for (char c : exec) {
        if (c == '\\') value += "\\\\";
        else value += c;
    }
    std::string tmp = AutoStartFile() + ".tmp";
    {
        // The stream lives in its own block so that it is closed, and its buffer written out,
        // before the rename puts the file in place of the old entry.
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o) return false;
        o << "[Desktop Entry]\nType=Application\nName=TervolanixServer\nExec=" << value
          << "\nX-GNOME-Autostart-enabled=true\n";
        if (!o) return false;
    }
    return std::rename(tmp.c_str(), AutoStartFile().c_str()) == 0;
}

bool AutoStartDelete() {
    std::string f = AutoStartFile();
    if (f.empty()) return false;
    // An entry that was not there counts as removed.
    return ::unlink(f.c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> AutoStartRead() {
    std::ifstream in(AutoStartFile());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Exec=", 0) != 0) continue;
        // Undo the string escapes, then split by the Exec quoting rules.
        std::string v, s = line.substr(5);
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
                v += '\\';
                ++i;
            } else {
                v += s[i];
            }
        }
        std::vector<std::string> args;
        std::string cur;
        bool inQuotes = false, any = false;
        for (size_t i = 0; i < v.size(); ++i) {
            char c = v[i];
            if (inQuotes) {
                if (c == '\\' && i + 1 < v.size()) cur += v[++i];
                else if (c == '"') inQuotes = false;
                else cur += c;
            } else if (c == '"') {
                inQuotes = any = true;
            } else if (c == ' ') {
                // "any" records that quotes were opened, so "" still gives an empty argument while
                // a run of spaces gives none.
                if (any || !cur.empty()) args.push_back(cur);
                cur.clear();
                any = false;
            } else if (c == '%' && i + 1 < v.size() && v[i + 1] == '%') {
                cur += '%';
                ++i;
            } else {
                cur += c;
            }
        }
        if (any || !cur.empty()) args.push_back(cur);
        return args;
    }
    return {};
}

}  // namespace os
