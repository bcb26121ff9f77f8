#include "textio/record_pipeline.hpp"

#include "platform/file_ops.hpp"

#include <new>
#include <system_error>

namespace textio {

record_pipeline::record_pipeline(std::size_t record_count, layout_function lay_out, const void* context) noexcept
    : record_count_(record_count), lay_out_(lay_out), context_(context) {
    slots_.reset(new (std::nothrow) slot[slot_count]);
    if (slots_ != nullptr) {
        try {
            thread_ = std::thread([this] { lay_out_all(); });
        } catch (const std::system_error&) {
            slots_.reset();
        }
    }
    // From here on the statements taking these records make all the file
    // calls of the run, so their thread may have a descriptor table of its
    // own; a console event's closing sweep closes the copies in the shared
    // one. Only now: a thread started later would share the new table.
    platform::separate_file_table();
}

record_pipeline::~record_pipeline() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(sleep_lock_);
        is_abandoned_.store(true, std::memory_order_seq_cst);
        room_ready_.notify_one();
    }
    thread_.join();
}

namespace {

// Whether a count, modulo 2^32, has reached target.
bool has_reached(std::uint32_t count, std::uint32_t target) noexcept {
    return static_cast<std::int32_t>(count - target) >= 0;
}

}  // namespace

// Both sides announce that they sleep and from what count on they want to be
// woken, then look again, with sequentially consistent operations on each
// side: either the sleeper sees the other side's progress, or the other side
// sees the sleeper and wakes it under the lock, after the sleeper has begun
// its wait. A sleeper asks for a good stretch of work at once: waking costs
// system calls on both sides, which would otherwise come every few records.
bool record_pipeline::wait_for_room(std::uint32_t index) noexcept {
    if (index - released_.load(std::memory_order_acquire) < slot_count) return true;
    const std::uint32_t wanted = index - slot_count / 2;
    std::unique_lock lock(sleep_lock_);
    layout_wake_count_.store(wanted, std::memory_order_relaxed);
    is_layout_waiting_.store(true, std::memory_order_seq_cst);
    while (!has_reached(released_.load(std::memory_order_seq_cst), wanted)) {
        if (is_abandoned_.load(std::memory_order_relaxed)) return false;
        room_ready_.wait(lock);
    }
    is_layout_waiting_.store(false, std::memory_order_relaxed);
    return true;
}

void record_pipeline::lay_out_all() noexcept {
    for (std::size_t i = 0; i < record_count_; ++i) {
        auto index = static_cast<std::uint32_t>(i);
        // Back from a stretch off its processor, the thread finds the
        // statements ahead, having laid out their records themselves: it goes
        // on from the first one they have not given back.
        if (const std::uint32_t released = released_.load(std::memory_order_acquire); !has_reached(index, released)) {
            i += released - index;
            if (i >= record_count_) return;
            index = released;
        }
        if (!wait_for_room(index)) return;
        slot& s = slots_[index % slot_count];
        const std::optional<std::size_t> length = lay_out_(context_, i, s.text, max_record_bytes);
        s.length = length ? static_cast<std::uint8_t>(*length) : not_laid_out;
        laid_out_.store(index + 1, std::memory_order_release);
    }
}

void record_pipeline::release_taken(std::uint32_t index) noexcept {
    released_.store(index, std::memory_order_seq_cst);
    if (is_layout_waiting_.load(std::memory_order_seq_cst) &&
        has_reached(index, layout_wake_count_.load(std::memory_order_relaxed))) {
        const std::lock_guard lock(sleep_lock_);
        room_ready_.notify_one();
    }
}

}  // namespace textio
