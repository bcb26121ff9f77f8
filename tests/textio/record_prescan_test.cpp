// The prescan works a fill's records out ahead of the statements on a thread
// of its own. What a statement takes from a prescanned record must be exactly
// what the one-pass path gives for it, and the thread must never show a
// statement anything of a fill that has since changed or gone.

#include "textio/record_prescan.hpp"

#include "platform/process_ops.hpp"
#include "tests/support/fault_plan.hpp"
#include "tests/support/files.hpp"
#include "tests/textio/reader_statements.hpp"
#include "textio/connection.hpp"
#include "textio/detail/plain_values.hpp"
#include "textio/free_form_reader.hpp"
#include "textio/record_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace textio {
namespace {

using namespace reader_test;

// Every list of one to three items, of either kind.
std::vector<std::vector<item_kind>> all_item_lists() {
    std::vector<std::vector<item_kind>> lists;
    for (std::size_t count = 1; count <= detail::max_prescanned_values; ++count) {
        for (unsigned kinds = 0; kinds < 1U << count; ++kinds) {
            std::vector<item_kind>& list = lists.emplace_back();
            for (std::size_t i = 0; i < count; ++i)
                list.push_back((kinds >> i & 1) != 0 ? item_kind::int32 : item_kind::single_real);
        }
    }
    return lists;
}

// What a statement's items hold after it: the words stored, keep where none was.
struct items_taken {
    detail::plain_progress progress;
    std::array<std::uint32_t, detail::max_prescanned_values> words;

    bool operator==(const items_taken& other) const {
        return progress.items == other.progress.items && progress.cursor == other.progress.cursor &&
               words == other.words;
    }
};

template <typename Take>
items_taken take_items(const std::vector<item_kind>& kinds, Take take) {
    items_taken taken{{0, 0}, {keep, keep, keep}};
    std::vector<read_item> items;
    for (std::size_t i = 0; i < kinds.size(); ++i) items.push_back({kinds[i], &taken.words[i]});
    taken.progress = take(std::span<const read_item>(items));
    return taken;
}

std::string describe(const std::vector<item_kind>& kinds, const items_taken& taken) {
    std::string text;
    for (const item_kind kind : kinds) text += kind == item_kind::int32 ? 'i' : 's';
    text.append(": ").append(std::to_string(taken.progress.items)).append(" items, cursor ");
    text.append(std::to_string(taken.progress.cursor));
    for (const std::uint32_t word : taken.words) text.append(" ").append(std::to_string(word));
    return text;
}

using namespace std::string_view_literals;

constexpr std::string_view records[] = {
    "1 2 3",
    "\t 1.5,-2.5 , +3.25\t ",
    "-0 -.0 +0.",
    "1234567 -7654321 0.000012345",
    "7",             // fewer values than items
    "1 2 3 4 5",     // more
    "3.9 1e3 -2D2",  // integer items refuse real forms
    "1,,3",          // null values
    ",1,2",
    "1 , ,3",
    "1/ 2 3",  // slashes
    "1 2 /",
    "3*0.5",  // repeat factors
    "1 2*4",
    "12345678 123456789 1.23456789",  // long numbers
    "1.00000000000001 1e-5000 1e39",
    "1e-38 1e30 7.1e-46",  // outside the short conversion
    "1+2 3.0-1 4",
    "1.5\r\r",         // trailing CRs end the record
    "1.0 \r 2.0 3.0",  // a CR inside it does not
    "1 2 3x",
    "1 2 (3.5, 4)",
    "nan inf -Infinity",
    "'1' 2 3",
    "",
    "   ",
    "1\0 2 3"sv,
};

// The record, its LF, then behind bytes of file data.
std::string fill_of(std::string_view line, std::size_t behind) {
    std::string fill(line);
    fill += '\n';
    for (std::size_t i = 0; i < behind; ++i) fill += i % 7 == 6 ? '\n' : '9';
    return fill;
}

TEST(prescan_record, gives_what_the_one_pass_path_gives) {
    const std::vector<std::vector<item_kind>> lists = all_item_lists();
    for (const std::string_view line : records) {
        // Records at a fill's end, and with more and more data behind them.
        for (std::size_t behind = 0; behind <= 40; ++behind) {
            SCOPED_TRACE(testing::Message()
                         << testing::PrintToString(std::string(line)) << ", " << behind << " bytes behind");
            const std::string fill = fill_of(line, behind);
            const std::size_t length = record_length_of_line(fill.data(), line.size());
            detail::prescanned_record entry{};
            const bool is_taken = detail::prescan_record(fill.data(), 0, line.size(), fill.size(), entry);
            if (behind == 40) {
                ASSERT_TRUE(is_taken);
            }
            if (is_taken) {
                EXPECT_EQ(entry.line_length, line.size());
            }
            for (const std::vector<item_kind>& kinds : lists) {
                const items_taken path = take_items(kinds, [&](std::span<const read_item> items) {
                    return detail::read_plain_values(fill.data(), 0, length, fill.size(), items);
                });
                if (!is_taken) {
                    // Its statement does the record itself; the prescan
                    // leaves out no record the path would take.
                    EXPECT_EQ(path.progress.items, 0u) << describe(kinds, path);
                    continue;
                }
                const items_taken prescanned = take_items(kinds, [&](std::span<const read_item> items) {
                    return detail::take_prescanned_values(entry, items);
                });
                EXPECT_EQ(prescanned, path)
                    << "prescanned " << describe(kinds, prescanned) << "\none-pass path " << describe(kinds, path);
            }
        }
    }
}

TEST(prescan_record, takes_a_record_anywhere_in_the_fill) {
    // The record at an offset, as after the split; a record too long for the
    // ends' fields is left to its statement.
    const std::string before = "5 6 7\n8\n";
    const std::string fill = before + fill_of("  1.25,2 -3", 40);
    detail::prescanned_record entry{};
    ASSERT_TRUE(detail::prescan_record(fill.data(), before.size(), 11, fill.size(), entry));
    EXPECT_EQ(entry.start, before.size());
    std::array<float, 3> xyz{};
    const read_item items[] = {
        {item_kind::single_real, &xyz[0]}, {item_kind::single_real, &xyz[1]}, {item_kind::single_real, &xyz[2]}};
    const detail::plain_progress progress = detail::take_prescanned_values(entry, items);
    EXPECT_EQ(progress.items, 3u);
    EXPECT_EQ(progress.cursor, 11u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(xyz[0]), 0x3FA00000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(xyz[1]), 0x40000000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(xyz[2]), 0xC0400000u);

    const std::string long_line = std::string(70000, ' ') + "1";
    const std::string long_fill = fill_of(long_line, 40);
    EXPECT_FALSE(detail::prescan_record(long_fill.data(), 0, long_line.size(), long_fill.size(), entry));
}

// Input of the driver's shape, a header integer and three vertex records per
// triangle, in every form the reader takes: short and long numbers, blanks,
// tabs and commas, null values, repeat factors, slashes, values carried over
// to the next record or left over at its end, blank records, CR LF, and now
// and then a record longer than the read buffer.
std::string make_varied_input(std::uint32_t seed, std::size_t triangles) {
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const auto number = [&] {
        std::string text = std::to_string(static_cast<int>(pick(20000)) - 10000);
        const std::string fraction = std::to_string(pick(10000));
        switch (pick(8)) {
        case 0: break;
        case 1: text.append(".").append(fraction).append("e-").append(std::to_string(pick(40))); break;
        case 2: text.append(".").append(fraction).append(fraction).append("123"); break;
        case 3: text.assign("-.").append(fraction).append("D").append(std::to_string(pick(9))); break;
        default: text.append(".").append(fraction); break;
        }
        return text;
    };
    static constexpr std::string_view separators[] = {" ", " ", " ", "\t", ",", ", ", " , ", "  "};
    std::string text = std::to_string(triangles) + "\n";
    for (std::size_t t = 0; t < triangles; ++t) {
        text += std::to_string(t) + (pick(10) == 0 ? ".9\n" : "\n");
        for (int vertex = 0; vertex < 3; ++vertex) {
            // Drawn one by one, so that a seed gives the same input everywhere.
            const std::string a = number();
            const std::string b = number();
            const std::string c = number();
            const std::string d = number();
            const std::string_view first = separators[pick(std::size(separators))];
            const std::string_view second = separators[pick(std::size(separators))];
            std::string record;
            switch (pick(40)) {
            case 0: record = a + (pick(100) == 0 ? std::string(9000, ' ') : ",,") + c; break;
            case 1: record = "3*" + a; break;
            case 2: record = a + " 2*"; break;
            case 3: record = a + " /"; break;
            case 4: record = a + " " + b + "\n" + c; break;
            case 5: record = a + "\n\n" + b + "," + c; break;
            case 6: record = "," + b + "," + c; break;
            case 7: record = a + " " + b + " " + c + " " + d; break;
            default: record = a + std::string(first) + b + std::string(second) + c; break;
            }
            text += record + (pick(6) == 0 ? "\r\n" : "\n");
        }
    }
    return text;
}

// Every statement's outcome and items, in order, for the driver's statements
// over the whole input (the count, then per triangle a header and three
// vertices); stops at the first failure, or after limit statements.
struct statement_log {
    std::vector<std::uint32_t> words;
    int last_result = 0;
};

statement_log read_like_the_driver(const std::string& input, bool has_prescan, std::size_t limit,
                                   std::size_t* statements_done = nullptr) {
    const input_file file(input);
    if (!has_prescan) find_connection(input_unit)->is_prescan_refused = true;
    statement_log log;
    for (std::size_t statement = 0; statement < limit && log.last_result == 0; ++statement) {
        if (statement % 4 <= 1) {
            std::int32_t value = keep_int;
            const read_item items[] = {{item_kind::int32, &value}};
            log.last_result = message_number(read_values(input_unit, items));
            log.words.push_back(static_cast<std::uint32_t>(value));
        } else {
            const vertex_read got = read_vertex();
            log.last_result = got.result;
            log.words.insert(log.words.end(), got.bits.begin(), got.bits.end());
        }
        log.words.push_back(static_cast<std::uint32_t>(log.last_result));
        if (statements_done != nullptr) *statements_done = statement + 1;
    }
    return log;
}

TEST(record_prescan, leaves_what_the_statements_read_unchanged) {
    constexpr std::uint32_t seed = 20261212;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::string input = make_varied_input(seed, 40000);
    constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();
    const statement_log without = read_like_the_driver(input, false, whole);
    ASSERT_EQ(without.last_result, message_number(message::end_of_file_during_read));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        const statement_log with = read_like_the_driver(input, true, whole);
        ASSERT_EQ(with.words.size(), without.words.size());
        for (std::size_t i = 0; i < with.words.size(); ++i) ASSERT_EQ(with.words[i], without.words[i]) << "word " << i;
    }
    // Connections closed while the thread may be in the middle of a fill.
    for (const std::size_t statements : {1U, 3U, 500U, 2001U}) {
        SCOPED_TRACE(testing::Message() << statements << " statements");
        const statement_log part = read_like_the_driver(input, true, statements);
        EXPECT_TRUE(std::equal(part.words.begin(), part.words.end(), without.words.begin()));
    }
}

// The reads made ahead of their refills are the refills' own reads, in the
// same order and of the same sizes; a failure of one is met by the statement
// whose refill would have made it, after every statement before it has read
// its values.
TEST(record_prescan, reads_ahead_only_what_the_refills_would_read) {
    const std::string input = make_varied_input(20261213, 6000);
    constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();
    struct planned_run {
        statement_log log;
        std::vector<std::size_t> reads;        // the bytes each read asked for
        std::vector<std::size_t> statements;  // the statements done when each was made
    };
    const auto run_with_plan = [&](bool has_prescan, int failing_read) {
        test_support::fault_plan plan;
        if (failing_read > 0) plan.fail(test_support::file_call::read_file, failing_read, {platform::os_error::other, 23});
        planned_run run;
        std::size_t done = 0;
        for (int nth = 1; nth <= 200; ++nth)
            plan.on_call(test_support::file_call::read_file, nth, [&run, &done] { run.statements.push_back(done); });
        run.log = read_like_the_driver(input, has_prescan, whole, &done);
        for (const test_support::file_call_record& call : plan.calls())
            if (call.call == test_support::file_call::read_file) run.reads.push_back(call.bytes);
        return run;
    };
    const planned_run clean = run_with_plan(false, 0);
    ASSERT_GT(clean.reads.size(), 30u);
    ASSERT_LT(clean.reads.size(), 200u);
    // Some records outgrow the first buffer: the reads grow with it.
    ASSERT_GT(*std::max_element(clean.reads.begin(), clean.reads.end()), record_buffer_bytes);

    const planned_run ahead = run_with_plan(true, 0);
    EXPECT_EQ(ahead.reads, clean.reads);
    EXPECT_EQ(ahead.log.words, clean.log.words);
    if (platform::count_usable_processors() >= 2) {
        // The reads are made before their refills, with fewer statements
        // done: all but the first, those that go on with a long line and
        // the last, which follows a short one. So are those of the grown
        // buffer.
        std::size_t earlier = 0;
        std::size_t grown = 0;
        std::size_t grown_earlier = 0;
        for (std::size_t i = 1; i < clean.reads.size(); ++i) {
            const bool is_earlier = ahead.statements[i] < clean.statements[i];
            earlier += is_earlier ? 1 : 0;
            if (clean.reads[i] > record_buffer_bytes) {
                ++grown;
                grown_earlier += is_earlier ? 1 : 0;
            }
        }
        EXPECT_GE(earlier, clean.reads.size() - 5);
        EXPECT_GE(grown_earlier, grown - 2);
    }

    const int last = static_cast<int>(clean.reads.size());
    for (const int failing_read : {2, 3, 17, last - 1, last}) {
        SCOPED_TRACE(testing::Message() << "read " << failing_read << " fails");
        const planned_run without = run_with_plan(false, failing_read);
        EXPECT_EQ(without.log.last_result, message_number(message::error_during_read));
        EXPECT_EQ(without.reads.size(), static_cast<std::size_t>(failing_read));
        // The same values and the same report, after the same reads: none
        // is made after the failing one.
        const planned_run with = run_with_plan(true, failing_read);
        EXPECT_EQ(with.log.words, without.log.words);
        EXPECT_EQ(with.reads, without.reads);
    }
}

// Two fills of records at the same places, with different values: whatever
// the thread shows of the first must be gone once it has been revoked.
TEST(record_prescan, never_shows_a_revoked_fill) {
    record_prescan* prescan = record_prescan::create(record_buffer_bytes);
    if (prescan == nullptr) GTEST_SKIP() << "no second processor";
    std::string first;
    std::string second;
    for (int i = 0; i < 300; ++i) {
        first += "1 1 1\n";
        second += "2 2 2\n";
    }
    std::string buffer;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        buffer = round % 2 == 0 ? first : second;
        const char expected = buffer[0];
        prescan->post(buffer.data(), 0, buffer.size());
        // Now and then the thread gets time to finish the fill first.
        if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (std::size_t start = 0; start < buffer.size(); start += 6) {
            const detail::prescanned_record* entry = prescan->find(start);
            if (entry == nullptr) continue;
            ASSERT_EQ(entry->start, start);
            ASSERT_EQ(entry->values, 3u);
            ASSERT_EQ(entry->int32s[0], expected - '0');
        }
        prescan->revoke();
        // The bytes change only after the revoke, as at a refill.
        buffer.assign(buffer.size(), 'x');
    }
    // One that goes away in the middle of a fill.
    prescan->post(first.data(), 0, first.size());
    record_prescan::destroy(prescan);
}

// With time to spare, the thread takes the fills ahead of the statements
// whole, the part before the split too; each fill's entries are its own.
TEST(record_prescan, takes_whole_fills_ahead_of_the_statements) {
    record_prescan* prescan = record_prescan::create(record_buffer_bytes);
    if (prescan == nullptr) GTEST_SKIP() << "no second processor";
    constexpr int fill_records = 300;
    std::array<std::string, 3> fills;
    for (std::size_t f = 0; f < fills.size(); ++f) {
        // "1 11", "2 22", "3 33": five bytes a record.
        const char digit = static_cast<char>('1' + f);
        for (int i = 0; i < fill_records; ++i) fills[f] += std::string{digit, ' ', digit, digit, '\n'};
    }
    int most_found_ahead = 0;
    for (int round = 0; round < 10 && most_found_ahead < fill_records - 10; ++round) {
        for (const std::string& fill : fills) prescan->post(fill.data(), 0, fill.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (std::size_t f = 0; f < fills.size(); ++f) {
            int found = 0;
            for (std::size_t start = 0; start < fills[f].size(); start += 5) {
                const detail::prescanned_record* entry = prescan->find(start);
                if (entry == nullptr) continue;
                ++found;
                ASSERT_EQ(entry->start, start);
                ASSERT_EQ(entry->values, 2u);
                ASSERT_EQ(entry->int32s[1], static_cast<std::int32_t>(f + 1) * 11);
            }
            if (f > 0) most_found_ahead = std::max(most_found_ahead, found);
            prescan->revoke();
        }
    }
    // All but the last few, which have too little data behind them.
    EXPECT_GE(most_found_ahead, fill_records - 10);
    record_prescan::destroy(prescan);
}

}  // namespace
}  // namespace textio
