// POSIX output files. A name is resolved one component at a time on directory
// handles, so that a symbolic link is followed only where the kernel's
// protected-symlinks rule would follow it, whatever that rule is set to on
// this machine. A regular file is replaced by a new file made in its own
// directory (O_EXCL), fsynced and renamed over it (renameat); the directory
// is fsynced after.
#include "files/output_file.h"

#include "files/interrupts.h"
#include "files/posix/handles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{

constexpr int MAX_LINK_HOPS = 40;
// A name that changes its kind between the look and the open is looked at again, this often.
constexpr int MAX_RETRIES = 8;

int as_fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

// Where a name ends: the directory that holds its last component, and that
// component, which is no symbolic link (or nothing at all). A name that
// ends at a link of /proc ends at what the link reaches: `reached` holds an
// O_PATH handle on it, or, for a link among this run's own descriptors
// (/dev/stdout ends at one), `descriptor` is that descriptor.
struct Walk {
    int directory = -1;
    std::string leaf;
    int reached = -1;
    int descriptor = -1;
};

void release(Walk &walk)
{
    if (walk.directory >= 0)
        close(walk.directory);
    if (walk.reached >= 0)
        close(walk.reached);
    walk = Walk{};
}

// The components of path before the ones still to walk (rest[at..]).
void push_components(std::vector<std::string> &rest, std::size_t &at, std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        std::string_view part = path.substr(
            from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        from = slash + 1;
    }
    // "dir/" and "dir/." must name a directory: the walk ends at "." then.
    if (!path.empty() && (path.back() == '/' || path.ends_with("/.")) && !parts.empty())
        parts.emplace_back(".");
    parts.insert(parts.end(), std::make_move_iterator(rest.begin() + static_cast<long>(at)),
                 std::make_move_iterator(rest.end()));
    rest = std::move(parts);
    at = 0;
}

// The kernel's rule: in a sticky, world-writable directory only links that
// belong to the follower or to the directory's owner are followed.
bool may_follow(int directory, const struct stat &link)
{
    struct stat dir;
    if (fstat(directory, &dir) != 0)
        return false;
    bool shared = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

bool on_procfs(int directory)
{
    struct statfs fs;
    return fstatfs(directory, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The directory of this process's own descriptors: /proc/self/fd, also
// reached as /proc/PID/fd, or /proc/thread-self/fd.
bool is_own_descriptor_directory(int directory)
{
    struct stat dir;
    if (fstat(directory, &dir) != 0)
        return false;
    for (const char *own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat info;
        if (stat(own, &info) == 0 && same_file(id_of(info), id_of(dir)))
            return true;
    }
    return false;
}

// The descriptor a link of that directory stands for; -1 for a name that is no number.
int descriptor_number(std::string_view name)
{
    if (name.empty() || name.size() > 9)
        return -1;
    int number = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

int open_start(std::string_view path)
{
    return open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The text of the link that `link` (an O_PATH handle) is.
bool read_link(int link, std::string &text)
{
    char buffer[PATH_MAX];
    ssize_t n = readlinkat(link, "", buffer, sizeof buffer);
    if (n < 0)
        return false;
    if (static_cast<std::size_t>(n) == sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    text.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

enum class WalkResult { done, failed, shared_link };

// What is left of a walk: the components still to walk (rest[at..]) and the
// links followed so far.
struct WalkState {
    std::vector<std::string> rest;
    std::size_t at = 0;
    int hops = 0;
};

// The walk's start: "/" or ".", and the name's components; false with errno
// for a name that has none to walk.
bool start_walk(const std::string &name, Walk &walk, WalkState &state)
{
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    walk.directory = open_start(name);
    if (walk.directory < 0)
        return false;
    push_components(state.rest, state.at, name);
    if (state.rest.empty()) {
        errno = EISDIR; // "/" or "."
        return false;
    }
    return true;
}

// A last component among this run's own descriptors: the descriptor it
// stands for, never the walk's own handle.
WalkResult take_own_descriptor(const std::string &part, Walk &walk)
{
    walk.descriptor = descriptor_number(part);
    if (walk.descriptor == walk.directory)
        walk.descriptor = -1;
    if (walk.descriptor >= 0)
        return WalkResult::done;
    errno = EBADF;
    return WalkResult::failed;
}

// What a link of /proc led to: a directory the walk goes on in, the walk's
// end (what is no file to replace), or a file, which is replaced at its own
// name, so the walk goes on with the link's text.
enum class ProcStep { entered, ended, by_text, failed };

// A link of /proc reaches an object, not a name: the kernel follows it.
ProcStep follow_proc_link(const std::string &part, bool last, Walk &walk)
{
    int reached = openat(walk.directory, part.c_str(), O_PATH | O_CLOEXEC);
    struct stat info;
    if (reached < 0 || fstat(reached, &info) != 0) {
        if (reached >= 0)
            close_keeping_errno(reached);
        return ProcStep::failed;
    }
    if (!last && S_ISDIR(info.st_mode)) {
        close(walk.directory);
        walk.directory = reached;
        return ProcStep::entered;
    }
    if (last && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        walk.reached = reached;
        return ProcStep::ended;
    }
    close(reached);
    return ProcStep::by_text;
}

// The link's text takes the place of the link among the components; an
// absolute one starts again at "/". Nothing (the walk goes on) or failed.
std::optional<WalkResult> go_on_with(const std::string &text, Walk &walk, WalkState &state)
{
    if (text.starts_with('/')) {
        int root = open_start(text);
        if (root < 0)
            return WalkResult::failed;
        close(walk.directory);
        walk.directory = root;
    }
    push_components(state.rest, state.at, text);
    return std::nullopt;
}

// A component that is a symbolic link, followed only as the kernel's
// protected-symlinks rule would. Nothing when the walk goes on, else how it ends.
std::optional<WalkResult> follow_link(const std::string &part, bool last, Walk &walk,
                                      WalkState &state)
{
    if (last && is_own_descriptor_directory(walk.directory))
        return take_own_descriptor(part, walk);
    if (++state.hops > MAX_LINK_HOPS) {
        errno = ELOOP;
        return WalkResult::failed;
    }
    // The rule and the text are taken from one handle on the link itself.
    int link = openat(walk.directory, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0)
        return WalkResult::failed;
    struct stat info;
    if (fstat(link, &info) != 0 || !S_ISLNK(info.st_mode)) {
        close(link);
        --state.at; // it changed: look again
        return std::nullopt;
    }
    if (!may_follow(walk.directory, info)) {
        close(link);
        return WalkResult::shared_link;
    }
    ProcStep proc =
        on_procfs(walk.directory) ? follow_proc_link(part, last, walk) : ProcStep::by_text;
    std::string text;
    bool read = proc == ProcStep::by_text && read_link(link, text);
    close_keeping_errno(link);
    switch (proc) {
    case ProcStep::entered:
        return std::nullopt;
    case ProcStep::ended:
        return WalkResult::done;
    case ProcStep::failed:
        return WalkResult::failed;
    case ProcStep::by_text:
        break;
    }
    return read ? go_on_with(text, walk, state) : WalkResult::failed;
}

// A component that is no link: the walk's end, or a directory it enters.
std::optional<WalkResult> step_past(std::string &part, bool last, const struct stat &info,
                                    Walk &walk, WalkState &state)
{
    if (last) {
        walk.leaf = std::move(part);
        return WalkResult::done;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return WalkResult::failed;
    }
    int next = openat(walk.directory, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
        if ((errno == ENOTDIR || errno == ELOOP) && ++state.hops <= MAX_LINK_HOPS) {
            --state.at; // it changed: look again
            return std::nullopt;
        }
        return WalkResult::failed;
    }
    close(walk.directory);
    walk.directory = next;
    return std::nullopt;
}

// Walks the name one component at a time on directory handles, to the
// directory that holds its last component and that component (Walk).
WalkResult walk_name(const std::string &name, Walk &walk)
{
    walk = Walk{};
    WalkState state;
    if (!start_walk(name, walk, state))
        return WalkResult::failed;
    while (state.at < state.rest.size()) {
        std::string part = state.rest[state.at++];
        bool last = state.at == state.rest.size();
        if (part == "." || (part == ".." && last)) {
            errno = EISDIR;
            return WalkResult::failed;
        }
        struct stat info;
        if (fstatat(walk.directory, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last) {
                walk.leaf = std::move(part);
                return WalkResult::done;
            }
            return WalkResult::failed;
        }
        std::optional<WalkResult> end = S_ISLNK(info.st_mode)
                                            ? follow_link(part, last, walk, state)
                                            : step_past(part, last, info, walk, state);
        if (end)
            return *end;
    }
    errno = EISDIR;
    return WalkResult::failed;
}

// A new file of this run in the directory, readable by the run alone until
// it has taken the target's name; -1 with errno when the directory takes none.
int make_temporary(int directory, std::string &temporary)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (unsigned attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
        temporary = temporary_name(static_cast<unsigned>(getpid()),
                                   static_cast<unsigned>(now.tv_nsec), attempt);
        // An interrupt between the creation and the arming would leave the file behind.
        hold_interrupts();
        int fd = openat(directory, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        int saved_errno = errno;
        if (fd >= 0)
            remove_on_interrupt(directory, temporary);
        release_interrupts();
        if (fd >= 0)
            return fd;
        if (saved_errno != EEXIST) {
            errno = saved_errno;
            break;
        }
    }
    temporary.clear();
    return -1;
}

// Writes all of data, at `offset` or, for a stream, where it stands; `done`
// tells how much was written when it fails.
int write_all(int fd, std::span<const std::uint8_t> data, off_t offset, std::size_t &done)
{
    done = 0;
    while (done < data.size()) {
        const std::uint8_t *from = data.data() + done;
        std::size_t left = data.size() - done;
        ssize_t n = offset < 0 ? write(fd, from, left)
                               : pwrite(fd, from, left, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A descriptor the run was given may be non-blocking: its flags are
        // shared with whoever gave it, so the write waits instead.
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
            return -1;
        }
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

constexpr off_t STREAM = -1;

bool is_standard_output_file(const struct stat &info)
{
    struct stat output;
    return fstat(STDOUT_FILENO, &output) == 0 && same_file(id_of(info), id_of(output));
}

// Takes fd, open for writing on what is not replaced, as the direct output:
// a copy of a descriptor the run was given, or the run's own open of a name
// (the null device, a terminal, a pipe). A block device is a disk.
FileStatus take_stream(int fd, bool copy, OutputFile &file)
{
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close_keeping_errno(fd);
        return FileStatus::failed;
    }
    if (S_ISBLK(info.st_mode)) {
        close(fd);
        return FileStatus::disk;
    }
    // A copy shares its flags with whoever gave it: those stay as they are.
    int flags = fcntl(fd, F_GETFL);
    if (!copy && flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.way = OutputWay::direct;
    file.handle = fd;
    file.identity = id_of(info);
    return FileStatus::ok;
}

// One of the run's own descriptors, written through a copy of it: the
// sector goes where the descriptor stands, as it was opened (appending or
// not), and nothing else of its file changes.
FileStatus open_descriptor(int descriptor, OutputFile &file)
{
    int flags = fcntl(descriptor, F_GETFL);
    if (flags == -1 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return FileStatus::failed;
    }
    int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return FileStatus::failed;
    FileStatus status = take_stream(fd, true, file);
    file.standard_output = status == FileStatus::ok && descriptor == STDOUT_FILENO;
    return status;
}

// The run's own open of a name that is no file to replace; what standard
// output is open on is written through standard output instead.
FileStatus open_stream(int fd, const struct stat &info, OutputFile &file)
{
    if (!is_standard_output_file(info))
        return take_stream(fd, false, file);
    close(fd);
    return open_descriptor(STDOUT_FILENO, file);
}

// The bytes of the file the output replaces, as far as its old_length and
// the save's limit: 0, or -1 with errno.
int read_old_bytes(int fd, OutputFile &file)
{
    file.old_bytes.resize(std::min(file.old_length, file.largest_replaced));
    std::size_t got = 0;
    while (got < file.old_bytes.size()) {
        ssize_t n = pread(fd, file.old_bytes.data() + got, file.old_bytes.size() - got,
                          static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    file.old_read = true;
    return 0;
}

// What the file looked at holds, read on a handle of its own; a file that
// may not be read, or another one at the name meanwhile, leaves it unread.
void keep_old_bytes(const Walk &walk, OutputFile &file)
{
    int fd = openat(walk.directory, walk.leaf.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && same_file(id_of(info), file.identity)) {
        file.old_length = static_cast<std::uint64_t>(info.st_size);
        read_old_bytes(fd, file);
    }
    close(fd);
}

// Whether the file looked at is one of the save's own kind by its first
// bytes, read on a handle of its own; false where it cannot be read.
bool of_own_kind(const Walk &walk, const OutputFile &file)
{
    if (file.own_kind == nullptr)
        return false;
    int fd = openat(walk.directory, walk.leaf.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::uint8_t> first(OWN_KIND_BYTES);
    struct stat info;
    ssize_t n = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && same_file(id_of(info), file.identity))
        do
            n = pread(fd, first.data(), first.size(), 0);
        while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0)
        return false;
    first.resize(static_cast<std::size_t>(n));
    return file.own_kind(first);
}

// The in-place way for the existing file looked at: its old first bytes and
// length are kept to be put back. Refused when they cannot be read; a name
// that reaches another file meanwhile is not rewritten.
FileStatus open_in_place(const Walk &walk, OutputFile &file)
{
    int fd = openat(walk.directory, walk.leaf.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? FileStatus::unsafe : FileStatus::failed;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !same_file(id_of(info), file.identity)) {
        close(fd);
        errno = EAGAIN;
        return FileStatus::failed;
    }
    // Rewritten in place, every other name of the file would get the sector too.
    if (info.st_nlink > 1) {
        close(fd);
        return FileStatus::other_names;
    }
    file.old_length = static_cast<std::uint64_t>(info.st_size);
    if (read_old_bytes(fd, file) != 0) {
        close_keeping_errno(fd);
        return FileStatus::unsafe;
    }
    file.way = OutputWay::in_place;
    file.handle = fd;
    return FileStatus::ok;
}

// A regular file at the walk's end, or a name still free: a new file beside
// it takes its name; where none can be made, an existing file is rewritten
// in place.
FileStatus open_file(const Walk &walk, bool exists, OutputFile &file)
{
    int fd = make_temporary(walk.directory, file.temporary);
    if (fd >= 0) {
        file.way = OutputWay::replace;
        file.handle = fd;
        return FileStatus::ok;
    }
    // Rewritten in place, a file longer than the limit could not get its old bytes back.
    if (!exists || file.replace_only || file.old_length > file.largest_replaced)
        return FileStatus::failed;
    return open_in_place(walk, file);
}

// One look at where the name ends, then everything on handles. Unknown
// means the name changed its kind meanwhile and is looked at again.
enum class Attempt { done, again };

Attempt try_open(const Walk &walk, OutputFile &file, FileStatus &result)
{
    if (walk.descriptor >= 0) {
        result = open_descriptor(walk.descriptor, file);
        return Attempt::done;
    }
    if (walk.reached >= 0) {
        struct stat info;
        if (fstat(walk.reached, &info) != 0) {
            result = FileStatus::failed;
            return Attempt::done;
        }
        if (S_ISBLK(info.st_mode)) {
            result = FileStatus::disk;
            return Attempt::done;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", walk.reached);
        int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        result = fd < 0 ? FileStatus::failed : open_stream(fd, info, file);
        return Attempt::done;
    }
    struct stat info;
    if (fstatat(walk.directory, walk.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            result = FileStatus::failed;
            return Attempt::done;
        }
        result = open_file(walk, false, file);
        return Attempt::done;
    }
    if (S_ISLNK(info.st_mode))
        return Attempt::again;
    if (S_ISBLK(info.st_mode)) {
        result = FileStatus::disk;
        return Attempt::done;
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        result = FileStatus::failed;
        return Attempt::done;
    }
    bool regular = S_ISREG(info.st_mode);
    // A FIFO waits for its reader, as a shell's redirection does.
    int fd = openat(walk.directory, walk.leaf.c_str(),
                    O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (regular ? O_NONBLOCK : 0));
    if (fd < 0) {
        if (errno == ELOOP)
            return Attempt::again;
        result = FileStatus::failed;
        return Attempt::done;
    }
    // What was opened counts, not what the name stood for a moment before.
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        close_keeping_errno(fd);
        result = FileStatus::failed;
        return Attempt::done;
    }
    if (!S_ISREG(opened.st_mode) || is_standard_output_file(opened)) {
        result = open_stream(fd, opened, file);
        return Attempt::done;
    }
    // The replacement keeps the owner and permission bits of this very file.
    close(fd);
    file.identity = id_of(opened);
    file.replaces = true;
    file.mode = opened.st_mode & 0777;
    file.owner = opened.st_uid;
    file.group = opened.st_gid;
    file.old_length = static_cast<std::uint64_t>(opened.st_size);
    if (file.old_length > file.largest_replaced && !of_own_kind(walk, file)) {
        result = FileStatus::too_large;
        return Attempt::done;
    }
    keep_old_bytes(walk, file);
    result = open_file(walk, true, file);
    return Attempt::done;
}

// A regular file written directly (through a descriptor) is made durable too.
int flush_if_file(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return -1;
    return S_ISREG(info.st_mode) ? fsync(fd) : 0;
}

// Permission bits a new file gets: those of creat(2) under the process umask.
unsigned new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

int write_at(std::intptr_t handle, std::span<const std::uint8_t> data, std::uint64_t offset,
             std::size_t &done)
{
    return write_all(as_fd(handle), data, static_cast<off_t>(offset), done);
}

int flush_file(std::intptr_t handle)
{
    return fsync(as_fd(handle));
}

int cut_file(std::intptr_t handle, std::uint64_t length)
{
    return ftruncate(as_fd(handle), static_cast<off_t>(length));
}

FileStatus open_output(const std::string &name, OutputFile &file, const OutputLimits &limits)
{
    auto fresh = [&file, &limits] {
        file = OutputFile{};
        file.largest_replaced = limits.largest_replaced;
        file.largest_written = limits.largest_written;
        file.own_kind = limits.own_kind;
        file.replace_only = limits.replace_only;
    };
    fresh();
    if (name == STANDARD_OUTPUT_NAME)
        return open_descriptor(STDOUT_FILENO, file);
    for (int retry = 0; retry < MAX_RETRIES; ++retry) {
        Walk walk;
        switch (walk_name(name, walk)) {
        case WalkResult::done:
            break;
        case WalkResult::failed:
            release(walk);
            return FileStatus::failed;
        case WalkResult::shared_link:
            release(walk);
            return FileStatus::shared_link;
        }
        FileStatus result = FileStatus::failed;
        Attempt attempt = try_open(walk, file, result);
        if (attempt == Attempt::again) {
            release(walk);
            fresh();
            continue;
        }
        if (result == FileStatus::ok && file.way != OutputWay::direct) {
            file.directory = walk.directory;
            file.target = walk.leaf;
            walk.directory = -1;
        }
        int saved_errno = errno;
        release(walk);
        errno = saved_errno;
        return result;
    }
    errno = ELOOP;
    return FileStatus::failed;
}

FileStatus write_output(OutputFile &file, std::span<const std::uint8_t> bytes)
{
    int fd = as_fd(file.handle);
    std::size_t done = 0;
    switch (file.way) {
    case OutputWay::replace:
        // The mode is given before the flush, so that one flush covers both;
        // it lets nobody move the file, and lets write to it only those that
        // may write the file it replaces.
        return write_all(fd, bytes, 0, done) == 0 &&
                       fchmod(fd, file.replaces ? file.mode : new_file_mode()) == 0 &&
                       fsync(fd) == 0
                   ? FileStatus::ok
                   : FileStatus::failed;
    case OutputWay::in_place:
        return file_status(write_in_place(file, bytes));
    case OutputWay::direct:
        return file_status(write_all(fd, bytes, STREAM, done) == 0 ? flush_if_file(fd) : -1);
    }
    return FileStatus::failed;
}

FileStatus close_output(OutputFile &file)
{
    if (file.handle < 0)
        return FileStatus::ok;
    int result = close(as_fd(file.handle));
    file.handle = -1;
    return file_status(result);
}

FileStatus rename_output(OutputFile &file)
{
    int dir = as_fd(file.directory);
    hold_interrupts();
    int result = renameat(dir, file.temporary.c_str(), dir, file.target.c_str());
    int saved_errno = errno;
    if (result == 0) {
        forget_on_interrupt();
        file.temporary.clear();
    }
    release_interrupts();
    if (result != 0) {
        errno = saved_errno;
        return FileStatus::failed;
    }
    // The owner goes to the new file only now that it is no temporary file
    // any more: in a sticky directory the owner of our temporary file could
    // move or remove it before the rename. The directory's flush below makes
    // it durable with the rename.
    int fd = as_fd(file.handle);
    if (fd >= 0 && file.replaces && geteuid() == 0 &&
        (file.owner != geteuid() || file.group != getegid()) &&
        fchown(fd, file.owner, file.group) != 0)
        return FileStatus::failed;
    // A directory opened for searching only cannot be synced; some file
    // systems cannot sync one at all. The rename is then as durable as it gets.
    int synced = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (synced < 0)
        return FileStatus::ok;
    result = fsync(synced) == 0 || errno == EINVAL ? 0 : -1;
    close_keeping_errno(synced);
    return file_status(result);
}

void remove_temporary(OutputFile &file)
{
    if (!file.temporary.empty()) {
        unlinkat(as_fd(file.directory), file.temporary.c_str(), 0);
        forget_on_interrupt();
    }
    file.temporary.clear();
    if (file.directory >= 0)
        close(as_fd(file.directory));
    file.directory = -1;
}

bool is_standard_output(const OutputFile &file)
{
    struct stat info;
    return file.standard_output ||
           (fstat(STDOUT_FILENO, &info) == 0 && same_file(file.identity, id_of(info)));
}
