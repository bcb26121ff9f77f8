#include "platform/file_ops.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {
namespace {

struct errno_kind {
    int code;
    os_error kind;
};

// How native codes map onto the kinds the connection layer tells apart. A
// directory given as a file name is refused like a file the user may not open.
constexpr errno_kind errno_kinds[] = {
    {ENOENT, os_error::file_not_found},   {ENOTDIR, os_error::path_not_found},
    {ENAMETOOLONG, os_error::name_too_long}, {EINVAL, os_error::invalid_name},
    {EILSEQ, os_error::invalid_name},     {EEXIST, os_error::already_exists},
    {EACCES, os_error::access_denied},    {EPERM, os_error::access_denied},
    {EISDIR, os_error::access_denied},    {EROFS, os_error::write_protect},
    {ENXIO, os_error::no_such_device},    {ENODEV, os_error::no_such_device},
    {EMFILE, os_error::too_many_open_files}, {ENFILE, os_error::too_many_open_files},
    {ETXTBSY, os_error::sharing_violation}, {ENOMEM, os_error::out_of_memory},
};

os_result classify(int code) noexcept {
    for (const errno_kind& entry : errno_kinds) {
        if (entry.code == code) return {entry.kind, static_cast<std::uint32_t>(code)};
    }
    return {os_error::other, static_cast<std::uint32_t>(code)};
}

os_result last_error() noexcept { return classify(errno); }

int descriptor(file_handle h) noexcept { return static_cast<int>(h); }

// Where each regular file opened here stands, kept here instead of in the
// kernel. The process always has a second thread (the one that takes console
// events), and then every write(2) takes the lock on the file's shared
// position and passes through the C library's cancellation wrapper; a
// positioned write straight to the kernel does neither, which on a run of
// short records is a tenth of the time. Pipes and devices, and descriptors
// past the table, have no position of their own and keep read(2) and write(2).
// A connection's calls never overlap, so the entries need no lock.
struct file_position {
    bool is_kept;
    bool is_fifo_reader;  // see open_fifo
    off_t offset;
};
constexpr int kept_descriptor_limit = 64;
file_position positions[kept_descriptor_limit];
// A regular file was opened past the table: its file system is not known.
bool has_unkept_regular_file = false;

file_position* find_position(int fd) noexcept {
    return fd >= 0 && fd < kept_descriptor_limit ? &positions[fd] : nullptr;
}

file_position* kept_position(int fd) noexcept {
    file_position* p = find_position(fd);
    return p != nullptr && p->is_kept ? p : nullptr;
}

bool is_fifo_reader(int fd) noexcept {
    const file_position* p = find_position(fd);
    return p != nullptr && p->is_fifo_reader;
}

// Local file systems whose files have no flush at close: there close(2)
// fails only for a bad descriptor. (ext2 to ext4 share their magic number.)
constexpr decltype(statfs::f_type) quiet_close_file_systems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0xF2F52010,  // f2fs
};

bool has_quiet_close(int fd) noexcept {
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0) return false;
    for (const auto type : quiet_close_file_systems) {
        if (system.f_type == type) return true;
    }
    return false;
}

// A call's count, or for a failure its error code negated.
ssize_t count_or_error(ssize_t r) noexcept { return r < 0 ? -errno : r; }

// A positioned write: the count written, or the error code negated. On
// x86-64 the system call is made in line: a run of short records makes
// millions of them, and the C library's generic entry would cost each one a
// call, a shuffle of registers and the store to errno.
ssize_t write_at(int fd, const void* buffer, std::size_t n, off_t offset) noexcept {
#if defined(__x86_64__) && defined(__linux__)
    long result = SYS_pwrite64;
    register long position asm("r10") = offset;
    asm volatile("syscall"
                 : "+a"(result)
                 : "D"(static_cast<long>(fd)), "S"(buffer), "d"(n), "r"(position)
                 : "rcx", "r11", "memory");
    return result;
#elif defined(SYS_pwrite64) && defined(__LP64__)
    return count_or_error(static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buffer, n, offset)));
#else
    return count_or_error(::pwrite(fd, buffer, n, offset));
#endif
}

// The same for a file without a kept position, at its own position.
ssize_t write_here(int fd, const void* buffer, std::size_t n) noexcept {
    return count_or_error(::write(fd, buffer, n));
}

std::size_t posix_get_full_path(const char* name, char* buffer, std::size_t buffer_bytes) {
    const std::size_t name_length = std::strlen(name);
    char directory[PATH_MAX];
    std::size_t prefix = 0;
    if (name[0] != '/') {
        if (getcwd(directory, sizeof directory) == nullptr) return 0;
        prefix = std::strlen(directory);
        if (prefix == 0 || directory[prefix - 1] != '/') directory[prefix++] = '/';
    }
    const std::size_t length = prefix + name_length;
    if (length + 1 > buffer_bytes) return length + 1;
    std::memcpy(buffer, directory, prefix);
    std::memcpy(buffer + prefix, name, name_length + 1);
    return length;
}

// A FIFO opened for reading and writing would hold its own write end, and
// its reads would then never see the end of what its writers give: a last
// line without LF, or a short input, would wait for ever. So a FIFO is
// opened only for reading, without waiting for a writer; its reads first
// wait for data, or for a writer that came and went (the hang-up the kernel
// reports to such a reader only once it has seen a writer). A write to it
// takes a descriptor for both ends in its place, as any other file has.
int open_fifo(const char* path, file_access access) noexcept {
    struct stat info;
    if (access != file_access::read_write || ::stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
    // One the user may not open for both stays with the ordinary open and
    // its refusal, and the caller's fallback to reading alone.
    if (::faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) != 0) return -1;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fd >= kept_descriptor_limit || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    positions[fd] = {false, true, 0};
    return fd;
}

os_result posix_open_file(const char* path, file_access access, file_share, file_handle* out) {
    if (const int fd = open_fifo(path, access); fd >= 0) {
        *out = fd;
        return os_ok;
    }
    // Share modes have no counterpart here: other processes take no part in them.
    const int flags = (access == file_access::read_write ? O_RDWR : O_RDONLY) | O_CREAT | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    struct stat info;
    if (::fstat(fd, &info) != 0) info.st_mode = 0;
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return classify(EISDIR);
    }
    if (fd < kept_descriptor_limit) {
        positions[fd] = {S_ISREG(info.st_mode), false, 0};
    } else if (S_ISREG(info.st_mode)) {
        has_unkept_regular_file = true;
    }
    *out = fd;
    return os_ok;
}

// Until a FIFO has data, or has had a writer that is gone, a read would give
// 0 bytes at once: the end, before any writer came.
os_result wait_for_fifo_data(int fd) noexcept {
    pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return last_error();
    }
    return os_ok;
}

// The descriptor for both ends that a write to a FIFO opened for reading
// needs, under the same number.
os_result take_fifo_writer(int fd) noexcept {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int both = ::open(link, O_RDWR | O_CLOEXEC);
    if (both < 0) return last_error();
    const int r = ::dup3(both, fd, O_CLOEXEC);
    const os_result result = r < 0 ? last_error() : os_ok;
    ::close(both);
    if (result.is_ok()) positions[fd].is_fifo_reader = false;
    return result;
}

file_kind posix_get_file_kind(file_handle h) {
    struct stat info;
    if (::fstat(descriptor(h), &info) != 0) return file_kind::unknown;
    if (S_ISREG(info.st_mode)) return file_kind::disk;
    if (S_ISCHR(info.st_mode)) return file_kind::character;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return file_kind::pipe;
    return file_kind::unknown;
}

os_result posix_read_file(file_handle h, void* buffer, std::size_t n, std::size_t* got) {
    file_position* kept = kept_position(descriptor(h));
    const bool is_fifo = is_fifo_reader(descriptor(h));
    for (;;) {
        if (is_fifo) {
            if (const os_result w = wait_for_fifo_data(descriptor(h)); !w.is_ok()) {
                *got = 0;
                return w;
            }
        }
        const ssize_t r =
            kept ? ::pread(descriptor(h), buffer, n, kept->offset) : ::read(descriptor(h), buffer, n);
        if (r >= 0) {
            *got = static_cast<std::size_t>(r);
            if (kept) kept->offset += r;
            return os_ok;
        }
        if (errno != EINTR && !(is_fifo && errno == EAGAIN)) {
            *got = 0;
            return last_error();
        }
    }
}

// A write that stops part way (the disk fills up after a short write) takes
// back what it appended, so that a failed record leaves no part of itself.
// Bytes written over older contents cannot be taken back; they stay.
// True when the file was cut back to start.
bool take_back(int fd, off_t start, std::size_t done) noexcept {
    struct stat info;
    if (done == 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != start + static_cast<off_t>(done))
        return false;
    return ::ftruncate(fd, start) == 0;
}

// A write past its common case: r is what the calls so far gave (0 before the
// first call), and the calls go on until all n bytes are in, or one fails.
[[gnu::noinline]] os_result finish_write(int fd, file_position* kept, const char* bytes, std::size_t n, ssize_t r,
                                         std::size_t* written) noexcept {
    const off_t start = kept ? kept->offset : 0;
    std::size_t done = 0;
    for (;;) {
        if (r >= 0) {
            done += static_cast<std::size_t>(r);
        } else if (r != -EINTR) {
            const os_result failure = classify(static_cast<int>(-r));
            // An unkept file's own position has moved past what was written.
            const off_t from = kept ? start : ::lseek(fd, 0, SEEK_CUR) - static_cast<off_t>(done);
            if (from >= 0 && take_back(fd, from, done) && !kept) (void)::lseek(fd, from, SEEK_SET);
            *written = 0;
            return failure;
        }
        if (done >= n) break;
        r = kept ? write_at(fd, bytes + done, n - done, start + static_cast<off_t>(done))
                 : write_here(fd, bytes + done, n - done);
    }
    if (kept) kept->offset += static_cast<off_t>(done);
    *written = done;
    return os_ok;
}

// A write to a file without a kept position, or of nothing.
[[gnu::noinline]] os_result start_write(int fd, file_position* kept, const char* bytes, std::size_t n,
                                        std::size_t* written) noexcept {
    if (is_fifo_reader(fd)) {
        if (const os_result r = take_fifo_writer(fd); !r.is_ok()) {
            *written = 0;
            return r;
        }
    }
    return finish_write(fd, kept, bytes, n, 0, written);
}

// Every record written comes here. The common case, a kept file that takes
// all of it in one call, is kept to a few instructions with nothing to save
// and restore around them: a run of short records makes millions of them.
os_result posix_write_file(file_handle h, const void* buffer, std::size_t n, std::size_t* written) {
    const int fd = descriptor(h);
    const char* bytes = static_cast<const char*>(buffer);
    file_position* kept = kept_position(fd);
    if (kept == nullptr || n == 0) [[unlikely]]
        return start_write(fd, kept, bytes, n, written);
    const ssize_t r = write_at(fd, bytes, n, kept->offset);
    if (r != static_cast<ssize_t>(n)) [[unlikely]]
        return finish_write(fd, kept, bytes, n, r, written);
    kept->offset += r;
    *written = n;
    return os_ok;
}

os_result posix_set_end_of_file(file_handle h) {
    const file_position* kept = kept_position(descriptor(h));
    const off_t position = kept ? kept->offset : ::lseek(descriptor(h), 0, SEEK_CUR);
    if (position < 0) return last_error();
    int r;
    do {
        r = ::ftruncate(descriptor(h), position);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? os_ok : last_error();
}

os_result posix_close_file(file_handle h) {
    // After EINTR the descriptor is gone all the same; closing again could hit
    // a descriptor that another thread has just been given.
    if (file_position* p = find_position(descriptor(h)); p != nullptr) *p = {};
    if (::close(descriptor(h)) != 0 && errno != EINTR) return last_error();
    return os_ok;
}

constexpr file_ops posix_file_ops = {
    posix_get_full_path, posix_open_file, posix_get_file_kind, posix_read_file,
    posix_write_file,    posix_set_end_of_file, posix_close_file,
};

}  // namespace

const file_ops& native_file_ops() noexcept { return posix_file_ops; }

// Only the regular files opened here are known; the others this program has
// open are its standard streams, whose close it leaves to the system.
void separate_file_table() noexcept {
    if (has_unkept_regular_file) return;
    for (int fd = 0; fd < kept_descriptor_limit; ++fd) {
        if (positions[fd].is_kept && !has_quiet_close(fd)) return;
    }
    (void)::unshare(CLONE_FILES);
}

}  // namespace platform
