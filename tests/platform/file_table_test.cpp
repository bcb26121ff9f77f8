// The descriptor table a writing thread takes for itself: the files open
// before stay usable on both sides, so another thread can still close its
// copy (a console event's closing sweep) while the writes go on; a file opened
// after is the writing thread's alone.
#include "platform/file_ops.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

platform::file_handle open_for_writing(const std::string& path) {
    platform::file_handle h{};
    const platform::os_result r = platform::native_file_ops().open_file(
        path.c_str(), platform::file_access::read_write, platform::file_share::read, &h);
    if (!r.is_ok()) std::_Exit(10);
    return h;
}

void write_text(platform::file_handle h, const char* text, std::size_t n) {
    std::size_t written = 0;
    if (!platform::native_file_ops().write_file(h, text, n, &written).is_ok() || written != n) std::_Exit(11);
}

TEST(file_table, a_separated_writer_keeps_its_files_while_another_thread_closes_its_copies) {
    const std::string dir = test_support::make_temp_dir();
    const test_support::process_result r = test_support::run_in_child([&] {
        const platform::file_handle before = open_for_writing(dir + "/before.txt");
        std::promise<void> separated;
        std::promise<int> after_number;
        std::promise<bool> outcome;
        // Started before the separation, as the console-event thread is.
        std::thread other([&] {
            separated.get_future().wait();
            const int after = after_number.get_future().get();
            const bool before_visible = ::fcntl(static_cast<int>(before), F_GETFD) != -1;
            const bool after_visible = ::fcntl(after, F_GETFD) != -1;
            const bool closed = ::close(static_cast<int>(before)) == 0;
            outcome.set_value(before_visible && !after_visible && closed);
        });
        platform::separate_file_table();
        separated.set_value();
        const platform::file_handle after = open_for_writing(dir + "/after.txt");
        after_number.set_value(static_cast<int>(after));
        if (!outcome.get_future().get()) std::_Exit(12);
        other.join();
        // The other thread closed only its copy.
        write_text(before, "still open\n", 11);
        if (!platform::native_file_ops().close_file(before).is_ok()) std::_Exit(13);
        if (!platform::native_file_ops().close_file(after).is_ok()) std::_Exit(14);
    });
    EXPECT_EQ(r.exit_status, 0) << r.standard_error;
    EXPECT_EQ(test_support::read_file(dir + "/before.txt"), "still open\n");
    test_support::remove_tree(dir);
}

}  // namespace
