#include "platform/os/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/os/ProgramFolder.h"

namespace os {

std::string InstanceLockFile() { return GetProgramFolder() + "tervolanix.lock"; }

bool TFileLock::TryAcquire(const std::string& fileName) {
    if (fFd >= 0) return true;
    int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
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
