// What the reader tests share: an input file on unit 10, and the driver's two
// read statements with items that show whether they were stored.
#pragma once

#include "tests/support/files.hpp"
#include "textio/connection.hpp"
#include "textio/free_form_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>

namespace textio::reader_test {

// What an item holds before the statement; an item left alone still holds it.
constexpr std::int32_t keep_int = -777777;
constexpr std::uint32_t keep = 0xDEADBEEF;

// input.txt with the given bytes, connected to unit 10 for the object's lifetime.
class input_file {
public:
    explicit input_file(const std::string& bytes) {
        test_support::write_file("input.txt", bytes);
        EXPECT_EQ(open_connection(input_unit, "input.txt", 9), message::none);
    }
    ~input_file() { (void)close_connection(input_unit); }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

private:
    test_support::scoped_work_dir dir_;
};

struct vertex_read {
    int result;
    std::array<std::uint32_t, 3> bits;
};

inline vertex_read read_vertex() {
    std::array<float, 3> xyz{};
    xyz.fill(std::bit_cast<float>(keep));
    const read_item items[] = {{item_kind::single_real, &xyz[0]},
                               {item_kind::single_real, &xyz[1]},
                               {item_kind::single_real, &xyz[2]}};
    const int result = message_number(read_values(input_unit, items));
    return {result,
            {std::bit_cast<std::uint32_t>(xyz[0]), std::bit_cast<std::uint32_t>(xyz[1]),
             std::bit_cast<std::uint32_t>(xyz[2])}};
}

}  // namespace textio::reader_test
