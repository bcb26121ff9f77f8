#include "platform/process_ops.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void exit_process(int status) noexcept { std::exit(status); }

void exit_process_at_once(int status) noexcept { ::_exit(status); }

// An open gives the lowest free descriptor, so filling 0 to 2 in order puts
// each placeholder where it belongs. Without /dev/null (a bare chroot) the
// root folder as a bare path serves: every write to it fails, which for a
// stream the caller closed is as good as lost.
void fill_closed_standard_streams() noexcept {
    for (int stream = 0; stream <= 2; ++stream) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        int placeholder = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
        if (placeholder < 0) placeholder = ::open("/", O_PATH);
        if (placeholder > stream) ::close(placeholder);
    }
}

void keep_write_failures_as_errors() noexcept {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

long call_membarrier(int command) noexcept { return ::syscall(SYS_membarrier, command, 0u, 0); }

}  // namespace

// The expedited form interrupts only the CPUs running this process's threads,
// and must be registered for first.
bool prepare_process_fence() noexcept { return call_membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0; }

void run_process_fence() noexcept { (void)call_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED); }

unsigned count_usable_processors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

void park_thread() noexcept {
    for (;;) ::pause();
}

}  // namespace platform
