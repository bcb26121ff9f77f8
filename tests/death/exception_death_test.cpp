// Processor exceptions raised on purpose inside the guarded region: each ends
// in its "Program Exception" diagnostic, with a call-stack table that starts
// at the faulting instruction, and its number as exit status.
#include "runtime/entry.hpp"

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Each routine is kept out of line so that the faulting instruction lies inside it; the volatile
// pointer stops the null store from being removed.
__attribute__((noinline)) int touch_null() {
    volatile int* volatile p = nullptr;
    *p = 1;
    return 1;
}

// The depth is never reached: the stack runs out first.
volatile int unreachable_depth = 1 << 30;

// The 512-byte volatile frame and the use of frame[0] after the call keep every level on the
// stack, not a loop; the depth is compared with a volatile value so the recursion cannot be proved
// endless.
__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == unreachable_depth) return 0;
    return recurse(depth + 1) + frame[0];
}

// The fault lands deep in recurse, far from this routine's start, so the address range check skips
// this case.
__attribute__((noinline)) int overflow_stack() { return recurse(0); }

__attribute__((noinline)) int hit_breakpoint() {
    // int3 raises the breakpoint trap.
    asm volatile("int3");
    return 1;
}

__attribute__((noinline)) int run_illegal_instruction() {
    // ud2 is an instruction defined to be invalid.
    asm volatile("ud2");
    return 1;
}

__attribute__((noinline)) int run_privileged_instruction() {
    // hlt is refused outside kernel mode, raising the privileged instruction fault.
    asm volatile("hlt");
    return 1;
}

// The division is the fault under test: the undefined-behaviour checker must
// let the processor raise it.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int divide_by_zero() {
    // Volatile operands keep the division to run time.
    volatile int a = 1;
    volatile int b = 0;
    return a / b;
}

#if defined(__x86_64__)
// A divide error whose divisor is not zero: the quotient does not fit. Each in
// another encoding of its divisor.
__attribute__((noinline)) int overflow_divide_by_register() {
    // The smallest 64-bit value divided by -1 gives 2^63, which does not fit, so the processor
    // raises the same divide error as for a zero divisor; the expected message is integer
    // overflow, so the report must tell the two apart through the divisor, here in a register.
    long long quotient;
    asm volatile("movabsq $0x8000000000000000, %%rax\n\tcqto\n\tmovq $-1, %%rcx\n\tidivq %%rcx"
                 : "=a"(quotient)
                 :
                 : "rcx", "rdx");
    return static_cast<int>(quotient);
}

volatile unsigned static_divisor = 1;
volatile unsigned static_zero = 0;

__attribute__((noinline)) int overflow_divide_by_static() {
    // Dividend edx:eax is 2^32, divisor 1 from static memory: the quotient 2^32 exceeds 32 bits.
    asm volatile("movl $1, %%edx\n\txorl %%eax, %%eax\n\tdivl %0" : : "m"(static_divisor) : "rax", "rdx");
    return 1;
}

__attribute__((noinline)) int overflow_divide_by_stack_byte() {
    volatile unsigned char divisor = 2;
    // ax is 512; divided by the stack byte 2 gives 256, which does not fit in al.
    asm volatile("movw $0x200, %%ax\n\tdivb %0" : : "m"(divisor) : "rax");
    return 1;
}

__attribute__((noinline)) int divide_by_static_zero() {
    // The same dividend with a zero divisor in static memory must still be told as divide by zero.
    asm volatile("movl $1, %%edx\n\txorl %%eax, %%eax\n\tdivl %0" : : "m"(static_zero) : "rax", "rdx");
    return 1;
}
#endif

__attribute__((noinline)) int step_once() {
#if defined(__x86_64__)
    // Setting the trap flag (0x100) makes the instruction after popfq raise the single-step trap.
    asm volatile("pushfq\n\torq $0x100, (%rsp)\n\tpopfq\n\tnop");
#endif
    return 1;
}

__attribute__((noinline)) int load_misaligned() {
    // The buffer is 8-aligned, so bytes + 1 is surely misaligned for an int.
    alignas(8) static char bytes[16] = {};
#if defined(__x86_64__)
    // Sets the alignment-check flag so that the misaligned load faults rather than completing.
    asm volatile("pushfq\n\torq $0x40000, (%rsp)\n\tpopfq");
#endif
    volatile int* p = reinterpret_cast<volatile int*>(bytes + 1);
    return *p;
}

__attribute__((noinline)) int read_past_mapped_file() {
    // The file is created empty in the work folder; reading the mapped page past its end raises
    // the in page error.
    const int fd = ::open("empty", O_RDWR | O_CREAT | O_TRUNC, 0644);
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    return *static_cast<volatile char*>(page);
}

__attribute__((noinline)) int raise_other() {
    ::raise(SIGFPE);
    return 1;
}

// One guarded driver: status is the expected message number and line the first line of standard
// error.
struct exception_case {
    const char* name;
    runtime::driver_routine driver;
    int status;
    const char* line;
    bool faults_in_routine = true;  // false: the fault lies in the C library
};

void PrintTo(const exception_case& c, std::ostream* os) { *os << c.name; }

// Where the routine lies, as the table shows it: relative to the module.
std::uintptr_t shown_address(const void* routine) {
    Dl_info info{};
    if (::dladdr(routine, &info) == 0) return 0;
    return reinterpret_cast<std::uintptr_t>(routine) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

class processor_exception_deathtest : public testing::TestWithParam<exception_case> {};

TEST_P(processor_exception_deathtest, reports_the_exception_and_exits_with_its_number) {
    const exception_case& c = GetParam();
    test_support::scoped_work_dir dir;
    // run_entry guards the driver; std::exit is reached only if the driver returns without a
    // fault.
    const test_support::process_result r = test_support::run_in_child([&] { std::exit(runtime::run_entry(c.driver)); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, c.status);
    const std::string first = std::string(c.line) + "\r\n";
    ASSERT_EQ(r.standard_error.substr(0, first.size()), first);
    const std::string table = r.standard_error.substr(first.size());
    // The table header is 81 bytes including its line end, and each row is 69: 19 for the image, 8
    // hex digits for the PC, then the fixed routine, line and source columns.
    ASSERT_EQ(table.substr(0, 81),
              "Image              PC        Routine            Line        Source             \r\n");
    // The first row is the faulting instruction, inside the routine that faulted.
    const std::string row = table.substr(81, 69);
    EXPECT_EQ(row.substr(27), "  Unknown               Unknown  Unknown\r\n");
    if (!c.faults_in_routine) return;
    EXPECT_EQ(row.substr(0, 19), "death_tests        ");
    const std::uintptr_t pc = std::stoul(row.substr(19, 8), nullptr, 16);
    const std::uintptr_t routine = shown_address(reinterpret_cast<const void*>(c.driver));
    if (c.driver != overflow_stack) {
        EXPECT_GE(pc, routine);
        // The faulting PC must lie within 256 bytes of the routine's start.
        EXPECT_LT(pc, routine + 256);
    }
}

// Routines using x86-64 instructions or flags are listed only on that platform.
const exception_case exception_cases[] = {
    {"access_violation", touch_null, 157, "iorun: severe (157): Program Exception - access violation"},
    {"stack_overflow", overflow_stack, 170, "iorun: severe (170): Program Exception - stack overflow"},
    {"breakpoint", hit_breakpoint, 159, "iorun: severe (159): Program Exception - breakpoint"},
    {"illegal_instruction", run_illegal_instruction, 168, "iorun: severe (168): Program Exception - illegal instruction"},
    {"privileged_instruction", run_privileged_instruction, 166,
     "iorun: severe (166): Program Exception - privileged instruction"},
    {"integer_divide_by_zero", divide_by_zero, 164, "iorun: severe (164): Program Exception - integer divide by zero"},
#if defined(__x86_64__)
    {"integer_overflow_by_register", overflow_divide_by_register, 165,
     "iorun: severe (165): Program Exception - integer overflow"},
    {"integer_overflow_by_static", overflow_divide_by_static, 165,
     "iorun: severe (165): Program Exception - integer overflow"},
    {"integer_overflow_by_stack_byte", overflow_divide_by_stack_byte, 165,
     "iorun: severe (165): Program Exception - integer overflow"},
    {"integer_divide_by_static_zero", divide_by_static_zero, 164,
     "iorun: severe (164): Program Exception - integer divide by zero"},
    {"single_step", step_once, 160, "iorun: severe (160): Program Exception - single step"},
    {"datatype_misalignment", load_misaligned, 158, "iorun: severe (158): Program Exception - datatype misalignment"},
#endif
    {"in_page_error", read_past_mapped_file, 167, "iorun: severe (167): Program Exception - in page error"},
    {"any_other", raise_other, 172, "iorun: severe (172): Program Exception - exception code = 0x8 (8)", false},
};

// Instances are named after their cases.
INSTANTIATE_TEST_SUITE_P(exceptions, processor_exception_deathtest, testing::ValuesIn(exception_cases),
                         [](const testing::TestParamInfo<exception_case>& p) { return p.param.name; });

}  // namespace
