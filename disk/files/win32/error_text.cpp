// Windows error codes and errno values as the texts Linux gives for the same
// failure: the C library's own texts differ ("Filename too long"), and most
// system codes have no errno of their own.
#include "files/error_text.h"

#include "files/win32/error_codes.h"

#include <cerrno>
#include <cstring>

namespace
{

// The system's own words for a code that Linux has no text for.
std::string system_message(DWORD error)
{
    // A message that does not fit in this buffer makes the call fail, which gives n = 0 and so the
    // numbered text at the end.
    char text[512] = {};
    // No arguments are passed for inserts such as %1, so the flag to ignore them must stay:
    // without it the call would look for values that are not there.
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string message(text, n);
    // System messages usually end in a full stop and a line end, which would break up a line the
    // text is put into: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

// Gives a string literal, so the pointer stays valid for good, or null for a value not listed,
// which error_text takes as its cue to ask the C library.
const char *linux_text(int error)
{
    switch (error) {
    case EPERM:
        return "Operation not permitted";
    case ENOENT:
        return "No such file or directory";
    case EINTR:
        return "Interrupted system call";
    case EIO:
        return "Input/output error";
    case ENXIO:
        return "No such device or address";
    case EBADF:
        return "Bad file descriptor";
    case EAGAIN:
        return "Resource temporarily unavailable";
    case ENOMEM:
        return "Cannot allocate memory";
    case EACCES:
        return "Permission denied";
    case EBUSY:
        return "Device or resource busy";
    case EEXIST:
        return "File exists";
    case EXDEV:
        return "Invalid cross-device link";
    case ENODEV:
        return "No such device";
    case ENOTDIR:
        return "Not a directory";
    case EISDIR:
        return "Is a directory";
    case EINVAL:
        return "Invalid argument";
    case ENFILE:
        return "Too many open files in system";
    case EMFILE:
        return "Too many open files";
    case EFBIG:
        return "File too large";
    case ENOSPC:
        return "No space left on device";
    case ESPIPE:
        return "Illegal seek";
    case EROFS:
        return "Read-only file system";
    case EMLINK:
        return "Too many links";
    case EPIPE:
        return "Broken pipe";
    case ENAMETOOLONG:
        return "File name too long";
    case ENOLCK:
        return "No locks available";
    case ENOSYS:
        return "Function not implemented";
    case ENOTEMPTY:
        return "Directory not empty";
    case ELOOP:
        return "Too many levels of symbolic links";
    case ECANCELED:
        return "Operation canceled";
    default:
        return nullptr;
    }
}

} // namespace

// Many codes share one errno value, so the mapping cannot be undone; a caller that must tell two
// of them apart has to test the Windows code first. It only returns the value and leaves errno
// itself alone.
int errno_of(DWORD error)
{
    switch (error) {
    // A missing file and a missing directory look the same from here on, which is why open_name
    // checks for ERROR_FILE_NOT_FOUND itself before it creates a new file.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME: // a directory of the path that no file system can hold
        return ENOENT;
    // open_in_place turns EACCES into FileStatus::unsafe, so a code moved into or out of this
    // group changes that status as well as the text.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_ACCESS:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_TOO_MANY_LINKS:
        return EMLINK;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: // Wine's word for a pipe whose reader is gone
        return EPIPE;
    case ERROR_INVALID_HANDLE: // a console name without a console
        return ENXIO;
    case ERROR_BUSY:
    case ERROR_DRIVE_LOCKED:
        return EBUSY;
    case ERROR_DEV_NOT_EXIST:
        return ENODEV;
    case ERROR_SEEK_ON_DEVICE:
        return ESPIPE;
    case ERROR_CALL_NOT_IMPLEMENTED:
        return ENOSYS;
    case ERROR_OPERATION_ABORTED:
        return ECANCELED;
    // Media errors: what Linux reports as an I/O error.
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
        return EIO;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    default:
        // ERROR_NOT_READY, 21, has no case above and becomes 65536 + 21 = 65557; error_text
        // subtracts the base again and asks the system about 21.
        return UNMAPPED_WINDOWS_ERROR + static_cast<int>(error);
    }
}

// Takes both plain errno values and the shifted codes from errno_of; the base lies far above the
// errno values, so one comparison tells them apart.
std::string error_text(int error)
{
    if (error >= UNMAPPED_WINDOWS_ERROR)
        return system_message(static_cast<DWORD>(error - UNMAPPED_WINDOWS_ERROR));
    // Asked before the C library, so that a listed value reads the same whatever wording the
    // library has.
    if (const char *text = linux_text(error))
        return text;
    return std::strerror(error);
}
