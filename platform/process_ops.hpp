#pragma once

namespace platform {

// Through the standard exit routine: exit work runs and streams are flushed.
[[noreturn]] void exit_process(int status) noexcept;
// At once, for a process in a state where exit work may not run (a fault).
[[noreturn]] void exit_process_at_once(int status) noexcept;
// Standard input, output and error each hold a descriptor from here on, so
// that no file opened later takes the place of one the process was started
// without: a diagnostic would otherwise land in that file. Before any open.
void fill_closed_standard_streams() noexcept;
// A write to a closed pipe or past the file size limit then fails with an
// error the caller reports, instead of ending the process by a signal.
void keep_write_failures_as_errors() noexcept;
// The heavy side of an asymmetric fence: when run_process_fence returns,
// every other thread of the process has passed a full memory barrier, so the
// light side of such a pair needs only keep the compiler from reordering.
// prepare_process_fence, once, before any thread relies on it; false where
// the system offers no such call.
[[nodiscard]] bool prepare_process_fence() noexcept;
void run_process_fence() noexcept;
// How many processors this process may run on (its affinity, not the
// machine's count); at least 1.
[[nodiscard]] unsigned count_usable_processors() noexcept;
// Blocks the calling thread until the process ends.
[[noreturn]] void park_thread() noexcept;

}  // namespace platform
