/*
 * Files are written by filling a temporary neighbour and renaming it over the target, and copying
 * is a whole read followed by such a write. The write steps run in a fixed order: mode, data,
 * flush, close, rename. A failure at one of them removes the temporary file and leaves the old
 * target as it was.
 */
#include "platform/os/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace os {

namespace {

bool WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so each round goes on from what is done; a signal
        // before any byte only repeats the call.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WritePrivateFile(const std::string& fileName, std::string_view data) {
    if (fileName.empty()) return false;
    // One generator per thread, so concurrent writers need no lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(gen()));
        tmp = fileName + suffix;
        // O_EXCL refuses a name that already exists; only that error leads to another random name,
        // up to 16 tries.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // The flush comes before the rename, so the final name does not point to data that is not yet
    // stored.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
    // close stands on the left of && so that it runs even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), fileName.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool ReadWholeFile(const std::string& fileName, std::string& out) {
    out.clear();
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool CopyPrivateFile(const std::string& source, const std::string& dest) {
    std::string data;
    struct stat st {};
    // Only a regular file goes on; opening a pipe, for instance, could block.
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ReadWholeFile(source, data) && WritePrivateFile(dest, data);
}

bool RenamePrivateFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    ::chmod(to.c_str(), 0600);
    return true;
}

bool CreatePrivateFolders(const std::string& path) {
    if (path.empty()) return false;
    std::string part;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        // Each round takes a longer prefix: "/a/b" gives "" (skipped), "/a", then "/a/b".
        part = path.substr(0, next);
        pos = next + 1;
        if (part.empty()) continue;  // the root
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // EEXIST is accepted because another process may have made the folder since the stat; the
        // last check catches a non-folder.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        // the umask can only take rights away; the mode is set once more in case it added some
        ::chmod(part.c_str(), 0700);
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFilePrivate(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return true;
    // Keeps the owner's bits only: 0640 becomes 0600 and 0755 becomes 0700.
    return ::chmod(fileName.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace os
