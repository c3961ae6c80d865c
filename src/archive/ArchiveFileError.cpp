/*
 * Sorts errno values into the few reasons of TFileError and gives each reason its fixed text.
 */
#include "archive/ArchiveFileError.h"

#include <cerrno>

namespace archive {

const char* FileErrorText(TFileError Error) {
    switch (Error) {
        case TFileError::None:
            return "no error";
        case TFileError::Missing:
            return "missing";
        case TFileError::DiskFull:
            return "disk full";
        case TFileError::DamagedHead:
            return "damaged head";
        case TFileError::Locked:
            return "locked by another process";
        // Leaves the switch, so a value outside the enumeration gets the general text too.
        case TFileError::Failed:
            break;
    }
    return "input/output error";
}

TFileError FileErrorOf(int ErrorNumber) {
    switch (ErrorNumber) {
        case ENOENT:
        case ENOTDIR:
            return TFileError::Missing;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return TFileError::DiskFull;
        // On Linux this is the same number as EAGAIN, so the two cannot both be cases here.
        case EWOULDBLOCK:
            return TFileError::Locked;
        default:
            return TFileError::Failed;
    }
}

}  // namespace archive
