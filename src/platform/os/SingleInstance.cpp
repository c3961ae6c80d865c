#include "platform/os/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/os/ProgramFolder.h"

namespace os {

std::string InstanceLockFile() { return GetProgramFolder() + "tervolanix.lock"; }

bool TFileLock::TryAcquire(const std::string& fileName) {
    if (fFd >= 0) return true;
    // Only the station's own user may open the lock file: any process that can open it can
    // hold its lock and so keep the station from starting. A lock file left readable by an
    // older start is made private again.
    int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid == ::geteuid() && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return false;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) < 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fFd = fd;
    return true;
}

void TFileLock::Release() {
    if (fFd >= 0) {
        ::close(fFd);  // closing the only descriptor releases the lock
        fFd = -1;
    }
}

namespace {
std::mutex gMutex;
TFileLock gLock;
bool gTried = false;
bool gResult = false;
}  // namespace

bool AcquireInstanceLock() {
    std::lock_guard<std::mutex> l(gMutex);
    if (!gTried) {
        gTried = true;
        gResult = gLock.TryAcquire(InstanceLockFile());
    }
    return gResult;
}

void ReleaseInstanceLock() {
    std::lock_guard<std::mutex> l(gMutex);
    gLock.Release();
    gTried = false;
    gResult = false;
}

}  // namespace os
