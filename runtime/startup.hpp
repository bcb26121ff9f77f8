#pragma once

#include <atomic>
#include <cstdint>

namespace runtime {

// Once per process: the traceback switch, the stack walk's preparations, the
// console event handler, the floating-point environment. Later calls return
// at once.
void run_startup() noexcept;

// How the closing sweep may treat what it releases.
enum class sweep_mode : std::uint8_t {
    normal,
    // In a fault handler: handles are closed, but the heap is not touched.
    handles_only,
};

// Closes whatever is still open. Its work is done once per process; a sweep
// started while one runs does nothing. skip_unit names a connection that the
// sweeping thread's own failing statement holds (0 for none).
void run_closing_sweep(std::int32_t skip_unit = 0, sweep_mode mode = sweep_mode::normal) noexcept;

// The closing sweep, then the exit status of a normal run.
[[nodiscard]] int run_shutdown() noexcept;

// Only one thread may end the process. The first to claim the exit owns it
// (and may claim it again); every other claim fails, and that thread must not
// write or exit any more.
[[nodiscard]] bool claim_process_exit() noexcept;

namespace detail {
// The statement mark. has_process_fence is set once at start-up, before any
// other thread: the stopping side then pays for the fence between a
// statement's mark and its look at the stop, so that a statement, which runs
// millions of times, does not.
extern std::atomic<bool> is_stopping;
extern std::atomic<std::int32_t> running_statement_unit;
extern std::atomic<bool> has_process_fence;
// A statement that saw the stop: ends it and parks its thread for good.
[[noreturn]] void park_stopped_statement() noexcept;
}  // namespace detail

// Ends the statement on the calling thread early, before that thread parks.
// Only the start needs the full fence; the stopping thread just has to see
// the statement's work done once it sees the unit cleared.
inline void end_statement() noexcept { detail::running_statement_unit.store(0, std::memory_order_release); }

// Brackets one statement of the driver. A statement that starts once the
// process is stopping never runs: its thread is parked until the process ends.
// Inline, as the statements' own code is kept short after each system call.
class statement_guard {
public:
    explicit statement_guard(std::int32_t unit) noexcept {
        // Either this statement sees the stop, or the stopping thread sees
        // this statement running: a full fence between the mark and the look
        // on both sides, the stopping side's for both where the process
        // fence exists.
        bool is_stop_seen = false;
        if (detail::has_process_fence.load(std::memory_order_relaxed)) {
            detail::running_statement_unit.store(unit, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            is_stop_seen = detail::is_stopping.load(std::memory_order_relaxed);
        } else {
            detail::running_statement_unit.store(unit, std::memory_order_seq_cst);
            is_stop_seen = detail::is_stopping.load(std::memory_order_seq_cst);
        }
        if (is_stop_seen) [[unlikely]]
            detail::park_stopped_statement();
    }
    ~statement_guard() { end_statement(); }
    statement_guard(const statement_guard&) = delete;
    statement_guard& operator=(const statement_guard&) = delete;
};

// Keeps every later statement from starting, and waits (for a bounded time)
// for the one running to end. Returns the unit of a statement still running
// after the wait, or 0.
[[nodiscard]] std::int32_t stop_statements() noexcept;

}  // namespace runtime
