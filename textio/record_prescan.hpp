#pragma once

#include "textio/detail/plain_values.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace textio {

// A long run of read statements spends most of its time scanning and
// converting the numbers of its records. The prescan does that for the later
// part of each fill of the read-ahead, on a thread of its own, while the
// statements work through the earlier part; a statement that then meets a
// prescanned record only checks and copies what was found.
//
// Fills are posted in file order, a few at a time: the one the statements
// are in and those read ahead of them into the prescan's spare buffers, so
// that the thread has the next fills to work on while the statements finish
// the current one, instead of waiting for each refill. A fill's bytes stay
// as they are until it is revoked, so within it a record is known by its
// start. The thread takes each fill's records from a split point on, in
// order, and publishes each as it goes; waiting for the next fill, it takes
// those before the split in the fills the statements have not reached yet.
// Before a fill's bytes change, or go, the statements revoke it and wait
// until the thread has left it, which it does between two records. The
// thread makes no platform calls and no allocations, and it waits for
// nothing but the next fill: it never holds up a statement that blocks.
class record_prescan {
public:
    // Entries for one fill. A fill of 8 KiB holds a few hundred records of
    // typical length; records beyond the last entry are left to their
    // statements.
    static constexpr std::uint32_t max_entries = 2048;

    // Fills posted at once, at most.
    static constexpr std::uint32_t max_posted_fills = 4;

    // A prescan with its thread running and spare buffers of fill_bytes,
    // or nullptr when the memory or the thread cannot be had, or there is no
    // second processor to run it.
    [[nodiscard]] static record_prescan* create(std::size_t fill_bytes) noexcept;
    // Stops the thread and releases the prescan; prescan may be nullptr.
    static void destroy(record_prescan* prescan) noexcept;

    // The bytes of buffer up to data_end (the end of the file data in it)
    // stay as they are until this fill is revoked; the complete records among
    // them from ahead_start on are the statements' next ones after those of
    // the fill posted before, in order. Needs has_room().
    void post(const char* buffer, std::size_t ahead_start, std::size_t data_end) noexcept;
    [[nodiscard]] bool has_room() const noexcept { return posted_fill_ - revoked_fill_ < max_posted_fills; }

    // The statements have left the oldest posted fill, if there is one:
    // returns once the thread has left it too. Its records are no longer
    // found then; those of the next fill are.
    void revoke() noexcept {
        if (posted_fill_ != revoked_fill_) revoke_oldest();
    }

    // What the thread found for the record at start in the oldest posted
    // fill, or nullptr: the statement then does the record itself. Records
    // are asked for in order, each at most once.
    [[nodiscard]] const detail::prescanned_record* find(std::size_t start) noexcept {
        if (start < split_) return head_next_ != head_seen_ ? find_in_head(start) : nullptr;
        if (has_given_up_) return nullptr;
        // Nearly always the next entry, published long before.
        if (next_ != seen_) {
            const detail::prescanned_record& entry = slot_of(revoked_fill_ + 1).entries[next_];
            if (entry.start == start) {
                ++next_;
                return &entry;
            }
        }
        return find_after_split(start);
    }

    // A buffer of fill_bytes to read the fill after the newest posted one
    // into, or nullptr without room for another. It is no posted fill's.
    [[nodiscard]] char* take_spare() noexcept {
        return has_room() ? spares_[(posted_fill_ + 1) % max_posted_fills].get() : nullptr;
    }
    [[nodiscard]] std::size_t spare_bytes() const noexcept { return spare_bytes_; }
    // Makes the spare buffers bytes long, for a read buffer that has grown.
    // False, with the spares as they were, while a posted fill is in one of
    // them or when the memory cannot be had.
    [[nodiscard]] bool fit_spares(std::size_t bytes) noexcept;

    record_prescan(const record_prescan&) = delete;
    record_prescan& operator=(const record_prescan&) = delete;

private:
    record_prescan() noexcept = default;
    ~record_prescan() = default;

    // Fills are numbered from 1 in the order posted; fill n uses slot and
    // spare n % max_posted_fills. While the thread works on fill n its
    // working word holds 2n, and 2n + 1 once it has left it. The numbers
    // wrap, far apart from any two fills in use at once: they are only
    // compared for equality or by difference.
    struct slot {
        // Those of the records from the split on, from the first entry up;
        // those of records before it, taken while the thread would wait,
        // from the last entry down: see head_entry.
        std::unique_ptr<detail::prescanned_record[]> entries;
        // Written by the statements before the fill is posted.
        const char* buffer = nullptr;
        std::size_t first = 0;  // where its first record starts
        std::size_t split = 0;
        std::size_t data_end = 0;
        // Written by the thread; reset by the statements at posting.
        alignas(64) std::atomic<std::uint32_t> published{0};
        std::atomic<std::uint32_t> head_published{0};
    };

    // The split lies split_parts_ / parts of the way into the unread part
    // of a fill, at the next record's start. It moves by one part per fill
    // (a few records), within bounds that leave each side some of the fill.
    static constexpr unsigned parts = 64;
    static constexpr unsigned min_split_parts = 8;
    static constexpr unsigned max_split_parts = 56;

    void run() noexcept;
    // The thread's side: waits until fill is posted; false when the
    // prescan is going.
    [[nodiscard]] bool wait_for_fill(std::uint32_t fill) noexcept;
    void scan_fill(std::uint32_t fill) noexcept;
    void scan_records(slot& s, std::size_t start, std::size_t lines_end, std::uint32_t room,
                      std::uint32_t leave_at, bool is_head) noexcept;
    // With nothing else to do before fill: the head of the next posted fill
    // whose head has not been taken, unless the statements are in it. False
    // when there is none.
    [[nodiscard]] bool scan_next_head(std::uint32_t fill) noexcept;
    [[nodiscard]] const detail::prescanned_record* find_in_head(std::size_t start) noexcept;
    void revoke_oldest() noexcept;
    [[nodiscard]] bool has_thread_finished(std::uint32_t fill) const noexcept {
        return static_cast<std::int32_t>(working_.load(std::memory_order_acquire) - 2 * fill) > 0;
    }
    [[nodiscard]] const detail::prescanned_record* find_after_split(std::size_t start) noexcept;
    // False when no further entry is to be had soon.
    [[nodiscard]] bool wait_for_entry() noexcept;

    [[nodiscard]] slot& slot_of(std::uint32_t fill) noexcept { return slots_[fill % max_posted_fills]; }
    [[nodiscard]] static detail::prescanned_record& head_entry(const slot& s, std::uint32_t index) noexcept {
        return s.entries[max_entries - 1 - index];
    }

    slot slots_[max_posted_fills];
    std::unique_ptr<char[]> spares_[max_posted_fills];
    std::size_t spare_bytes_ = 0;

    // Written by the statements, read by the thread.
    alignas(64) std::atomic<std::uint32_t> posted_{0};  // the newest fill posted
    std::atomic<std::uint32_t> revoked_{0};             // fills up to this one are not to be touched
    std::atomic<bool> is_thread_sleeping_{false};
    std::atomic<bool> is_shutting_down_{false};

    // Written by the thread.
    alignas(64) std::atomic<std::uint32_t> working_{1};
    // The same for the head of a fill ahead of the statements.
    std::atomic<std::uint32_t> head_working_{1};
    std::uint32_t heads_taken_through_ = 0;  // the thread's own

    // The statements' own. The oldest posted fill is revoked_fill_ + 1.
    alignas(64) std::uint32_t posted_fill_ = 0;
    std::uint32_t revoked_fill_ = 0;
    std::size_t split_ = static_cast<std::size_t>(-1);  // of the oldest posted fill
    std::uint32_t next_ = 0;  // the entry of the next record from the split on
    std::uint32_t seen_ = 0;  // published entries known to the statements
    unsigned split_parts_ = parts / 2;
    bool has_arrived_ = false;   // the statements have reached the split in the oldest fill
    bool has_given_up_ = false;  // no more entries are looked for in it
    // The entry of the next record before the split, and those there are:
    // as many as the thread had taken when the statements came to the fill.
    std::uint32_t head_next_ = 0;
    std::uint32_t head_seen_ = 0;

    std::mutex sleep_lock_;
    std::condition_variable fill_posted_;
    std::thread thread_;
};

}  // namespace textio
