#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace textio {

// A long run of write statements spends nearly all its time in its writes.
// The pipeline lays the run's records out ahead of the statements, on a
// thread of its own, so that each statement is left with its one write.
//
// Records are numbered from 0 and taken strictly in order. A record the
// layout cannot give, one it has not laid out yet when its statement comes,
// and every record when no thread could be had, comes back empty: its
// statement then lays it out itself. A statement never waits for the thread,
// which may have lost its processor for a while; the thread skips what the
// statements have passed. What the layout reads must stay unchanged while the
// pipeline lives.
class record_pipeline {
public:
    // Lays out record index in area (room bytes); its length, or nothing.
    using layout_function = std::optional<std::size_t> (*)(const void* context, std::size_t index, char* area,
                                                          std::size_t room);

    struct laid_out_record {
        char* text;  // nullptr: the statement lays this one out; else room for the terminator follows
        std::size_t length;
    };

    // Longest record the pipeline holds.
    static constexpr std::size_t max_record_bytes = 61;

    record_pipeline(std::size_t record_count, layout_function lay_out, const void* context) noexcept;
    // Stops the thread, whether or not the run has been taken whole.
    ~record_pipeline();
    record_pipeline(const record_pipeline&) = delete;
    record_pipeline& operator=(const record_pipeline&) = delete;

    // The next record. Its text stays the taker's until the next call.
    [[nodiscard]] laid_out_record take_next() noexcept {
        if (slots_ == nullptr) return {nullptr, 0};
        const std::uint32_t index = next_index_++;
        if (index % release_batch == 0) release_taken(index);
        if (!is_laid_out(laid_out_seen_, index)) {
            laid_out_seen_ = laid_out_.load(std::memory_order_acquire);
            if (!is_laid_out(laid_out_seen_, index)) return {nullptr, 0};
        }
        // The slots come from the layout thread's cache: ask for one a few
        // records ahead, while this one's write runs.
        __builtin_prefetch(&slots_[(index + prefetch_distance) % slot_count]);
        slot& s = slots_[index % slot_count];
        if (s.length == not_laid_out) return {nullptr, 0};
        return {s.text, s.length};
    }

private:
    // Whether record index is in its slot, by the count of records laid out.
    // The layout is never more than a ring ahead of the taker, which has
    // given back every record before index; the taker may be any distance
    // ahead of the layout short of 2^32 less a ring, some 20 minutes of
    // writing without the layout thread running at all.
    [[nodiscard]] static bool is_laid_out(std::uint32_t laid_out, std::uint32_t index) noexcept {
        return laid_out - index - 1 < slot_count;
    }

    // A power of 2. Half the ring is the stretch the layout thread sleeps
    // through; each of its wake-ups costs both threads system calls, and on a
    // virtual machine a cross-processor interrupt, so the ring is made large
    // (512 KiB) to keep them to one in 4096 records.
    static constexpr std::uint32_t slot_count = 8192;
    // Taken records go back to the layout thread in batches, so that the
    // statements rarely touch what that thread writes.
    static constexpr std::uint32_t release_batch = 32;
    static constexpr std::uint32_t prefetch_distance = 4;
    static constexpr std::uint8_t not_laid_out = 0xff;

    struct slot {
        std::uint8_t length;
        char text[max_record_bytes + 2];
    };

    void lay_out_all() noexcept;
    // False when the pipeline is going away before the run is taken.
    bool wait_for_room(std::uint32_t index) noexcept;
    // Gives the slots of every record before index back to the layout.
    void release_taken(std::uint32_t index) noexcept;

    const std::size_t record_count_;
    const layout_function lay_out_;
    const void* const context_;
    std::unique_ptr<slot[]> slots_;

    // Counts of records laid out and released, modulo 2^32: the differences
    // are what matters. Laid out never runs more than slot_count ahead of
    // released; it may fall behind.
    alignas(64) std::atomic<std::uint32_t> laid_out_{0};
    alignas(64) std::atomic<std::uint32_t> released_{0};
    std::atomic<bool> is_layout_waiting_{false};
    std::atomic<std::uint32_t> layout_wake_count_{0};
    std::atomic<bool> is_abandoned_{false};

    alignas(64) std::uint32_t next_index_ = 0;  // the taker's own
    std::uint32_t laid_out_seen_ = 0;

    std::mutex sleep_lock_;
    std::condition_variable room_ready_;
    std::thread thread_;
};

}  // namespace textio
