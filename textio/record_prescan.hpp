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
// The buffer's bytes change only at a refill, so within one fill a record is
// known by its start. After each refill the statements post the fill; the
// thread takes its records from a split point on, in order, and publishes each
// as it goes. Before the buffer changes, or goes, the statements revoke the
// fill and wait until the thread has left it, which it does between two
// records. The thread makes no platform calls and no allocations, and it
// waits for nothing but the next fill: it never holds up a statement that
// blocks.
class record_prescan {
public:
    // Entries for one fill. A fill of 8 KiB holds a few hundred records of
    // typical length; records beyond the last entry are left to their
    // statements.
    static constexpr std::uint32_t max_entries = 2048;

    // A prescan with its thread running, or nullptr when the memory or the
    // thread cannot be had, or there is no second processor to run it.
    [[nodiscard]] static record_prescan* create() noexcept;
    // Stops the thread and releases the prescan; prescan may be nullptr.
    static void destroy(record_prescan* prescan) noexcept;

    // The bytes of buffer up to data_end (the end of the file data in it)
    // stay as they are until the next revoke; the complete records among
    // them from ahead_start on are the statements' next ones, in order. The
    // previous fill must have been revoked.
    void post(const char* buffer, std::size_t ahead_start, std::size_t data_end) noexcept;

    // Returns once the thread has left the posted fill, if there is one. Its
    // records are no longer found then.
    void revoke() noexcept {
        if (is_posted_) revoke_posted();
    }

    // What the thread found for the record at start in the posted fill, or
    // nullptr: the statement then does the record itself. Records are asked
    // for in order, each at most once.
    [[nodiscard]] const detail::prescanned_record* find(std::size_t start) noexcept {
        if (start < split_ || has_given_up_) return nullptr;
        return find_after_split(start);
    }

    record_prescan(const record_prescan&) = delete;
    record_prescan& operator=(const record_prescan&) = delete;

private:
    record_prescan() noexcept = default;
    ~record_prescan() = default;

    // The request word: an even value asks the thread to take the fill of that
    // number, resting to leave it; shut_down asks the thread to end. While it
    // takes a fill the thread's working word holds the request, and the
    // request plus 1 once it has left it.
    static constexpr std::uint32_t resting = 1;
    static constexpr std::uint32_t shut_down = 0xffffffff;
    static constexpr std::uint32_t last_request = 0xfffffffc;

    // The split lies split_parts_ / parts of the way into the unread
    // read-ahead, at the next record's start. It moves by one part per fill
    // (a few records), within bounds that leave each side some of the fill.
    static constexpr unsigned parts = 64;
    static constexpr unsigned min_split_parts = 8;
    static constexpr unsigned max_split_parts = 56;

    void run() noexcept;
    // The thread's side: the request after seen, waited for.
    [[nodiscard]] std::uint32_t wait_for_request(std::uint32_t seen) noexcept;
    void scan_fill(std::uint32_t request) noexcept;
    void revoke_posted() noexcept;
    [[nodiscard]] const detail::prescanned_record* find_after_split(std::size_t start) noexcept;
    // False when no further entry is to be had soon.
    [[nodiscard]] bool wait_for_entry() noexcept;

    std::unique_ptr<detail::prescanned_record[]> entries_;

    // Written by the statements, read by the thread once per fill.
    alignas(64) std::atomic<std::uint32_t> request_{resting};
    std::atomic<bool> is_thread_sleeping_{false};
    const char* buffer_ = nullptr;
    std::size_t thread_split_ = 0;
    std::size_t data_end_ = 0;

    // Written by the thread.
    alignas(64) std::atomic<std::uint32_t> working_{resting};
    std::atomic<std::uint32_t> published_{0};

    // The statements' own.
    alignas(64) std::uint32_t posted_request_ = last_request;
    std::size_t split_ = static_cast<std::size_t>(-1);
    std::uint32_t next_ = 0;  // the entry of the next record from the split on
    std::uint32_t seen_ = 0;  // published entries known to the statements
    unsigned split_parts_ = parts / 2;
    bool is_posted_ = false;
    bool has_arrived_ = false;    // the statements have reached the split in this fill
    bool was_overtaken_ = false;  // and had to wait for the thread
    bool has_given_up_ = false;   // no more entries are looked for in this fill

    std::mutex sleep_lock_;
    std::condition_variable request_ready_;
    std::thread thread_;
};

}  // namespace textio
