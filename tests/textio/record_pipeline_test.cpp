#include "textio/record_pipeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// A run many times the pipeline's depth, with both sides made to wait: the
// taker pauses now and then (the layout fills every slot), and so does the
// layout (the taker finds nothing ready).
TEST(record_pipeline, gives_every_record_in_order) {
    const numbered_layout layout{0, 7919};
    constexpr std::size_t count = 200000;
    record_pipeline pipeline(count, lay_out_number, &layout);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 50021 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const record_pipeline::laid_out_record r = pipeline.take_next();
        ASSERT_NE(r.text, nullptr) << i;
        ASSERT_EQ(std::string(r.text, r.length), "record " + std::to_string(i));
        // The room after the text is the taker's to use.
        r.text[r.length] = '\r';
        r.text[r.length + 1] = '\n';
    }
}

TEST(record_pipeline, leaves_a_refused_record_to_its_statement) {
    const numbered_layout layout{3, 0};
    record_pipeline pipeline(3000, lay_out_number, &layout);
    for (std::size_t i = 0; i < 3000; ++i) {
        const record_pipeline::laid_out_record r = pipeline.take_next();
        if (i % 3 == 0) {
            EXPECT_EQ(r.text, nullptr) << i;
        } else {
            ASSERT_NE(r.text, nullptr) << i;
            EXPECT_EQ(std::string(r.text, r.length), "record " + std::to_string(i));
        }
    }
}

// A run that ends early (or never starts) must not keep the pipeline from
// going away: its layout thread waits for room that never comes.
TEST(record_pipeline, goes_away_before_its_run_is_taken) {
    const numbered_layout layout{};
    {
        record_pipeline pipeline(1000000, lay_out_number, &layout);
        for (int i = 0; i < 10; ++i) EXPECT_NE(pipeline.take_next().text, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    { record_pipeline untouched(1000000, lay_out_number, &layout); }
    { record_pipeline empty(0, lay_out_number, &layout); }
}

}  // namespace
