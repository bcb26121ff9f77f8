#include "converter/driver.hpp"

#include "converter/coordinate_tables.hpp"
#include "runtime/diagnostics.hpp"
#include "runtime/fp_environment.hpp"
#include "runtime/startup.hpp"
#include "textio/connection.hpp"
#include "textio/edit_writer.hpp"
#include "textio/free_form_reader.hpp"
#include "textio/record_pipeline.hpp"

#include <iterator>
#include <optional>
#include <span>
#include <string_view>

namespace converter {
namespace {

using textio::input_unit;
using textio::message;
using textio::output_unit;
using textio::write_item;

constexpr std::string_view input_name = "input.txt";
constexpr std::string_view output_name = "output.stl";

// One statement on unit. A failing statement never comes back: its report ends
// the process. Once the process is stopping, no statement starts any more.
template <typename Statement>
void run_statement(std::int32_t unit, Statement statement) {
    const runtime::statement_guard guard(unit);
    if (const message m = statement(); m != message::none) runtime::report_statement_failure(m, unit);
}

void read_int32(std::int32_t* value) {
    const textio::read_item items[] = {{textio::item_kind::int32, value}};
    run_statement(input_unit, [&] { return textio::read_values(input_unit, items); });
}

void read_vertex(float* x, float* y, float* z) {
    const textio::read_item items[] = {
        {textio::item_kind::single_real, x},
        {textio::item_kind::single_real, y},
        {textio::item_kind::single_real, z},
    };
    run_statement(input_unit, [&] { return textio::read_values(input_unit, items); });
}

// The lines of the solid: a heading, seven lines for each triangle, a
// closing line. A facet's lines are a text and, for some, the coordinates of
// one of its vertices; its normal repeats the first vertex.
struct facet_line {
    std::string_view text;
    std::int8_t vertex;  // -1: the text alone
};
constexpr facet_line facet_lines[] = {
    {"facet normal", 0}, {"outer loop", -1}, {"vertex", 0}, {"vertex", 1},
    {"vertex", 2},       {"endloop", -1},    {"endfacet", -1},
};
constexpr std::size_t lines_per_facet = std::size(facet_lines);
constexpr std::string_view heading_text = "solid sample";
constexpr std::string_view closing_text = "endsolid sample";

// One line's write statement: its format program and items.
struct solid_line {
    textio::format_program program;
    write_item items[4];
    std::size_t item_count;

    [[nodiscard]] std::span<const write_item> item_span() const noexcept { return {items, item_count}; }
};

write_item text_item(std::string_view text) { return write_item::of_text(text.data(), text.size()); }

std::size_t count_solid_lines(const coordinate_tables& t) { return lines_per_facet * t.rows + 2; }

solid_line describe_solid_line(const coordinate_tables& t, std::size_t line) {
    if (line == 0) return {textio::text_line_program, {text_item(heading_text)}, 1};
    if (line == count_solid_lines(t) - 1) return {textio::text_line_program, {text_item(closing_text)}, 1};
    const std::size_t row = (line - 1) / lines_per_facet;
    const facet_line& f = facet_lines[(line - 1) % lines_per_facet];
    if (f.vertex < 0) return {textio::text_line_program, {text_item(f.text)}, 1};
    const std::size_t at = t.index(row, static_cast<std::size_t>(f.vertex));
    return {textio::text_and_three_numbers_program,
            {text_item(f.text), write_item::of_single(t.x[at]), write_item::of_single(t.y[at]),
             write_item::of_single(t.z[at])},
            4};
}

std::optional<std::size_t> lay_out_solid_line(const void* tables, std::size_t line, char* area, std::size_t room) {
    const solid_line l = describe_solid_line(*static_cast<const coordinate_tables*>(tables), line);
    return textio::lay_out_record(l.program, l.item_span(), area, room);
}

// Each line is still its own write statement, written as soon as it is
// laid out; the pipeline only does the laying out ahead of time.
void write_solid(const coordinate_tables& t) {
    const std::size_t line_count = count_solid_lines(t);
    textio::record_pipeline ahead(line_count, lay_out_solid_line, &t);
    for (std::size_t line = 0; line < line_count; ++line) {
        const textio::record_pipeline::laid_out_record r = ahead.take_next();
        if (r.text != nullptr) {
            run_statement(output_unit, [&] { return textio::write_laid_out_record(output_unit, r.text, r.length); });
        } else {
            const solid_line l = describe_solid_line(t, line);
            run_statement(output_unit, [&] { return textio::write_values(output_unit, l.program, l.item_span()); });
        }
    }
}

}  // namespace

int run_driver() {
    runtime::set_up_processor(runtime::flush_to_zero_bit | runtime::denormals_are_zero_bit);
    runtime::set_up_processor(runtime::flush_to_zero_bit);

    run_statement(input_unit, [] { return textio::open_connection(input_unit, input_name.data(), input_name.size()); });
    // A count record with a null value or a slash supplies nothing: 0 then.
    std::int32_t count = 0;
    read_int32(&count);
    const coordinate_tables t = create_coordinate_tables(count);
    for (std::size_t i = 0; i < t.rows; ++i) {
        std::int32_t header = 0;
        read_int32(&header);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t at = t.index(i, k);
            read_vertex(&t.x[at], &t.y[at], &t.z[at]);
        }
    }
    run_statement(input_unit, [] { return textio::close_connection(input_unit); });

    run_statement(output_unit,
                  [] { return textio::open_connection(output_unit, output_name.data(), output_name.size()); });
    write_solid(t);
    run_statement(output_unit, [] { return textio::close_connection(output_unit); });
    return 1;
}

}  // namespace converter
