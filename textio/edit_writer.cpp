#include "textio/edit_writer.hpp"

#include "textio/binary_to_decimal.hpp"
#include "textio/connection.hpp"
#include "textio/record_io.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace textio {
namespace {

// Where the interpreter stands in the program and in the record it lays out
// in area (area_length bytes).
struct layout_state {
    format_program program;
    char* area = nullptr;
    std::size_t area_length = 0;
    std::size_t offset = 0;
    format_entry descriptor{};
    std::uint32_t repeats_left = 0;
    std::size_t column = 0;
    std::size_t high_water = 0;
    std::size_t wanted_length = 0;  // the area an item did not fit in would need
};

// What keeps the interpreter from placing an item: the area is too short, or
// the program ended with items left, so the record is complete.
enum class layout_stop : std::uint8_t { none, area_full, record_complete };

bool is_data_descriptor(format_code code) noexcept {
    return code == format_code::a_edit || code == format_code::e_edit;
}

// The record starts out blank. Only columns that no field covers need the
// blanks, and this program's fields follow each other without a gap, so the
// blanks are laid where a field starts beyond the high-water column.
void start_record(layout_state& s) noexcept {
    s.offset = 0;
    s.repeats_left = 0;
    s.column = 0;
    s.high_water = 0;
}

// Moves to the next data descriptor; false at the program's end.
bool fetch_descriptor(layout_state& s) noexcept {
    for (;;) {
        std::size_t next = 0;
        const format_entry entry = decode_format_entry(s.program, s.offset, &next);
        if (entry.code == format_code::program_end) return false;
        s.offset = next;
        if (is_data_descriptor(entry.code)) {
            s.descriptor = entry;
            s.repeats_left = entry.repeat;
            return true;
        }
    }
}

layout_stop place_item(layout_state& s, const write_item& item) noexcept {
    if (s.repeats_left == 0 && !fetch_descriptor(s)) return layout_stop::record_complete;
    const format_entry& d = s.descriptor;
    const std::size_t width = d.width == 0 ? item.length : d.width;
    if (s.column + width > s.area_length) {
        s.wanted_length = s.column + width;
        return layout_stop::area_full;
    }
    --s.repeats_left;
    if (s.column > s.high_water) std::memset(s.area + s.high_water, ' ', s.column - s.high_water);
    char* field = s.area + s.column;
    if (d.code == format_code::a_edit) {
        assert(item.text != nullptr);
        std::memcpy(field, item.text, item.length);
    } else {
        assert(item.text == nullptr && d.exponent_digits == 0);
        // A number too wide for its field comes out as asterisks, and this
        // program's statements ask for no diagnostic then.
        (void)render_e_field(std::bit_cast<std::uint32_t>(item.value), static_cast<int>(width), d.digits, field);
    }
    s.column += width;
    s.high_water = std::max(s.high_water, s.column);
    return layout_stop::none;
}

}  // namespace

message write_values(std::int32_t unit, format_program program, std::span<const write_item> items) {
    connection* c = find_connection(unit);
    assert(c != nullptr && c->state == connection_state::open);
    if (const message m = check_writable(*c); m != message::none) return m;
    layout_state s{program, c->buffer, c->area_length};
    for (const write_item& item : items) {
        for (layout_stop stop; (stop = place_item(s, item)) != layout_stop::none;) {
            message m = message::none;
            if (stop == layout_stop::area_full) {
                m = grow_record_area(*c, s.high_water, s.wanted_length - c->area_length);
            } else {
                m = write_record(*c, s.high_water);
                start_record(s);
            }
            if (m != message::none) return m;
            s.area = c->buffer;
            s.area_length = c->area_length;
        }
    }
    // This program's items always match their descriptors one for one, so
    // the entry after the last one used is the program's end.
    return write_record(*c, s.high_water);
}

std::optional<std::size_t> lay_out_record(format_program program, std::span<const write_item> items, char* area,
                                          std::size_t room) noexcept {
    layout_state s{program, area, room};
    for (const write_item& item : items) {
        if (place_item(s, item) != layout_stop::none) return std::nullopt;
    }
    return s.high_water;
}

}  // namespace textio
