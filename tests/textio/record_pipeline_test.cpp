#include "textio/record_pipeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using textio::record_pipeline;

// Record i is its own number; records at multiples of refused_every are
// refused, and the layout pauses now and then so that the taker has to wait.
struct numbered_layout {
    std::size_t refused_every = 0;
    std::size_t pause_every = 0;
};

std::optional<std::size_t> lay_out_number(const void* context, std::size_t index, char* area, std::size_t room) {
    const auto& layout = *static_cast<const numbered_layout*>(context);
    if (layout.pause_every != 0 && index % layout.pause_every == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (layout.refused_every != 0 && index % layout.refused_every == 0) return std::nullopt;
    const int n = std::snprintf(area, room, "record %zu", index);
    return static_cast<std::size_t>(n);
}

// A run many times the pipeline's depth, with both sides made to pause: the
// taker now and then (the layout fills every slot), and so does the layout
// (the taker finds nothing ready and lays those records out itself).
TEST(record_pipeline, gives_every_record_in_order) {
    const numbered_layout layout{0, 7919};
    constexpr std::size_t count = 200000;
    record_pipeline pipeline(count, lay_out_number, &layout);
    std::size_t laid_out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 50021 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const record_pipeline::laid_out_record r = pipeline.take_next();
        if (r.text == nullptr) continue;
        ++laid_out;
        ASSERT_EQ(std::string(r.text, r.length), "record " + std::to_string(i));
        // The room after the text is the taker's to use.
        r.text[r.length] = '\r';
        r.text[r.length + 1] = '\n';
    }
    EXPECT_GT(laid_out, 0U);
}

TEST(record_pipeline, leaves_a_refused_record_to_its_statement) {
    const numbered_layout layout{3, 0};
    record_pipeline pipeline(3000, lay_out_number, &layout);
    for (std::size_t i = 0; i < 3000; ++i) {
        const record_pipeline::laid_out_record r = pipeline.take_next();
        if (i % 3 == 0) {
            EXPECT_EQ(r.text, nullptr) << i;
        } else if (r.text != nullptr) {
            EXPECT_EQ(std::string(r.text, r.length), "record " + std::to_string(i));
        }
    }
}

// The layout stops inside record 100 until the taker has gone well past it,
// as a thread that has lost its processor would. The taker must not wait for
// it: from record 100 on it gets nothing laid out until the layout goes on.
// Then the layout skips what the taker has passed and is ahead again, and
// what it gives is still each record's own text, never an older record's
// from the same slot.
struct stalled_layout {
    std::mutex lock;
    std::condition_variable changed;
    bool is_stalled = false;
    bool is_released = false;
};

std::optional<std::size_t> lay_out_after_stall(const void* context, std::size_t index, char* area, std::size_t room) {
    if (index == 100) {
        auto& stall = *static_cast<stalled_layout*>(const_cast<void*>(context));
        std::unique_lock lock(stall.lock);
        stall.is_stalled = true;
        stall.changed.notify_all();
        // The bound only keeps a taker that wrongly waits from hanging the test.
        stall.changed.wait_for(lock, std::chrono::seconds(10), [&] { return stall.is_released; });
    }
    const int n = std::snprintf(area, room, "record %zu", index);
    return static_cast<std::size_t>(n);
}

TEST(record_pipeline, never_waits_for_a_stalled_layout) {
    stalled_layout stall;
    constexpr std::size_t count = 40000;
    constexpr std::size_t release_at = 20000;
    record_pipeline pipeline(count, lay_out_after_stall, &stall);
    {
        // Else a taker quicker off the mark than the thread passes record 100
        // first, and the thread skips it.
        std::unique_lock lock(stall.lock);
        ASSERT_TRUE(stall.changed.wait_for(lock, std::chrono::seconds(10), [&] { return stall.is_stalled; }));
    }
    std::size_t laid_out_after_release = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == release_at) {
            const std::lock_guard lock(stall.lock);
            stall.is_released = true;
            stall.changed.notify_all();
        }
        const record_pipeline::laid_out_record r = pipeline.take_next();
        if (i >= 100 && i < release_at) {
            ASSERT_EQ(r.text, nullptr) << i;
        }
        if (r.text == nullptr) {
            // A slow taker after the release, so that the layout gets ahead.
            if (i >= release_at && laid_out_after_release == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            continue;
        }
        ASSERT_EQ(std::string(r.text, r.length), "record " + std::to_string(i));
        if (i >= release_at) ++laid_out_after_release;
    }
    EXPECT_GT(laid_out_after_release, 0U);
}

// A run that ends early (or never starts) must not keep the pipeline from
// going away: its layout thread waits for room that never comes.
TEST(record_pipeline, goes_away_before_its_run_is_taken) {
    const numbered_layout layout{};
    {
        record_pipeline pipeline(1000000, lay_out_number, &layout);
        for (int i = 0; i < 10; ++i) (void)pipeline.take_next();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    { record_pipeline untouched(1000000, lay_out_number, &layout); }
    { record_pipeline empty(0, lay_out_number, &layout); }
}

}  // namespace
