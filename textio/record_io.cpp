#include "textio/record_io.hpp"

#include "platform/memory_ops.hpp"
#include "textio/record_prescan.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>

namespace textio {
namespace {

constexpr char end_of_file_byte = 0x1a;
constexpr std::size_t terminator_room_bytes = 4;
constexpr std::size_t terminator_growth_bytes = 512;
constexpr std::size_t area_growth_bytes = 512;
// The largest read buffer whose fills are read ahead of their refills.
constexpr std::size_t max_read_ahead_bytes = 65536;

bool grow_buffer(connection& c, std::size_t capacity) noexcept {
    void* grown = platform::get_memory_ops().reallocate(c.buffer, capacity);
    if (grown == nullptr) return false;
    c.buffer = static_cast<char*>(grown);
    c.capacity = capacity;
    return true;
}

// Reads up to n bytes at dest in pieces of at most max_transfer_bytes, until n
// are in or a piece comes back short.
platform::os_result fill(connection& c, char* dest, std::size_t n, std::size_t* got) noexcept {
    const platform::file_ops& files = platform::get_file_ops();
    std::size_t total = 0;
    platform::os_result r = platform::os_ok;
    while (total < n) {
        const std::size_t piece = std::min(n - total, max_transfer_bytes);
        std::size_t piece_got = 0;
        r = files.read_file(c.handle, dest + total, piece, &piece_got);
        if (!r.is_ok()) break;
        total += piece_got;
        if (piece_got < piece) break;
    }
    *got = total;
    return r;
}

message finish_record(connection& c, std::size_t start, std::size_t line_length) noexcept {
    const std::size_t length = record_length_of_line(c.buffer + start, line_length);
    c.record_start = start;
    c.record_length = length;
    if (length == 1 && c.buffer[start] == end_of_file_byte) return message::end_of_file_during_read;
    return message::none;
}

// Hands the fill just read to the prescan. Its thread is started at the
// first fill of a disk file that takes all the room there was: a file that
// fits one fill is over before the thread would have found work.
void post_prescan(connection& c, bool is_full) noexcept {
    if (!c.is_disk_file) return;
    if (c.prescan == nullptr) {
        if (!is_full || c.is_prescan_refused) return;
        c.prescan = record_prescan::create(record_buffer_bytes);
        if (c.prescan == nullptr) {
            c.is_prescan_refused = true;
            return;
        }
    }
    c.prescan->post(c.buffer, c.ahead_start, c.ahead_start + c.ahead_length);
}

// Makes the reads the next refills would make, now, each into a spare buffer,
// and hands those fills to the prescan: its thread then has the next fills'
// records to work on while the statements finish this one. The reads are the
// same, in the same order and of the same sizes, only made a fill or two
// earlier; a failure is kept for the refill that would have met it. Only
// while the fills are plain: after a short read, a failure or a line longer
// than the buffer, the reads are made at their refills. Made by the statement
// after the refill: a statement that a console event stops makes no read
// beyond its own.
[[gnu::noinline]] void read_fills_ahead(connection& c) noexcept {
    c.is_reading_ahead_due = false;
    if (c.prescan == nullptr) return;
    // After a long line the buffer stays grown, and so do the reads; the
    // spares follow it, up to a size where they would cost more than the
    // thread saves.
    if (c.capacity != c.prescan->spare_bytes() &&
        (c.capacity > max_read_ahead_bytes || c.fills_ahead_count > 0 || !c.prescan->fit_spares(c.capacity)))
        return;
    while (c.fills_ahead_count < connection::max_fills_ahead) {
        // The newest fill, which the next read follows.
        const char* bytes = c.buffer;
        std::size_t filled = c.ahead_start + c.ahead_length;
        if (c.fills_ahead_count > 0) {
            const connection::fill_read& newest = c.fills_ahead[c.fills_ahead_count - 1];
            if (!newest.result.is_ok() || newest.used + newest.got != c.capacity) return;
            bytes = newest.bytes;
            filled = c.capacity;
        }
        // What its refill moves to the front: all after the last LF.
        const std::size_t last_line_feed = std::string_view(bytes, filled).rfind(line_feed);
        if (last_line_feed == std::string_view::npos) return;
        char* spare = c.prescan->take_spare();
        if (spare == nullptr) return;
        connection::fill_read& next = c.fills_ahead[c.fills_ahead_count++];
        next.bytes = spare;
        next.used = filled - (last_line_feed + 1);
        std::memcpy(spare, bytes + last_line_feed + 1, next.used);
        next.got = 0;
        next.result = fill(c, spare + next.used, c.capacity - next.used, &next.got);
        next.is_posted = next.result.is_ok();
        if (next.is_posted) c.prescan->post(spare, 0, next.used + next.got);
    }
}

// No whole line is left in the read-ahead. Kept out of line: its frame would
// burden taking a record from the read-ahead, which is nearly every call.
[[gnu::noinline]] message refill_and_read_record(connection& c) {
    // The statements leave the fill; so does the thread, before its bytes change.
    if (c.prescan != nullptr) c.prescan->revoke();
    // What is left is the start of an incomplete line: move it to the front
    // and read the rest of the line behind it, unless that read is made.
    std::size_t used = c.ahead_length;
    std::size_t got = 0;
    platform::os_result r;
    bool is_posted = false;
    if (c.fills_ahead_count > 0) {
        const connection::fill_read next = c.fills_ahead[0];
        std::copy(c.fills_ahead + 1, c.fills_ahead + c.fills_ahead_count, c.fills_ahead);
        --c.fills_ahead_count;
        assert(used == next.used);
        r = next.result;
        got = next.got;
        is_posted = next.is_posted;
        std::memcpy(c.buffer, next.bytes, used + got);
    } else {
        std::memmove(c.buffer, c.buffer + c.ahead_start, used);
        r = fill(c, c.buffer + used, c.capacity - used, &got);
    }
    c.ahead_start = 0;
    c.ahead_length = 0;
    for (;;) {
        const std::size_t room = c.capacity - used;
        if (!r.is_ok()) {
            if (r.kind == platform::os_error::end_of_file) return message::end_of_file_during_read;
            c.saved_error = r.code;
            return message::error_during_read;
        }
        if (got == 0) {
            if (used == 0) return message::end_of_file_during_read;
            return finish_record(c, 0, used);
        }
        // A short read of a disk file is its end: a last line without LF is
        // a record all the same. A pipe may deliver any amount at a time, so
        // there only an empty read tells the end.
        std::size_t filled = used + got;
        if (got < room && c.is_disk_file && c.buffer[filled - 1] != line_feed) c.buffer[filled++] = line_feed;
        if (const void* lf = std::memchr(c.buffer + used, line_feed, filled - used); lf != nullptr) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - c.buffer);
            c.ahead_start = length + 1;
            c.ahead_length = filled - c.ahead_start;
            if (!is_posted) post_prescan(c, got == room);
            c.is_reading_ahead_due = got == room;
            return finish_record(c, 0, length);
        }
        // The fill posted holds no whole line: the thread found nothing there.
        if (is_posted) c.prescan->revoke();
        is_posted = false;
        used = filled;
        if (used == c.capacity && !grow_buffer(c, c.capacity * 2)) return message::cannot_allocate_file_buffer;
        r = fill(c, c.buffer + used, c.capacity - used, &got);
    }
}

}  // namespace

message read_record(connection& c) {
    if (c.ahead_length > 0) {
        const char* begin = c.buffer + c.ahead_start;
        if (const void* lf = std::memchr(begin, line_feed, c.ahead_length); lf != nullptr)
            return read_known_record(c, static_cast<std::size_t>(static_cast<const char*>(lf) - begin));
    }
    return refill_and_read_record(c);
}

message read_known_record(connection& c, std::size_t line_length) {
    assert(line_length < c.ahead_length && c.buffer[c.ahead_start + line_length] == line_feed);
    // Every record taken from the read-ahead comes through here.
    if (c.is_reading_ahead_due) [[unlikely]]
        read_fills_ahead(c);
    const std::size_t start = c.ahead_start;
    c.ahead_start += line_length + 1;
    c.ahead_length -= line_length + 1;
    return finish_record(c, start, line_length);
}

message grow_record_area(connection& c, std::size_t used, std::size_t shortfall) {
    const std::size_t growth = std::max({shortfall, area_growth_bytes, c.area_length / 8});
    const std::size_t area = c.area_length + growth;
    if (area > c.capacity && !grow_buffer(c, c.capacity + growth)) return message::output_statement_overflows_record;
    std::memset(c.buffer + used, ' ', area - used);
    c.area_length = area;
    return message::none;
}

message write_record(connection& c, std::size_t length) {
    if (c.capacity - length < terminator_room_bytes && !grow_buffer(c, c.capacity + terminator_growth_bytes) &&
        !grow_buffer(c, c.capacity + terminator_room_bytes)) {
        return message::output_statement_overflows_record;
    }
    return write_record_text(c, c.buffer, length);
}

message keep_write_failure(connection& c, platform::os_result r) noexcept {
    c.saved_error = r.code;
    return message::error_during_write;
}

[[gnu::noinline]] message write_record_in_pieces(connection& c, const char* text, std::size_t total) {
    const platform::file_ops& files = platform::get_file_ops();
    for (std::size_t done = 0; done < total;) {
        const std::size_t piece = std::min(total - done, max_transfer_bytes);
        std::size_t written = 0;
        if (const platform::os_result r = files.write_file(c.handle, text + done, piece, &written); !r.is_ok())
            return keep_write_failure(c, r);
        done += piece;
    }
    if (c.has_pending_truncation) {
        c.has_pending_truncation = false;
        if (const platform::os_result r = files.set_end_of_file(c.handle); !r.is_ok()) return keep_write_failure(c, r);
    }
    return message::none;
}

}  // namespace textio
