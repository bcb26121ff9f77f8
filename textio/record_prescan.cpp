#include "textio/record_prescan.hpp"

#include "platform/process_ops.hpp"
#include "textio/record_io.hpp"

#include <cassert>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

namespace textio {
namespace {

// Fills follow each other a few hundred statements apart, some 15 us: the
// thread looks out for the next one that long, rather than sleeping and
// costing both sides system calls to wake it. It first spins, for the
// quickest start, then gives its processor away at each look: where it
// shares one with the statements they then run in its stead. A gap longer
// than look_out_time means the statements are blocked, or done with the
// file: the thread sleeps then.
constexpr unsigned look_out_pauses = 512;
constexpr auto look_out_time = std::chrono::microseconds(200);
// The thread leaves a fill between two records, well within this many pauses,
// unless it has lost its processor: the statements then give up theirs until
// it has run.
constexpr unsigned max_leave_pauses = 64;
// The thread takes well under a microsecond for a record; a statement waits
// for its entry about that long (a pause is some 10 to 50 ns).
constexpr unsigned max_entry_wait_pauses = 32;

// A hint to the processor that this is a spin loop.
void spin_hint() noexcept {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __builtin_ia32_pause();
#endif
}

}  // namespace

record_prescan* record_prescan::create() noexcept {
    // With one processor the thread would only take turns with the statements.
    if (platform::count_usable_processors() < 2) return nullptr;
    auto* prescan = new (std::nothrow) record_prescan;
    if (prescan == nullptr) return nullptr;
    prescan->entries_.reset(new (std::nothrow) detail::prescanned_record[max_entries]);
    if (prescan->entries_ != nullptr) {
        try {
            prescan->thread_ = std::thread([prescan] { prescan->run(); });
            return prescan;
        } catch (const std::system_error&) {
        }
    }
    delete prescan;
    return nullptr;
}

void record_prescan::destroy(record_prescan* prescan) noexcept {
    if (prescan == nullptr) return;
    {
        const std::lock_guard lock(prescan->sleep_lock_);
        prescan->request_.store(shut_down, std::memory_order_seq_cst);
        prescan->request_ready_.notify_one();
    }
    prescan->thread_.join();
    delete prescan;
}

void record_prescan::post(const char* buffer, std::size_t ahead_start, std::size_t data_end) noexcept {
    assert(!is_posted_ && ahead_start <= data_end);
    std::size_t split = ahead_start + (data_end - ahead_start) * split_parts_ / parts;
    if (split > ahead_start) {
        // The first record that starts at or after split.
        const void* lf = std::memchr(buffer + split - 1, line_feed, data_end - split + 1);
        if (lf == nullptr) return;
        split = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer) + 1;
    }
    if (split == data_end) return;
    buffer_ = buffer;
    thread_split_ = split;
    data_end_ = data_end;
    posted_request_ = posted_request_ == last_request ? 2 : posted_request_ + 2;
    split_ = split;
    next_ = 0;
    seen_ = 0;
    is_posted_ = true;
    has_arrived_ = false;
    was_overtaken_ = false;
    has_given_up_ = false;
    // Either the thread sees the request before it sleeps, or this side sees
    // it sleeping and wakes it under the lock, after its wait has begun.
    request_.store(posted_request_, std::memory_order_seq_cst);
    if (is_thread_sleeping_.load(std::memory_order_seq_cst)) {
        const std::lock_guard lock(sleep_lock_);
        request_ready_.notify_one();
    }
}

void record_prescan::revoke_posted() noexcept {
    // Either the thread sees the request withdrawn before it touches the
    // fill, or this side sees it working and waits until it has left.
    request_.store(resting, std::memory_order_seq_cst);
    for (unsigned pauses = 0; working_.load(std::memory_order_seq_cst) == posted_request_;) {
        if (pauses < max_leave_pauses) {
            spin_hint();
            ++pauses;
        } else {
            std::this_thread::yield();
        }
    }
    // The thread has left: the count is this side's to reset, so that no
    // count of this fill is ever taken for one of the next.
    published_.store(0, std::memory_order_relaxed);
    is_posted_ = false;
    split_ = static_cast<std::size_t>(-1);
    // The statements that arrive to find the thread behind them move the
    // split later; all others move it earlier. It stays close to where the
    // statements, taking prescanned records faster than the thread makes
    // them, only just keep behind it to the end of the fill: there both
    // sides are busy for the same time.
    if (has_arrived_) {
        if (was_overtaken_) {
            if (split_parts_ < max_split_parts) ++split_parts_;
        } else if (split_parts_ > min_split_parts) {
            --split_parts_;
        }
    }
}

const detail::prescanned_record* record_prescan::find_after_split(std::size_t start) noexcept {
    has_arrived_ = true;
    for (;;) {
        if (next_ == seen_ && !wait_for_entry()) {
            // The thread is done, or too far behind the statements: they take
            // the rest of the fill themselves, without looking again at what
            // the thread writes.
            has_given_up_ = true;
            return nullptr;
        }
        const detail::prescanned_record& entry = entries_[next_];
        // Entries skipped are of records the general reader has taken.
        if (entry.start > start) return nullptr;
        ++next_;
        if (entry.start == start) return &entry;
    }
}

// A statement that has caught up with the thread waits for the entry the
// thread is at, which takes it less than doing the record itself would, and
// leaves the thread's work of use. Not for long: the thread may have lost its
// processor.
bool record_prescan::wait_for_entry() noexcept {
    for (unsigned pauses = 0;; ++pauses) {
        seen_ = published_.load(std::memory_order_acquire);
        if (next_ != seen_) return true;
        // Once it has left the fill, every entry it made is there to see.
        if (working_.load(std::memory_order_acquire) == posted_request_ + 1) {
            seen_ = published_.load(std::memory_order_relaxed);
            return next_ != seen_;
        }
        // Having to wait at all moves the split later for the next fill.
        was_overtaken_ = true;
        if (pauses == max_entry_wait_pauses) return false;
        spin_hint();
    }
}

void record_prescan::run() noexcept {
    std::uint32_t seen = resting;
    for (;;) {
        const std::uint32_t request = wait_for_request(seen);
        if (request == shut_down) return;
        seen = request;
        if (request % 2 != 0) continue;
        working_.store(request, std::memory_order_seq_cst);
        if (request_.load(std::memory_order_seq_cst) == request) scan_fill(request);
        working_.store(request + 1, std::memory_order_release);
    }
}

std::uint32_t record_prescan::wait_for_request(std::uint32_t seen) noexcept {
    for (unsigned pauses = 0; pauses < look_out_pauses; ++pauses) {
        if (const std::uint32_t request = request_.load(std::memory_order_acquire); request != seen) return request;
        spin_hint();
    }
    const auto deadline = std::chrono::steady_clock::now() + look_out_time;
    do {
        if (const std::uint32_t request = request_.load(std::memory_order_acquire); request != seen) return request;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    std::unique_lock lock(sleep_lock_);
    is_thread_sleeping_.store(true, std::memory_order_seq_cst);
    std::uint32_t request = seen;
    while ((request = request_.load(std::memory_order_seq_cst)) == seen) request_ready_.wait(lock);
    is_thread_sleeping_.store(false, std::memory_order_relaxed);
    return request;
}

// The records from the split on, each published as soon as it is done; the
// thread checks between two records whether the fill is still posted.
void record_prescan::scan_fill(std::uint32_t request) noexcept {
    const char* const buffer = buffer_;
    const std::size_t data_end = data_end_;
    std::size_t start = thread_split_;
    for (std::uint32_t count = 0; count < max_entries; ++count) {
        if (request_.load(std::memory_order_relaxed) != request) return;
        const void* lf = std::memchr(buffer + start, line_feed, data_end - start);
        if (lf == nullptr) return;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer);
        if (!detail::prescan_record(buffer, start, end - start, data_end, entries_[count])) return;
        published_.store(count + 1, std::memory_order_release);
        start = end + 1;
    }
}

}  // namespace textio
