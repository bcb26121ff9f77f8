#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace textio {

// Each conversion takes the text of one numeric value (length >= 1, not
// terminated) and returns its value, or nullopt where the text is no valid
// value of the type. Pure: no state, no allocation, one pass, and no
// dependence on rounding, flush-to-zero or denormals-are-zero modes.

// An optional sign and decimal digits, within -2147483648..2147483647.
[[nodiscard]] std::optional<std::int32_t> parse_int32(const char* text, std::size_t length) noexcept;

// The binary32 bit pattern by the program's fixed binary64 procedure: the
// first 27 significant digits, at most two binary64 multiply-add steps, one or
// two scalings by table constants, then binary32 rounding (subnormals by
// integer rounding with a sticky digit). Not always the correctly rounded value.
[[nodiscard]] std::optional<std::uint32_t> parse_single_bits(const char* text, std::size_t length) noexcept;

// The procedure for a value the caller has already scanned: digits is the
// integer of all its mantissa digits (below 10^9, so at most 9 significant
// digits; 0 for a mantissa of zeros, of which there was at least one) and the
// value is digits * 10^decimal_exponent. Sets bits to what parse_single_bits
// gives for the text and returns true; returns false, having decided nothing,
// when decimal_exponent lies outside min_short_exponent..max_short_exponent:
// the caller then converts the text with parse_single_bits. Inline, and with
// no optional to pass back: the reader calls it for nearly every value.
[[nodiscard]] inline bool convert_short_decimal(bool negative, std::uint32_t digits, int decimal_exponent,
                                                std::uint32_t& bits) noexcept;

// The procedure step by step, without its shortcut for short text, for
// checking the shortcuts against.
[[nodiscard]] std::optional<std::uint32_t> parse_single_bits_in_full(const char* text, std::size_t length) noexcept;

// The nearest binary64 value, for real-form text read into an integer item.
[[nodiscard]] std::optional<double> parse_double(const char* text, std::size_t length) noexcept;

// The binary64 value nearest to 10^k for k = -47..44, exact for 0..22. Derived
// with exact rational arithmetic (10^k as a fraction, rounded once to 53 bits
// and checked against both neighbours). 10^23 lies exactly halfway between two
// binary64 values; its entry is the even one, as the decimal literal gives.
inline constexpr int min_binary64_power = -47;
inline constexpr int max_binary64_power = 44;
inline constexpr double binary64_powers_of_ten[max_binary64_power - min_binary64_power + 1] = {
    0x1.d3ae36d13bbcep-157,  // 1e-47
    0x1.244ce242c5561p-153,  // 1e-46
    0x1.6d601ad376ab9p-150,  // 1e-45
    0x1.c8b8218854567p-147,  // 1e-44
    0x1.1d7314f534b61p-143,  // 1e-43
    0x1.64cfda3281e39p-140,  // 1e-42
    0x1.be03d0bf225c7p-137,  // 1e-41
    0x1.16c262777579cp-133,  // 1e-40
    0x1.5c72fb1552d83p-130,  // 1e-39
    0x1.b38fb9daa78e4p-127,  // 1e-38
    0x1.1039d428a8b8fp-123,  // 1e-37
    0x1.54484932d2e72p-120,  // 1e-36
    0x1.a95a5b7f87a0fp-117,  // 1e-35
    0x1.09d8792fb4c49p-113,  // 1e-34
    0x1.4c4e977ba1f5cp-110,  // 1e-33
    0x1.9f623d5a8a733p-107,  // 1e-32
    0x1.039d665896880p-103,  // 1e-31
    0x1.4484bfeebc2a0p-100,  // 1e-30
    0x1.95a5efea6b347p-97,  // 1e-29
    0x1.fb0f6be506019p-94,  // 1e-28
    0x1.3ce9a36f23c10p-90,  // 1e-27
    0x1.8c240c4aecb14p-87,  // 1e-26
    0x1.ef2d0f5da7dd9p-84,  // 1e-25
    0x1.357c299a88ea7p-80,  // 1e-24
    0x1.82db34012b251p-77,  // 1e-23
    0x1.e392010175ee6p-74,  // 1e-22
    0x1.2e3b40a0e9b4fp-70,  // 1e-21
    0x1.79ca10c924223p-67,  // 1e-20
    0x1.d83c94fb6d2acp-64,  // 1e-19
    0x1.2725dd1d243acp-60,  // 1e-18
    0x1.70ef54646d497p-57,  // 1e-17
    0x1.cd2b297d889bcp-54,  // 1e-16
    0x1.203af9ee75616p-50,  // 1e-15
    0x1.6849b86a12b9bp-47,  // 1e-14
    0x1.c25c268497682p-44,  // 1e-13
    0x1.19799812dea11p-40,  // 1e-12
    0x1.5fd7fe1796495p-37,  // 1e-11
    0x1.b7cdfd9d7bdbbp-34,  // 1e-10
    0x1.12e0be826d695p-30,  // 1e-9
    0x1.5798ee2308c3ap-27,  // 1e-8
    0x1.ad7f29abcaf48p-24,  // 1e-7
    0x1.0c6f7a0b5ed8dp-20,  // 1e-6
    0x1.4f8b588e368f1p-17,  // 1e-5
    0x1.a36e2eb1c432dp-14,  // 1e-4
    0x1.0624dd2f1a9fcp-10,  // 1e-3
    0x1.47ae147ae147bp-7,  // 1e-2
    0x1.999999999999ap-4,  // 1e-1
    0x1.0000000000000p+0,  // 1e0
    0x1.4000000000000p+3,  // 1e1
    0x1.9000000000000p+6,  // 1e2
    0x1.f400000000000p+9,  // 1e3
    0x1.3880000000000p+13,  // 1e4
    0x1.86a0000000000p+16,  // 1e5
    0x1.e848000000000p+19,  // 1e6
    0x1.312d000000000p+23,  // 1e7
    0x1.7d78400000000p+26,  // 1e8
    0x1.dcd6500000000p+29,  // 1e9
    0x1.2a05f20000000p+33,  // 1e10
    0x1.74876e8000000p+36,  // 1e11
    0x1.d1a94a2000000p+39,  // 1e12
    0x1.2309ce5400000p+43,  // 1e13
    0x1.6bcc41e900000p+46,  // 1e14
    0x1.c6bf526340000p+49,  // 1e15
    0x1.1c37937e08000p+53,  // 1e16
    0x1.6345785d8a000p+56,  // 1e17
    0x1.bc16d674ec800p+59,  // 1e18
    0x1.158e460913d00p+63,  // 1e19
    0x1.5af1d78b58c40p+66,  // 1e20
    0x1.b1ae4d6e2ef50p+69,  // 1e21
    0x1.0f0cf064dd592p+73,  // 1e22
    0x1.52d02c7e14af6p+76,  // 1e23
    0x1.a784379d99db4p+79,  // 1e24
    0x1.08b2a2c280291p+83,  // 1e25
    0x1.4adf4b7320335p+86,  // 1e26
    0x1.9d971e4fe8402p+89,  // 1e27
    0x1.027e72f1f1281p+93,  // 1e28
    0x1.431e0fae6d721p+96,  // 1e29
    0x1.93e5939a08ceap+99,  // 1e30
    0x1.f8def8808b024p+102,  // 1e31
    0x1.3b8b5b5056e17p+106,  // 1e32
    0x1.8a6e32246c99cp+109,  // 1e33
    0x1.ed09bead87c03p+112,  // 1e34
    0x1.3426172c74d82p+116,  // 1e35
    0x1.812f9cf7920e3p+119,  // 1e36
    0x1.e17b84357691bp+122,  // 1e37
    0x1.2ced32a16a1b1p+126,  // 1e38
    0x1.78287f49c4a1dp+129,  // 1e39
    0x1.d6329f1c35ca5p+132,  // 1e40
    0x1.25dfa371a19e7p+136,  // 1e41
    0x1.6f578c4e0a061p+139,  // 1e42
    0x1.cb2d6f618c879p+142,  // 1e43
    0x1.1efc659cf7d4cp+146,  // 1e44
};

// Binary32 rounding of a positive binary64 value at or above 2^-126 and below
// the overflow bound, done on its bits so that no processor mode takes part.
// Adding just under half a unit of the kept bits, plus the lowest kept bit,
// carries into them exactly when rounding to nearest-even goes up; a carry
// out of the fraction correctly moves into the exponent.
[[nodiscard]] inline std::uint32_t round_normal_to_single_bits(double a) noexcept {
    constexpr int dropped_bits = 52 - 23;
    constexpr std::uint64_t below_half = (std::uint64_t{1} << (dropped_bits - 1)) - 1;
    const auto bits = std::bit_cast<std::uint64_t>(a);
    const std::uint64_t odd = (bits >> dropped_bits) & 1;
    const std::uint64_t rounded = (bits + below_half + odd) >> dropped_bits;
    return static_cast<std::uint32_t>(rounded - (std::uint64_t{1023 - 127} << 23));  // re-biased
}

// With 1 to 9 significant digits the procedure takes A = their integer (the
// current group, exact in binary64) and k = E10, and a sticky digit needs more
// than 27 digits. Within these bounds on k, 1 <= A < 10^9 puts the value
// between 10^-37 and 10^38: m stays within -36..38, inside -45..39, the
// scaling is one multiplication by the table's 10^k, and the product lies
// well inside the normal binary32 range, below the overflow bound, so only
// the normal rounding applies. Every operand and the product are normal
// binary64 numbers: flush-to-zero and denormals-are-zero cannot act.
inline constexpr int min_short_exponent = -37;
inline constexpr int max_short_exponent = 29;

inline bool convert_short_decimal(bool negative, std::uint32_t digits, int decimal_exponent,
                                  std::uint32_t& bits) noexcept {
    assert(digits < 1000000000);
    const std::uint32_t sign = negative ? 0x80000000 : 0;
    if (digits == 0) {
        bits = sign;  // only zeros: the exponent is not looked at
        return true;
    }
    if (decimal_exponent < min_short_exponent || decimal_exponent > max_short_exponent) return false;
    const double a = static_cast<double>(digits) * binary64_powers_of_ten[decimal_exponent - min_binary64_power];
    bits = sign | round_normal_to_single_bits(a);
    return true;
}

}  // namespace textio
