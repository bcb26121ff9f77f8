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

record_prescan* record_prescan::create(std::size_t fill_bytes) noexcept {
    // With one processor the thread would only take turns with the statements.
    if (platform::count_usable_processors() < 2) return nullptr;
    auto* prescan = new (std::nothrow) record_prescan;
    if (prescan == nullptr) return nullptr;
    prescan->spare_bytes_ = fill_bytes;
    bool has_memory = true;
    for (slot& s : prescan->slots_) {
        s.entries.reset(new (std::nothrow) detail::prescanned_record[max_entries]);
        has_memory = has_memory && s.entries != nullptr;
    }
    for (std::unique_ptr<char[]>& spare : prescan->spares_) {
        spare.reset(new (std::nothrow) char[fill_bytes]);
        has_memory = has_memory && spare != nullptr;
    }
    if (has_memory) {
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
        // Every fill withdrawn, so that the thread leaves the one it is in.
        const std::lock_guard lock(prescan->sleep_lock_);
        prescan->revoked_.store(prescan->posted_fill_, std::memory_order_seq_cst);
        prescan->is_shutting_down_.store(true, std::memory_order_seq_cst);
        prescan->fill_posted_.notify_one();
    }
    prescan->thread_.join();
    delete prescan;
}

bool record_prescan::fit_spares(std::size_t bytes) noexcept {
    for (std::uint32_t fill = revoked_fill_ + 1; fill != posted_fill_ + 1; ++fill) {
        for (const std::unique_ptr<char[]>& spare : spares_)
            if (slot_of(fill).buffer == spare.get()) return false;
    }
    std::unique_ptr<char[]> fitted[max_posted_fills];
    for (std::unique_ptr<char[]>& spare : fitted) {
        spare.reset(new (std::nothrow) char[bytes]);
        if (spare == nullptr) return false;
    }
    for (std::uint32_t i = 0; i < max_posted_fills; ++i) spares_[i] = std::move(fitted[i]);
    spare_bytes_ = bytes;
    return true;
}

void record_prescan::post(const char* buffer, std::size_t ahead_start, std::size_t data_end) noexcept {
    assert(has_room() && ahead_start <= data_end);
    std::size_t split = ahead_start + (data_end - ahead_start) * split_parts_ / parts;
    if (split > ahead_start) {
        // The first record that starts at or after split; none leaves the
        // thread nothing to do in this fill.
        const void* lf = std::memchr(buffer + split - 1, line_feed, data_end - split + 1);
        split = lf == nullptr ? data_end : static_cast<std::size_t>(static_cast<const char*>(lf) - buffer) + 1;
    }
    const std::uint32_t fill = posted_fill_ + 1;
    slot& s = slot_of(fill);
    s.buffer = buffer;
    s.first = ahead_start;
    s.split = split;
    s.data_end = data_end;
    s.published.store(0, std::memory_order_relaxed);
    s.head_published.store(0, std::memory_order_relaxed);
    posted_fill_ = fill;
    if (fill == revoked_fill_ + 1) split_ = split;
    // Either the thread sees the fill before it sleeps, or this side sees
    // it sleeping and wakes it under the lock, after its wait has begun.
    posted_.store(fill, std::memory_order_seq_cst);
    if (is_thread_sleeping_.load(std::memory_order_seq_cst)) {
        const std::lock_guard lock(sleep_lock_);
        fill_posted_.notify_one();
    }
}

void record_prescan::revoke_oldest() noexcept {
    const std::uint32_t fill = revoked_fill_ + 1;
    // Either the thread sees the fill withdrawn before it touches it, or
    // this side sees it working there and waits until it has left.
    revoked_.store(fill, std::memory_order_seq_cst);
    for (unsigned pauses = 0;
         working_.load(std::memory_order_seq_cst) == 2 * fill || head_working_.load(std::memory_order_seq_cst) == 2 * fill;) {
        if (pauses < max_leave_pauses) {
            spin_hint();
            ++pauses;
        } else {
            std::this_thread::yield();
        }
    }
    revoked_fill_ = fill;
    split_ = posted_fill_ != fill ? slot_of(fill + 1).split : static_cast<std::size_t>(-1);
    next_ = 0;
    seen_ = 0;
    has_arrived_ = false;
    has_given_up_ = false;
    // What the thread has taken of the next fill's head is all the
    // statements look for: seeing them in it, it takes no more.
    head_next_ = 0;
    head_seen_ = posted_fill_ != fill ? slot_of(fill + 1).head_published.load(std::memory_order_acquire) : 0;
}

const detail::prescanned_record* record_prescan::find_in_head(std::size_t start) noexcept {
    const slot& s = slot_of(revoked_fill_ + 1);
    // Entries skipped are of records the general reader has taken.
    while (head_next_ != head_seen_ && head_entry(s, head_next_).start < start) ++head_next_;
    if (head_next_ == head_seen_ || head_entry(s, head_next_).start != start) return nullptr;
    return &head_entry(s, head_next_++);
}

const detail::prescanned_record* record_prescan::find_after_split(std::size_t start) noexcept {
    if (!has_arrived_) {
        has_arrived_ = true;
        // The thread has had the fill since it was posted. Done with the
        // next one too, it could take more of each fill; still at this one,
        // less. Where both sides are busy for the same time, the thread
        // keeps about a fill ahead and the split stays where it is.
        if (has_thread_finished(revoked_fill_ + 2)) {
            if (split_parts_ > min_split_parts) --split_parts_;
        } else if (!has_thread_finished(revoked_fill_ + 1) && split_parts_ < max_split_parts) {
            ++split_parts_;
        }
    }
    const slot& s = slot_of(revoked_fill_ + 1);
    for (;;) {
        if (next_ == seen_ && !wait_for_entry()) {
            // The thread is done, or too far behind the statements: they take
            // the rest of the fill themselves, without looking again at what
            // the thread writes.
            has_given_up_ = true;
            return nullptr;
        }
        const detail::prescanned_record& entry = s.entries[next_];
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
    const std::uint32_t fill = revoked_fill_ + 1;
    const slot& s = slot_of(fill);
    for (unsigned pauses = 0;; ++pauses) {
        seen_ = s.published.load(std::memory_order_acquire);
        if (next_ != seen_) return true;
        // Once it has left the fill, every entry it made is there to see.
        if (has_thread_finished(fill)) {
            seen_ = s.published.load(std::memory_order_relaxed);
            return next_ != seen_;
        }
        if (pauses == max_entry_wait_pauses) return false;
        spin_hint();
    }
}

void record_prescan::run() noexcept {
    for (std::uint32_t fill = 1; wait_for_fill(fill); ++fill) {
        working_.store(2 * fill, std::memory_order_seq_cst);
        if (static_cast<std::int32_t>(revoked_.load(std::memory_order_seq_cst) - fill) < 0) scan_fill(fill);
        working_.store(2 * fill + 1, std::memory_order_release);
    }
}

bool record_prescan::wait_for_fill(std::uint32_t fill) noexcept {
    // Posted, or the prescan is going: the answer is then whether it stays.
    const auto is_ready = [this, fill](std::memory_order order) {
        return is_shutting_down_.load(order) || static_cast<std::int32_t>(posted_.load(order) - fill) >= 0;
    };
    while (!is_ready(std::memory_order_acquire) && scan_next_head(fill)) {
    }
    for (unsigned pauses = 0; pauses < look_out_pauses; ++pauses) {
        if (is_ready(std::memory_order_acquire)) return !is_shutting_down_.load(std::memory_order_acquire);
        spin_hint();
    }
    const auto deadline = std::chrono::steady_clock::now() + look_out_time;
    do {
        if (is_ready(std::memory_order_acquire)) return !is_shutting_down_.load(std::memory_order_acquire);
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    std::unique_lock lock(sleep_lock_);
    is_thread_sleeping_.store(true, std::memory_order_seq_cst);
    while (!is_ready(std::memory_order_seq_cst)) fill_posted_.wait(lock);
    is_thread_sleeping_.store(false, std::memory_order_relaxed);
    return !is_shutting_down_.load(std::memory_order_relaxed);
}

// The records from the split on; the thread checks between two records
// whether the fill is still posted.
void record_prescan::scan_fill(std::uint32_t fill) noexcept {
    slot& s = slot_of(fill);
    scan_records(s, s.split, s.data_end, max_entries, fill, false);
}

// The records of s from start on whose lines end before lines_end, in order,
// each published as soon as it is done, into its entries from the split on
// or into those of its head, at most room of them. The thread leaves as soon
// as fill leave_at is revoked.
void record_prescan::scan_records(slot& s, std::size_t start, std::size_t lines_end, std::uint32_t room,
                                  std::uint32_t leave_at, bool is_head) noexcept {
    std::atomic<std::uint32_t>& published = is_head ? s.head_published : s.published;
    for (std::uint32_t count = 0; count < room; ++count) {
        if (static_cast<std::int32_t>(revoked_.load(std::memory_order_relaxed) - leave_at) >= 0) return;
        const void* lf = std::memchr(s.buffer + start, line_feed, lines_end - start);
        if (lf == nullptr) return;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - s.buffer);
        detail::prescanned_record& entry = is_head ? head_entry(s, count) : s.entries[count];
        if (!detail::prescan_record(s.buffer, start, end - start, s.data_end, entry)) return;
        published.store(count + 1, std::memory_order_release);
        start = end + 1;
    }
}

// The statements come to the fills in order, and those the thread waits
// beyond are posted and have had their later part taken: the earlier part
// of the next one they are not yet in is work the statements would
// otherwise do themselves.
bool record_prescan::scan_next_head(std::uint32_t fill) noexcept {
    const std::uint32_t not_reached = revoked_.load(std::memory_order_acquire) + 2;
    std::uint32_t head = heads_taken_through_ + 1;
    if (static_cast<std::int32_t>(head - not_reached) < 0) head = not_reached;
    if (static_cast<std::int32_t>(head - fill) >= 0) return false;
    heads_taken_through_ = head;
    // As with working_: either the statements see the thread in the fill
    // when they revoke it, or the thread sees it revoked.
    head_working_.store(2 * head, std::memory_order_seq_cst);
    if (static_cast<std::int32_t>(head - revoked_.load(std::memory_order_seq_cst)) > 1) {
        // The records before the split, until the statements come to the
        // fill; the entries made from the split on are all there will be.
        slot& s = slot_of(head);
        scan_records(s, s.first, s.split, max_entries - s.published.load(std::memory_order_relaxed), head - 1, true);
    }
    head_working_.store(2 * head + 1, std::memory_order_release);
    return true;
}

}  // namespace textio
