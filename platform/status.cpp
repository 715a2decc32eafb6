/*
 * Each factory fills in one of three reasons (a system error with its step, fixed words, or owned
 * words) on a default-constructed success, and Reason() turns whichever is set into one line.
 * Words win over an error number, and an error number over fixed text alone.
 */
#include "status.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

Status Status::SystemError(int error, const char* step) {
    Status status;
    status.kind_ = Kind::Failed;
    status.error_ = error;
    // A null step becomes "", so Text() never returns null.
    status.text_ = step != nullptr ? step : "";
    return status;
}

Status Status::Worded(Kind kind, const char* words) {
    Status status;
    status.kind_ = kind;
    status.text_ = words != nullptr ? words : "";
    return status;
}

Status Status::Fixed(const char* words) { return Worded(Kind::Failed, words); }

// error_ stays 0 and text_ "", so Reason() returns these words unchanged.
Status Status::Because(std::string words) {
    Status status;
    status.kind_ = Kind::Failed;
    status.words_ = std::move(words);
    return status;
}

#ifdef _WIN32
Status Status::WindowsError(unsigned long code, const char* step) {
    int error = 0;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: error = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: error = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: error = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: error = ENOSPC; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: error = EINVAL; break;
    case ERROR_WRITE_PROTECT: error = EROFS; break;
    case ERROR_FILENAME_EXCED_RANGE: error = ENAMETOOLONG; break;
    default: break;
    }
    // A code with no errno equivalent becomes EIO, and only then is windowsCode_ kept.
    // ERROR_DISK_FULL gives ENOSPC and the system's text; an unmapped 1117 gives "STEP: Windows
    // error 1117".
    Status status = SystemError(error != 0 ? error : EIO, step);
    if (error == 0) status.windowsCode_ = code;
    return status;
}
#endif

Status Status::Protected() { return Worded(Kind::Protected, "is a file being read"); }

Status Status::Unpositionable(const char* words) { return Worded(Kind::Unpositionable, words); }

std::string Status::Reason() const {
    if (kind_ == Kind::Ok) return std::string();
    if (!words_.empty()) return words_;
    if (error_ == 0) return text_;
    std::string reason = text_;
    // The separator is added only when there is a step: EACCES with step "cannot create the file"
    // gives "cannot create the file: " followed by strerror's text.
    if (!reason.empty()) reason += ": ";
    if (windowsCode_ != 0) {
        reason += "Windows error " + std::to_string(windowsCode_);
    } else {
        reason += std::strerror(error_);
    }
    return reason;
}

}  // namespace platform
