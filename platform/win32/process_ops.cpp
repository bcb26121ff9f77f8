#include "platform/process_ops.hpp"

#include <windows.h>

#include <cstdlib>

namespace platform {

void exit_process(int status) noexcept { std::exit(status); }

// ExitProcess still runs the detach code of every DLL, the C library's among
// them, which may need a lock the faulting thread holds; TerminateProcess runs
// nothing of the process's own.
void exit_process_at_once(int status) noexcept {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

// A file's handle never takes the place of a missing standard handle here.
void fill_closed_standard_streams() noexcept {}

// A write to a pipe whose reader has gone, or past a size limit, already fails
// with an error code here: no signal ends the process.
void keep_write_failures_as_errors() noexcept {}

bool prepare_process_fence() noexcept { return true; }

void run_process_fence() noexcept { FlushProcessWriteBuffers(); }

unsigned count_usable_processors() noexcept {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count > 0 ? count : 1;
}

void park_thread() noexcept {
    for (;;) Sleep(INFINITE);
}

}  // namespace platform
