#pragma once

#include "textio/connection.hpp"
#include "textio/message.hpp"

#include <cstddef>

namespace textio {

// Largest piece any single read or write call moves.
constexpr std::size_t max_transfer_bytes = 131072;

// LF ends a record read; the CRs before it are not part of the record.
constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';

// Makes the next record of the file the current record (without its LF and
// trailing CRs). Returns none, end_of_file_during_read, error_during_read or
// cannot_allocate_file_buffer. The record stays valid until the next call.
[[nodiscard]] message read_record(connection& c);
// read_record for a caller that knows where the next record's line ends: the
// read-ahead starts with line_length bytes and an LF.
[[nodiscard]] message read_known_record(connection& c, std::size_t line_length);
[[nodiscard]] inline const char* record_text(const connection& c) noexcept { return c.buffer + c.record_start; }
[[nodiscard]] inline std::size_t record_length(const connection& c) noexcept { return c.record_length; }
// The length of the record a line of the file holds: the line without its
// trailing CRs.
[[nodiscard]] inline std::size_t record_length_of_line(const char* line, std::size_t line_length) noexcept {
    while (line_length > 0 && line[line_length - 1] == carriage_return) --line_length;
    return line_length;
}

// write_to_read_only_file when the open could only get read access.
[[nodiscard]] inline message check_writable(const connection& c) noexcept {
    return c.is_read_only ? message::write_to_read_only_file : message::none;
}
// The area the writer lays a record out in: c.buffer, c.area_length bytes.
// Grows it by at least shortfall bytes; the new part, from used on, is blanks.
[[nodiscard]] message grow_record_area(connection& c, std::size_t used, std::size_t shortfall);
// Writes the first length bytes of the record area, then CR LF, with one write;
// the first record written to a disk file cuts it right after that record.
[[nodiscard]] message write_record(connection& c, std::size_t length);
// The general case of write_record_text: in pieces when the record is longer
// than one call may move, and with the cut that follows a disk file's first
// record.
[[nodiscard]] message write_record_in_pieces(connection& c, const char* text, std::size_t total);
// A failed write keeps the system's code for the report.
[[nodiscard]] message keep_write_failure(connection& c, platform::os_result r) noexcept;
// The same for a record laid out elsewhere: text holds length bytes and has
// room for the terminator after them. A run of short records makes millions
// of these calls. The common case, one call that moves the whole record, is
// inline, so that the platform's write returns straight into the statement:
// where the kernel overwrites the processor's return predictions on entry (a
// common mitigation), every return passed on the way back from a system call
// is mispredicted.
[[nodiscard]] inline message write_record_text(connection& c, char* text, std::size_t length) {
    text[length] = carriage_return;
    text[length + 1] = line_feed;
    const std::size_t total = length + 2;
    if (total > max_transfer_bytes || c.has_pending_truncation) [[unlikely]]
        return write_record_in_pieces(c, text, total);
    std::size_t written = 0;
    if (const platform::os_result r = platform::get_file_ops().write_file(c.handle, text, total, &written);
        !r.is_ok()) [[unlikely]]
        return keep_write_failure(c, r);
    return message::none;
}

}  // namespace textio
