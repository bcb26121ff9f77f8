// convert_short_decimal, the reader's shortcut for short decimals, against the
// step-by-step procedure on the same value written as text: every integer of
// up to 7 digits, and every 9973rd one of 8 and 9 digits, at every decimal
// exponent the shortcut accepts, and both signs. Outside its exponents the
// shortcut must decline, so that the text goes to the full procedure.

#include "textio/decimal_to_binary.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using textio::convert_short_decimal;
using textio::max_short_exponent;
using textio::min_short_exponent;
using textio::parse_single_bits_in_full;

constexpr std::uint32_t all_below = 10000000;  // every integer of up to 7 digits
constexpr std::uint32_t sampled_below = 1000000000;
constexpr std::uint32_t sample_step = 9973;

// "[-]digits e exponent", written without the C library.
std::size_t write_text(char* out, bool negative, std::uint32_t digits, int exponent) {
    char* p = out;
    if (negative) *p++ = '-';
    char reversed[10];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    } while (digits != 0);
    while (n > 0) *p++ = reversed[--n];
    *p++ = 'e';
    if (exponent < 0) *p++ = '-';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 10) *p++ = static_cast<char>('0' + magnitude / 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
    return static_cast<std::size_t>(p - out);
}

struct mismatch {
    bool negative;
    std::uint32_t digits;
    int exponent;
    std::optional<std::uint32_t> shortcut;
    std::optional<std::uint32_t> procedure;
};

std::string describe(const std::optional<std::uint32_t>& bits, const char* otherwise) {
    if (!bits) return otherwise;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(*bits));
    return hex;
}

// The first difference, if any.
std::optional<mismatch> check(bool negative, std::uint32_t digits, int exponent) {
    char text[32];
    const std::size_t length = write_text(text, negative, digits, exponent);
    const std::optional<std::uint32_t> procedure = parse_single_bits_in_full(text, length);
    std::uint32_t bits = 0;
    const bool decided = convert_short_decimal(negative, digits, exponent, bits);
    const bool in_range = exponent >= min_short_exponent && exponent <= max_short_exponent;
    // Zero is decided at every exponent, like the procedure, which never looks at it.
    const bool agrees = decided ? (in_range || digits == 0) && procedure == bits : !in_range && digits != 0;
    if (agrees) return std::nullopt;
    return mismatch{negative, digits, exponent, decided ? std::optional<std::uint32_t>(bits) : std::nullopt,
                    procedure};
}

TEST(convert_short_decimal, gives_the_procedures_bits_for_every_short_decimal) {
    // A few exponents either side of the accepted ones, where it must decline.
    constexpr int first_exponent = min_short_exponent - 3;
    constexpr int last_exponent = max_short_exponent + 3;
    std::atomic<bool> failed{false};
    constexpr unsigned parts = 2;
    std::vector<std::optional<mismatch>> found(parts);
    const auto sweep = [&](unsigned part) {
        for (int exponent = first_exponent + static_cast<int>(part); exponent <= last_exponent && !failed;
             exponent += static_cast<int>(parts)) {
            for (std::uint32_t digits = 0; digits < sampled_below && !failed;
                 digits += digits < all_below ? 1 : sample_step) {
                found[part] = check(false, digits, exponent);
                // The sign only sets the top bit: both signs on a sample.
                if (!found[part] && digits % 7 == 0) found[part] = check(true, digits, exponent);
                if (found[part]) failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned part = 0; part < parts; ++part) threads.emplace_back(sweep, part);
    for (std::thread& t : threads) t.join();
    for (const std::optional<mismatch>& m : found) {
        if (!m) continue;
        ADD_FAILURE() << (m->negative ? "-" : "") << m->digits << "e" << m->exponent << ": shortcut "
                      << describe(m->shortcut, "declines") << ", procedure " << describe(m->procedure, "fails");
    }
}

}  // namespace
