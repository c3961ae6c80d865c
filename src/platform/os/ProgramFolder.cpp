/*
 * Relative paths with "\" are turned into real ones here: the program folder is found once and
 * kept under a mutex, then each path component is matched against the disk, first exactly and then
 * without case. Folder strings end in "/", so names can be appended directly.
 */
#include "platform/os/ProgramFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/rtl/SysUtils.h"

namespace os {

namespace {
std::mutex gMutex;
std::string gFolder;

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

bool Exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

std::string GetProgramFolder() {
    std::lock_guard<std::mutex> l(gMutex);
    if (gFolder.empty()) {
        // The environment variable wins over the executable's own place; an empty value counts as
        // unset.
        if (const char* env = std::getenv("TERVO_PROGRAM_DIR"); env && *env) {
            gFolder = WithSlash(env);
        } else {
            char buf[PATH_MAX];
            ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
            // readlink writes no terminating zero, so the length comes from its result. If it
            // fails, "./x" makes the folder "./".
            std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./x");
            // An executable directly under the root, "/x", leaves an empty string, which WithSlash
            // turns into "/".
            gFolder = WithSlash(exe.substr(0, exe.find_last_of('/')));
        }
    }
    return gFolder;
}

void SetProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> l(gMutex);
    // An empty folder becomes "/"; it does not bring the automatic search back.
    gFolder = WithSlash(folder);
}

std::string ToPosixSeparators(std::string_view path) {
    std::string r(path);
    for (auto& c : r)
        if (c == '\\') c = '/';
    return r;
}

std::string ResolveNoCase(const std::string& folder, std::string_view relative) {
    std::string cur = WithSlash(folder);
    std::string rel = ToPosixSeparators(relative);
    auto parts = rtl::SplitString(rel, '/');
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == ".") continue;
        std::string cand = cur + part;
        if (!Exists(cand)) {
            if (DIR* d = ::opendir(cur.c_str())) {
                while (dirent* e = ::readdir(d)) {
                    if (rtl::SameText(e->d_name, part)) {
                        // The first match in folder order is taken. Without a match the name stays
                        // as written, so a file yet to be created still gets a path.
                        cand = cur + e->d_name;
                        break;
                    }
                }
                ::closedir(d);
            }
        }
        // Only components before the last get a slash, as the last may be a file.
        cur = i + 1 < parts.size() ? WithSlash(cand) : cand;
    }
    return cur;
}

std::string ProgramPath(std::string_view relative) { return ResolveNoCase(GetProgramFolder(), relative); }

std::string SafeFileNameComponent(std::string_view name) {
    std::string r;
    r.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|') {
            r += '_';
        } else if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            // Both dots are replaced and the second is skipped: "a..b" becomes "a__b", while the
            // single dot in "a.txt" stays.
            r += "__";
            ++i;
        } else {
            r += static_cast<char>(c);
        }
    }
    // An empty name or "." would name no file of its own.
    if (r.empty() || r == ".") r = "_";
    return r;
}

}  // namespace os
