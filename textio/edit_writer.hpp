#pragma once

#include "textio/connection.hpp"
#include "textio/format_program.hpp"
#include "textio/message.hpp"
#include "textio/record_io.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace textio {

// One item of a write statement: a text (length >= 1) or a binary32 value.
struct write_item {
    const char* text;  // nullptr for a number
    std::size_t length;
    float value;

    [[nodiscard]] static constexpr write_item of_text(const char* t, std::size_t n) noexcept {
        return {t, n, 0.0f};
    }
    [[nodiscard]] static constexpr write_item of_single(float v) noexcept { return {nullptr, 0, v}; }
};

// One edit-directed write statement on unit: lays the items out in one record
// by program and writes it with its terminator. Returns none or the failure.
[[nodiscard]] message write_values(std::int32_t unit, format_program program,
                                   std::span<const write_item> items);

// The two halves of write_values, for a writer that lays records out ahead of
// their statements. lay_out_record lays the items out by program in area
// (room bytes) and gives the record's length; nothing when they do not make
// exactly one record that fits. It touches no connection, so any thread may
// call it.
[[nodiscard]] std::optional<std::size_t> lay_out_record(format_program program, std::span<const write_item> items,
                                                        char* area, std::size_t room) noexcept;
// The write statement for a record laid out before: writes text (length
// bytes, with room for the terminator after them) as one record on unit,
// exactly as write_values would have. Inline, as write_record_text is.
[[nodiscard]] inline message write_laid_out_record(std::int32_t unit, char* text, std::size_t length) {
    connection* c = find_connection(unit);
    assert(c != nullptr && c->state == connection_state::open);
    if (const message m = check_writable(*c); m != message::none) return m;
    return write_record_text(*c, text, length);
}

}  // namespace textio
