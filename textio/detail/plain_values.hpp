#pragma once

#include "textio/free_form_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace textio::detail {

// How far the reader's one-pass path took a statement: the items it stored,
// and the cursor after the last of them, from the record's start.
struct plain_progress {
    std::size_t items;
    std::size_t cursor;
};

// The one-pass path over the record of length bytes at buffer + start, with
// file data up to data_end: stores the leading items it can take and tells how
// far it came. Reads words beyond the record, never beyond data_end; takes
// nothing without enough data there. Never allocates or fails.
[[nodiscard]] plain_progress read_plain_values(const char* buffer, std::size_t start, std::size_t length,
                                               std::size_t data_end, std::span<const read_item> items) noexcept;

// The prescan works out this many of a record's first values: a statement
// with more items takes all of them by the one-pass path itself.
constexpr std::size_t max_prescanned_values = 3;

// What the one-pass path finds in one record, worked out ahead of its
// statement: the record's line, the leading values the path can scan, each
// with the end it leaves the cursor at and what it stores into either kind of
// item.
struct prescanned_record {
    std::uint32_t start;                        // in the buffer
    std::uint32_t line_length;                  // up to its LF
    std::uint8_t values;                        // leading values scanned: 0..max_prescanned_values
    std::uint8_t int32_mask;                    // bit j: value j stores into an int32 item
    std::uint8_t single_mask;                   // bit j: value j stores into a single item
    std::uint16_t ends[max_prescanned_values];  // from the record's start
    std::int32_t int32s[max_prescanned_values];
    std::uint32_t singles[max_prescanned_values];  // binary32 bit patterns
};

// Fills out for the record whose line of line_length bytes starts at
// buffer + start and is followed by its LF, with file data up to data_end.
// Returns false, leaving the record to its statement, when the one-pass path
// would take nothing for want of data behind it, or a field is too narrow.
// Reads what read_plain_values would, writes only out; never allocates or fails.
[[nodiscard]] bool prescan_record(const char* buffer, std::size_t start, std::size_t line_length, std::size_t data_end,
                                  prescanned_record& out) noexcept;

// What read_plain_values stores and tells for the record r was made from,
// for at most max_prescanned_values items.
[[nodiscard]] plain_progress take_prescanned_values(const prescanned_record& r,
                                                    std::span<const read_item> items) noexcept;

}  // namespace textio::detail
