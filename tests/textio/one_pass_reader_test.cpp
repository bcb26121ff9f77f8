// The reader's one-pass path for records of short plain numbers, checked
// against the general conversion: whatever it stores must be exactly what the
// step-by-step procedure gives for the token, and whatever it cannot take must
// reach the general reader unchanged.

#include "textio/free_form_reader.hpp"

#include "tests/support/files.hpp"
#include "tests/textio/reader_statements.hpp"
#include "tests/support/fp_modes.hpp"
#include "textio/connection.hpp"
#include "textio/decimal_to_binary.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace textio {
namespace {

using namespace reader_test;

constexpr int none = message_number(message::none);
constexpr int syntax = message_number(message::list_directed_syntax_error);
constexpr int conversion = message_number(message::input_conversion_error);


std::optional<std::uint32_t> procedure_bits(std::string_view token) {
    return parse_single_bits_in_full(token.data(), token.size());
}

// The procedure's bits for a token, or keep for an item expected to be left alone.
std::uint32_t bits_or_keep(const char* token) {
    if (token == nullptr) return keep;
    const std::optional<std::uint32_t> bits = procedure_bits(token);
    EXPECT_TRUE(bits.has_value()) << token;
    return bits.value_or(keep);
}

// Records where the one-pass path stops before, between or after values:
// each item the statement stores is given as its token, nullptr for none.
struct statement_case {
    const char* records;
    int result;
    std::array<const char*, 3> tokens;
};

constexpr statement_case handover_cases[] = {
    // Taken whole: the short forms, blanks, tabs and one comma between values.
    {"1 2 3", none, {"1", "2", "3"}},
    {"\t 1.5,-2.5 , +3.25\t ", none, {"1.5", "-2.5", "+3.25"}},
    {"1E 2e+0 3d-0", none, {"1", "2", "3"}},
    {"-0 -.0 +0.", none, {"-0", "-.0", "+0."}},
    {"0.000012345 -.00000000123456 9.87654321e-5", none, {"0.000012345", "-.00000000123456", "9.87654321e-5"}},
    {"1234567 .1234567 1234567.8", none, {"1234567", ".1234567", "1234567.8"}},
    {"1.5/ 2 3", none, {"1.5", nullptr, nullptr}},
    // Left to the general reader from the first value, or in the middle.
    {",1,2", none, {nullptr, "1", "2"}},
    {"1,,3", none, {"1", nullptr, "3"}},
    {"1 , ,3", none, {"1", nullptr, "3"}},
    {"1 2 2*4", none, {"1", "2", "4"}},
    {"12345678 123456789 1.23456789", none, {"12345678", "123456789", "1.23456789"}},
    {"1.00000000000001 0.0000000000000001 1e-5000", none, {"1.00000000000001", "0.0000000000000001", "1e-5000"}},
    {"1e-38 1e30 7.1e-46", none, {"1e-38", "1e30", "7.1e-46"}},
    {"1+2 3.0-1 4", none, {"1+2", "3.0-1", "4"}},
    {"1.0 \r 2.0 3.0", none, {"1.0", "2.0", "3.0"}},
    {"1 2 (3.5, 4)", none, {"1", "2", "3.5"}},
    {"1 2", none, {"1", "2", "5"}},  // the third value from the next record
    {"1,\n,3", none, {"1", nullptr, "3"}},
    {"1,,\n,3", none, {"1", nullptr, nullptr}},
    {"1\n,2,3", none, {"1", "2", "3"}},
    {"3*0.5", none, {"0.5", "0.5", "0.5"}},
    {"2*,7", none, {nullptr, nullptr, "7"}},
    {"0*5 6 7", none, {"5", "6", "7"}},
    {"1.5e-3 -2D2 +.5", none, {"1.5e-3", "-2D2", "+.5"}},
    {"nan inf -Infinity", none, {"nan", "inf", "-Infinity"}},
    {"(1.5, 2.5) 3 4", none, {"1.5", "3", "4"}},
    {"1e-50 0 0", none, {"1e-50", "0", "0"}},
    {"1 '2' 3", conversion, {"1", nullptr, nullptr}},
    {"1 T 3", conversion, {"1", nullptr, nullptr}},
    {"*5 0 0", syntax, {nullptr, nullptr, nullptr}},
    {"2.5*1 0 0", conversion, {nullptr, nullptr, nullptr}},
    // Failures the general reader reports as before.
    {"1.0\r2.0 3.0", syntax, {nullptr, nullptr, nullptr}},
    {"1 2 3.0.0", syntax, {"1", "2", nullptr}},
    {"1e+ 2 3", syntax, {nullptr, nullptr, nullptr}},
    {"1 1e5e5 3", syntax, {"1", nullptr, nullptr}},
    {"1.5) 2 3", syntax, {"1.5", nullptr, nullptr}},
    {"1 2 3x", syntax, {"1", "2", nullptr}},
    {"1 . 3", syntax, {"1", nullptr, nullptr}},
    {"1 -. 3", syntax, {"1", nullptr, nullptr}},
    {"4e38 0 0", conversion, {nullptr, nullptr, nullptr}},
    {"0 1e39 0", conversion, {"0", nullptr, nullptr}},
};

TEST(read_values, hands_what_the_one_pass_path_cannot_take_to_the_general_reader) {
    // The one-pass path reads words beyond the record, so it takes a record
    // only with enough of the file behind it: here a blank record, passed over.
    const std::string behind = "\n5\n6\n" + std::string(64, ' ') + "\n";
    for (const statement_case& c : handover_cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.records)));
        const input_file file(c.records + behind);
        const vertex_read got = read_vertex();
        EXPECT_EQ(got.result, c.result);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(got.bits[i], bits_or_keep(c.tokens[i])) << "item " << i << std::hex << ": 0x" << got.bits[i];
    }
}

struct int_case {
    const char* records;
    int result;
    std::int32_t value;
};

constexpr int_case int_handover_cases[] = {
    {"3", none, 3},
    {"+1 0 0 0", none, 1},
    {"-0007", none, -7},
    {"1234567", none, 1234567},
    {"12345678", none, 12345678},
    {"-2147483648", none, -2147483647 - 1},
    {"1,000", none, 1},
    {",", none, keep_int},
    // Real-form text is truncated by the general reader.
    {"3.9", none, 3},
    {"-3.9", none, -3},
    {"1e3", none, 1000},
    {"3e9", none, -2147483647 - 1},
    {"2147483648", conversion, keep_int},
    {"1+2", conversion, keep_int},
    {"3;", syntax, keep_int},
};

TEST(read_values, hands_an_integer_item_to_the_general_reader_unless_it_is_short_and_integer_form) {
    const std::string behind = "\n" + std::string(64, ' ') + "\n";
    for (const int_case& c : int_handover_cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.records)));
        const input_file file(c.records + behind);
        std::int32_t value = keep_int;
        const read_item items[] = {{item_kind::int32, &value}};
        EXPECT_EQ(message_number(read_values(input_unit, items)), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// Tokens of every short shape and around its limits: signs, runs of 0 to 15
// digits before and after the point, leading zeros (so that 1 to 15 digits are
// significant), each exponent letter, exponent signs and 0 to 5 exponent
// digits. Kept only where the procedure gives a value, so that every statement
// must succeed.
class token_maker {
public:
    explicit token_maker(std::uint32_t seed) : random_(seed) {}

    std::string make_real() {
        for (;;) {
            std::string t = make_mantissa();
            if (pick(3) == 0) {
                t.push_back("DEQdeq"[pick(6)]);
                const std::size_t sign = pick(3);
                if (sign > 0) t.push_back(sign == 1 ? '+' : '-');
                const std::size_t digits = pick(6);
                if (sign > 0 && digits == 0) continue;  // a syntax error, not a value
                for (std::size_t i = 0; i < digits; ++i) t.push_back(digit(i == 0 && pick(3) > 0 ? 1 : 0, 3));
            }
            if (procedure_bits(t)) return t;
        }
    }

    std::string make_integer() {
        std::string t = sign();
        const std::size_t digits = 1 + pick(9);
        for (std::size_t i = 0; i < digits; ++i) t.push_back(digit(0, 9));
        return t;
    }

    std::string make_separator(bool first) {
        static constexpr std::string_view separators[] = {" ", " ", " ", "  ", "\t", ",", ", ", " , ", " ,", " \r "};
        if (first) return pick(4) == 0 ? std::string(pick(3), ' ') + "\t" : std::string();
        return std::string(separators[pick(std::size(separators))]);
    }

    std::string make_trailer() { return pick(5) == 0 ? std::string(pick(4), ' ') : std::string(); }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    // A digit, never below low; often 0 where zeros matter.
    char digit(int low, std::size_t zero_odds) {
        if (low == 0 && pick(zero_odds) == 0) return '0';
        return static_cast<char>('0' + low + static_cast<int>(pick(static_cast<std::size_t>(10 - low))));
    }

    std::string sign() {
        const std::size_t s = pick(4);
        return s == 0 ? "-" : s == 1 ? "+" : "";
    }

    std::string make_mantissa() {
        for (;;) {
            std::string t = sign();
            const std::size_t whole = pick(9);
            const bool point = pick(5) > 0;
            const std::size_t fraction = point ? pick(16) : 0;
            if (whole + fraction == 0) continue;
            const std::size_t zeros = pick(whole + fraction + 1);
            for (std::size_t i = 0; i < whole + fraction; ++i) {
                if (point && i == whole) t.push_back('.');
                t.push_back(i < zeros ? '0' : digit(0, 6));
            }
            if (point && fraction == 0) t.push_back('.');
            return t;
        }
    }

    std::mt19937 random_;
};

// The driver's statements over a file of many such records: a header
// integer, then three vertex records. The file crosses the read buffer's
// refills thousands of times, so records also meet the end of the data.
TEST(read_values, stores_what_the_procedure_gives_for_every_short_shape) {
    constexpr std::uint32_t seed = 20261211;
    constexpr std::size_t triangles = 150000;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    token_maker maker(seed);
    std::vector<std::string> tokens;
    std::string text;
    for (std::size_t t = 0; t < triangles; ++t) {
        tokens.push_back(maker.make_integer());
        text += maker.make_separator(true) + tokens.back() + maker.make_trailer() + "\n";
        for (int vertex = 0; vertex < 3; ++vertex) {
            for (int k = 0; k < 3; ++k) {
                tokens.push_back(maker.make_real());
                text += maker.make_separator(k == 0) + tokens.back();
            }
            text += maker.make_trailer() + (t % 7 == 0 ? "\r\n" : "\n");
        }
    }

    for (const bool flushing : {false, true}) {
        SCOPED_TRACE(flushing ? "flush-to-zero and denormals-are-zero" : "no flushing");
        const test_support::scoped_fp_modes modes({flushing, flushing});
        const input_file file(text);
        std::size_t next = 0;
        int mismatches = 0;
        for (std::size_t t = 0; t < triangles && mismatches < 10; ++t) {
            std::int32_t header = keep_int;
            const read_item header_item[] = {{item_kind::int32, &header}};
            ASSERT_EQ(read_values(input_unit, header_item), message::none) << tokens[next];
            const std::string& header_token = tokens[next++];
            const std::optional<std::int32_t> expected_header = parse_int32(header_token.data(), header_token.size());
            if (header != expected_header) {
                ++mismatches;
                ADD_FAILURE() << "integer " << header_token << " read as " << header;
            }
            for (int vertex = 0; vertex < 3; ++vertex) {
                const vertex_read got = read_vertex();
                ASSERT_EQ(got.result, none) << tokens[next] << " " << tokens[next + 1] << " " << tokens[next + 2];
                for (std::size_t k = 0; k < 3; ++k) {
                    const std::string& token = tokens[next++];
                    const std::uint32_t expected = *procedure_bits(token);
                    if (got.bits[k] != expected) {
                        ++mismatches;
                        ADD_FAILURE() << token << std::hex << " read as 0x" << got.bits[k] << ", the procedure gives 0x"
                                      << expected;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace textio
