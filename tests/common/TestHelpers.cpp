/*
 * Gives tests a throwaway program folder, trims settings text, and runs a check under another user
 * id. The folder object registers its path with the os layer when built and deletes the tree when
 * destroyed, and its file methods take paths relative to it. The folder-mode helper must run
 * before the forked probe, since the child has given up the rights to change modes.
 */
#include "common/TestHelpers.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/os/ProgramFolder.h"

namespace fs = std::filesystem;

TTempProgramFolder::TTempProgramFolder(bool withResources) {
    std::string tmpl = (fs::temp_directory_path() / "tervo-test-XXXXXX").string();
    // mkdtemp rewrites the X's inside tmpl itself, so the real name is known only after this call.
    // The slash is added later because paths are joined by plain concatenation.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    fPath = tmpl + "/";
    if (withResources)
        fs::copy(TERVO_RESOURCES_DIR, fPath, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    os::SetProgramFolder(fPath);
}

TTempProgramFolder::~TTempProgramFolder() {
    // With an error code the removal reports failure without throwing, which inside a destructor
    // would end the process.
    std::error_code ec;
    fs::remove_all(fPath, ec);
}

void TTempProgramFolder::WriteFile(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(fPath) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TTempProgramFolder::ReadFile(const std::string& rel) const { return ReadWholeFile(fPath + rel); }

std::string ReadWholeFile(const std::string& path) {
    std::ifstream i(path, std::ios::binary);
    std::ostringstream ss;
    ss << i.rdbuf();
    return ss.str();
}

std::string WithoutDefaultRecording(const std::string& ini) {
    static const char* const kSections[] = {"[Schedule000]", "[Schedule001]", "[Channel 0000]",
                                            "[Channel 0001]", "[Channel 0002]", "[Channel 0003]"};
    std::string out;
    bool skip = false;
    size_t pos = 0;
    while (pos < ini.size()) {
        size_t end = ini.find('\n', pos);
        end = end == std::string::npos ? ini.size() : end + 1;
        const std::string line = ini.substr(pos, end - pos);
        // Each header first switches skipping off, so a "[Channel 0004]" after a dropped "[Channel
        // 0003]" is kept. Matching by prefix tolerates the line ending still attached.
        if (!line.empty() && line[0] == '[') {
            skip = false;
            for (const char* s : kSections)
                if (line.rfind(s, 0) == 0) skip = true;
        } else if (!line.empty() && line[0] == ';' && line.find("built-in schedules") != std::string::npos) {
            pos = end;
            continue;
        }
        if (!skip) out += line;
        pos = end;
    }
    return out;
}

int RunAsOtherUser(int (*probe)(const std::string& arg), const std::string& arg) {
    if (::geteuid() != 0) return kCannotSwitchUser;
    pid_t pid = ::fork();
    if (pid < 0) return kCannotSwitchUser;
    if (pid == 0) {
        // Groups and group id go first, because after setuid the process may no longer change
        // them. _exit keeps the child from running the exit handlers inherited from the test
        // process.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kCannotSwitchUser);
        ::_exit(probe(arg));
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return kCannotSwitchUser;
    return WEXITSTATUS(status);
}

void OpenFoldersToOtherUsers(const std::string& folder) {
    fs::path tmp = fs::temp_directory_path();
    for (fs::path p = fs::path(folder); !p.empty() && p != tmp && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        // The mode is only widened: 0700 becomes 0711, and bits already set stay.
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(p.c_str(), st.st_mode | 0711);
    }
}
