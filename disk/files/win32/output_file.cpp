// Win32 output files, on Win32 handles throughout. A regular file is
// replaced by a new file beside it that takes the replaced file's attributes
// and security descriptor, is flushed (FlushFileBuffers) and is renamed over
// it with MoveFileExW (replace, write-through). What the handle reaches
// decides what a name is; Windows error codes become the errno values whose
// texts Linux gives for the same failure. Paths go to the wide-character
// calls, in the \\?\ form where they are long.
#include "files/output_file.h"

#include "files/interrupts.h"
#include "files/plain_names.h"
#include "files/win32/device_path.h"
#include "files/win32/error_codes.h"
#include "files/win32/wide_path.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace
{

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a replacement keeps of the replaced file's attributes; a read-only
// file is never replaced.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr SECURITY_INFORMATION KEPT_SECURITY = DACL_SECURITY_INFORMATION;

HANDLE as_handle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t as_intptr(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

// A last component that Windows cannot create as a file: a character it
// forbids in names, a colon that is no drive's (a colon opens a stream of a
// file), or a trailing dot or blank, which Windows strips from a name.
bool is_invalid_file_name(std::string_view name)
{
    std::size_t start = name.find_last_of("\\/");
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view leaf = name.substr(start);
    if (start == 0 && leaf.size() >= 2 && leaf[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(leaf[0])) != 0)
        leaf.remove_prefix(2);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return false; // a directory, which the open reports
    constexpr std::string_view FORBIDDEN = "<>:\"|?*";
    auto invalid = [FORBIDDEN](char c) {
        return static_cast<unsigned char>(c) < 0x20 || FORBIDDEN.find(c) != std::string_view::npos;
    };
    return std::ranges::any_of(leaf, invalid) || leaf.back() == '.' || leaf.back() == ' ';
}

// The path of the file a handle reaches, links followed; empty when the
// system cannot tell.
std::wstring final_path(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED);
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
}

std::vector<std::uint8_t> security_of(HANDLE handle)
{
    std::vector<std::uint8_t> security(256);
    for (;;) {
        DWORD needed = 0;
        if (GetKernelObjectSecurity(handle, KEPT_SECURITY, security.data(),
                                    static_cast<DWORD>(security.size()), &needed)) {
            security.resize(GetSecurityDescriptorLength(security.data()));
            return security;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= security.size())
            return {};
        security.resize(needed);
    }
}

// "dir\" of "dir\name" (the separator kept), "C:" of "C:name", "" for a bare name.
std::wstring directory_of(const std::wstring &path)
{
    std::size_t at = path.find_last_of(L"\\/:");
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

// A new file of this run beside the target, removed again if an interrupt
// ends the run; INVALID_HANDLE_VALUE with errno when the directory takes none.
HANDLE make_temporary(const std::wstring &target, std::wstring &temporary)
{
    std::wstring dir = directory_of(target);
    auto clock = static_cast<unsigned>(GetTickCount());
    DWORD error = ERROR_SUCCESS;
    for (unsigned attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
        temporary =
            win32_path(dir + widened(temporary_name(static_cast<unsigned>(GetCurrentProcessId()),
                                                    clock, attempt)));
        // Shared for deleting, so that the interrupt handler can remove it;
        // an interrupt between the creation and the arming would leave it.
        hold_interrupts();
        HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE)
            remove_on_interrupt(0, temporary);
        release_interrupts();
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    errno = errno_of(error);
    temporary.clear();
    return INVALID_HANDLE_VALUE;
}

int seek_to(HANDLE handle, std::uint64_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(handle, at, nullptr, FILE_BEGIN))
        return 0;
    set_errno_from_last_error();
    return -1;
}

// `done` tells how much was written when it fails.
int write_all(HANDLE handle, std::span<const std::uint8_t> data, std::size_t &done)
{
    done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        if (!WriteFile(handle, data.data() + done, static_cast<DWORD>(data.size() - done), &n,
                       nullptr)) {
            set_errno_from_last_error();
            return -1;
        }
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += n;
    }
    return 0;
}

int flush(HANDLE handle)
{
    if (FlushFileBuffers(handle))
        return 0;
    set_errno_from_last_error();
    return -1;
}

int cut_at(HANDLE handle, std::uint64_t length)
{
    if (seek_to(handle, length) != 0)
        return -1;
    if (SetEndOfFile(handle))
        return 0;
    set_errno_from_last_error();
    return -1;
}

// The bytes of the file the output replaces, as far as its old_length and
// the save's limit, from a handle at its start: 0, or -1 with errno.
int read_old_bytes(HANDLE handle, OutputFile &file)
{
    file.old_bytes.resize(std::min(file.old_length, file.largest_replaced));
    std::size_t got = 0;
    while (got < file.old_bytes.size()) {
        DWORD n = 0;
        if (!ReadFile(handle, file.old_bytes.data() + got,
                      static_cast<DWORD>(file.old_bytes.size() - got), &n, nullptr) ||
            n == 0) {
            if (n == 0)
                errno = EIO;
            else
                set_errno_from_last_error();
            return -1;
        }
        got += n;
    }
    file.old_read = true;
    return 0;
}

// What the file looked at holds, read on a handle of its own; a file that
// may not be read, or another one at the name meanwhile, leaves it unread.
void keep_old_bytes(OutputFile &file)
{
    HANDLE handle = CreateFileW(file.target.c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) && same_file(file_id_from(info), file.identity))
        read_old_bytes(handle, file);
    CloseHandle(handle);
}

// Whether the file at the target is one of the save's own kind by its first
// bytes, read on a handle of its own; false where it cannot be read.
bool of_own_kind(const std::wstring &path, const OutputFile &file)
{
    if (file.own_kind == nullptr)
        return false;
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    std::vector<std::uint8_t> first(OWN_KIND_BYTES);
    BY_HANDLE_FILE_INFORMATION info;
    DWORD n = 0;
    bool read = GetFileInformationByHandle(handle, &info) &&
                same_file(file_id_from(info), file.identity) &&
                ReadFile(handle, first.data(), static_cast<DWORD>(first.size()), &n, nullptr);
    CloseHandle(handle);
    first.resize(n);
    return read && file.own_kind(first);
}

// The in-place way for an existing file: its old first bytes and length are
// kept to be put back. Refused when they cannot be read, and for a file
// with other names, which would all get the sector.
FileStatus open_in_place(const std::wstring &path, OutputFile &file)
{
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return errno == EACCES ? FileStatus::unsafe : FileStatus::failed;
    }
    // The file looked at, not one that took its name meanwhile.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        !same_file(file_id_from(info), file.identity)) {
        CloseHandle(handle);
        errno = EAGAIN;
        return FileStatus::failed;
    }
    if (info.nNumberOfLinks > 1) {
        CloseHandle(handle);
        return FileStatus::other_names;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        set_errno_from_last_error();
        close_keeping_errno(handle);
        return FileStatus::unsafe;
    }
    file.old_length = static_cast<std::uint64_t>(size.QuadPart);
    if (read_old_bytes(handle, file) != 0) {
        close_keeping_errno(handle);
        return FileStatus::unsafe;
    }
    file.way = OutputWay::in_place;
    file.handle = as_intptr(handle);
    return FileStatus::ok;
}

// A regular file at the name, or a name still free: a new file beside it
// takes its name; where none can be made, an existing file is rewritten in
// place.
FileStatus open_file(bool exists, OutputFile &file)
{
    HANDLE handle = make_temporary(file.target, file.temporary);
    if (handle != INVALID_HANDLE_VALUE) {
        file.way = OutputWay::replace;
        file.handle = as_intptr(handle);
        return FileStatus::ok;
    }
    // Rewritten in place, a file longer than the limit could not get its old bytes back.
    if (!exists || file.replace_only || file.old_length > file.largest_replaced)
        return FileStatus::failed;
    return open_in_place(file.target, file);
}

// Standard output, written through a copy of its handle: where it stands
// and as it was opened (appending or not), nothing else of its file changed.
FileStatus open_standard_output(OutputFile &file)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE process = GetCurrentProcess();
    HANDLE handle = nullptr;
    if (output == INVALID_HANDLE_VALUE || output == nullptr ||
        !DuplicateHandle(process, output, process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        errno = EBADF;
        return FileStatus::failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool described = GetFileInformationByHandle(handle, &info);
    FileId identity = described ? file_id_from(info) : partly_described_file(handle);
    if (!identity.known && handle_is_disk(handle)) {
        CloseHandle(handle);
        return FileStatus::disk;
    }
    // The placeholder of a closed standard output (a directory handle) takes no write.
    if (described && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        errno = EBADF;
        return FileStatus::failed;
    }
    file.way = OutputWay::direct;
    file.handle = as_intptr(handle);
    file.identity = identity;
    file.standard_output = true;
    return FileStatus::ok;
}

bool is_standard_output_file(const FileId &id)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    return output != INVALID_HANDLE_VALUE && output != nullptr &&
           same_file(id, handle_file_id(output));
}

// What no file is (the null device, a console, a pipe) is written as it is.
FileStatus open_stream(HANDLE handle, OutputFile &file)
{
    // A console's input takes no sector.
    DWORD events = 0;
    if (GetNumberOfConsoleInputEvents(handle, &events)) {
        CloseHandle(handle);
        errno = EBADF;
        return FileStatus::failed;
    }
    file.way = OutputWay::direct;
    file.handle = as_intptr(handle);
    file.identity = handle_file_id(handle);
    return FileStatus::ok;
}

// One open of the name for writing, then everything on that handle.
FileStatus open_name(const std::string &name, OutputFile &file)
{
    std::wstring path = win32_path(name);
    if (has_overlong_part(path)) {
        errno = ENAMETOOLONG;
        return FileStatus::failed;
    }
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            file.target = path;
            return open_file(false, file);
        }
        // A directory, or a file that may not be written (a read-only one too).
        errno =
            error == ERROR_ACCESS_DENIED && is_directory(name.c_str()) ? EISDIR : errno_of(error);
        return FileStatus::failed;
    }
    if (handle_is_disk(handle)) {
        CloseHandle(handle);
        return FileStatus::disk;
    }
    DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    bool described = GetFileInformationByHandle(handle, &info);
    if (type != FILE_TYPE_DISK || !described)
        return open_stream(handle, file);
    // The file that standard output is open on gets the sector where it stands.
    if (is_standard_output_file(file_id_from(info))) {
        CloseHandle(handle);
        return open_standard_output(file);
    }
    // A read-only file stays refused, also where the system would let the run write it.
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        CloseHandle(handle);
        errno = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EACCES;
        return FileStatus::failed;
    }
    // The replacement keeps what this very file has, and replaces it where
    // its links lead.
    file.identity = file_id_from(info);
    file.replaces = true;
    file.old_length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (file.old_length > file.largest_replaced && !of_own_kind(path, file)) {
        CloseHandle(handle);
        return FileStatus::too_large;
    }
    file.attributes = info.dwFileAttributes & KEPT_ATTRIBUTES;
    file.security = security_of(handle);
    file.target = final_path(handle);
    CloseHandle(handle);
    if (file.target.empty())
        file.target = path; // the system cannot tell (Wine, for a long path): the name as given
    keep_old_bytes(file);
    return open_file(true, file);
}

// The replacement takes the replaced file's attributes and security descriptor.
int keep_what_it_replaces(const OutputFile &file)
{
    HANDLE handle = as_handle(file.handle);
    if (!file.replaces)
        return 0;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        set_errno_from_last_error();
        return -1;
    }
    basic.FileAttributes = file.attributes != 0 ? file.attributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
        set_errno_from_last_error();
        return -1;
    }
    // A descriptor that is the same already is left alone: Wine turns a
    // descriptor that is set into Unix permission bits only roughly.
    if (!file.security.empty() && security_of(handle) != file.security &&
        !SetKernelObjectSecurity(handle, KEPT_SECURITY,
                                 const_cast<std::uint8_t *>(file.security.data()))) {
        set_errno_from_last_error();
        return -1;
    }
    return 0;
}

} // namespace

int write_at(std::intptr_t handle, std::span<const std::uint8_t> data, std::uint64_t offset,
             std::size_t &done)
{
    done = 0;
    return seek_to(as_handle(handle), offset) == 0 ? write_all(as_handle(handle), data, done) : -1;
}

int flush_file(std::intptr_t handle)
{
    return flush(as_handle(handle));
}

int cut_file(std::intptr_t handle, std::uint64_t length)
{
    return cut_at(as_handle(handle), length);
}

FileStatus open_output(const std::string &name, OutputFile &file, const OutputLimits &limits)
{
    file = OutputFile{};
    file.largest_replaced = limits.largest_replaced;
    file.largest_written = limits.largest_written;
    file.own_kind = limits.own_kind;
    file.replace_only = limits.replace_only;
    if (name == STANDARD_OUTPUT_NAME)
        return open_standard_output(file);
    if (names_device(name))
        return FileStatus::disk;
    if (is_invalid_file_name(name))
        return FileStatus::invalid_name;
    // The device would take the bytes, and no file would hold them.
    if (is_device_name_with_extension(name))
        return FileStatus::device_name;
    return open_name(name, file);
}

FileStatus write_output(OutputFile &file, std::span<const std::uint8_t> bytes)
{
    HANDLE handle = as_handle(file.handle);
    std::size_t done = 0;
    switch (file.way) {
    case OutputWay::replace:
        return write_all(handle, bytes, done) == 0 && flush(handle) == 0 ? FileStatus::ok
                                                                         : FileStatus::failed;
    case OutputWay::in_place:
        return file_status(write_in_place(file, bytes));
    case OutputWay::direct:
        // A file written through standard output is made durable too.
        return file_status(write_all(handle, bytes, done) == 0 &&
                                   (GetFileType(handle) != FILE_TYPE_DISK || flush(handle) == 0)
                               ? 0
                               : -1);
    }
    return FileStatus::failed;
}

FileStatus rename_output(OutputFile &file)
{
    if (keep_what_it_replaces(file) != 0)
        return FileStatus::failed;
    // Windows renames no file that is still open.
    if (close_output(file) != FileStatus::ok)
        return FileStatus::failed;
    hold_interrupts();
    bool moved = MoveFileExW(file.temporary.c_str(), win32_path(file.target).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    DWORD error = GetLastError();
    if (moved) {
        forget_on_interrupt();
        file.temporary.clear();
    }
    release_interrupts();
    if (!moved) {
        errno = errno_of(error);
        return FileStatus::failed;
    }
    return FileStatus::ok;
}

FileStatus close_output(OutputFile &file)
{
    if (file.handle == -1)
        return FileStatus::ok;
    bool closed = CloseHandle(as_handle(file.handle));
    file.handle = -1;
    if (closed)
        return FileStatus::ok;
    set_errno_from_last_error();
    return FileStatus::failed;
}

void remove_temporary(OutputFile &file)
{
    if (!file.temporary.empty()) {
        DeleteFileW(file.temporary.c_str());
        forget_on_interrupt();
    }
    file.temporary.clear();
}

bool is_standard_output(const OutputFile &file)
{
    return file.standard_output || is_standard_output_file(file.identity);
}
