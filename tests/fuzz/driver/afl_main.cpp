// Driver for fuzzing under afl-fuzz: persistent mode with the deferred fork
// server, so that one process runs many inputs and start-up is paid once.
//
// Coverage comes from GCC's -fsanitize-coverage=trace-pc (scripts/fuzz
// builds every file with it): each basic block calls
// __sanitizer_cov_trace_pc below, which records the edge from the previous
// block into AFL++'s map through its runtime (afl-compiler-rt.o, linked in),
// which also holds the fork server, the shared-memory test case and the
// persistent loop. (AFL++'s own GCC plugin does not load into Debian's GCC,
// and its classic afl-gcc instrumentation has no persistent mode.)
//
// Under afl-fuzz: LLVMFuzzerInitialize (when the target has one) and one run
// on an empty input do every one-time set-up before the fork server starts;
// then each child runs up to kRunsPerProcess inputs from shared memory. A
// target keeps no state from one input to the next (each builds its objects
// per call), so nothing needs resetting between them.
//
// By hand: `fuzz_<target> FILE...` runs each file once (to replay a
// finding); without arguments one input is read from standard input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// AFL++'s runtime.
extern "C" void __afl_trace(uint32_t edge);
extern "C" void __afl_manual_init();
extern "C" int __afl_persistent_loop(unsigned int max_runs);
extern "C" unsigned int* __afl_fuzz_len;
extern "C" unsigned char* __afl_fuzz_ptr;

// The start of the executable's image: block addresses are taken relative to
// it, so that they do not change with where the program was loaded.
extern "C" const char __executable_start;

// Called at every basic block. The block's address, hashed to 16 bits, is
// the block's id in the 64 KiB map; __afl_trace counts the edge from the
// previous block's id.
extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
    const auto pc =
        reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - reinterpret_cast<uintptr_t>(&__executable_start);
    __afl_trace(static_cast<uint32_t>((static_cast<uint64_t>(pc) * 0x9e3779b97f4a7c15ULL) >> 48));
}

// The markers afl-fuzz looks for in the binary to enable the deferred fork
// server and persistent mode, and the flag that asks for the test case in
// shared memory (what AFL++'s compilers add for __AFL_INIT, __AFL_LOOP and
// __AFL_FUZZ_INIT).
#ifndef __AFL_FUZZ_INIT
#define __AFL_FUZZ_INIT()                                  \
    extern "C" {                                           \
    __attribute__((used)) int __afl_sharedmem_fuzzing = 1; \
    }
#define __AFL_INIT()                                              \
    do {                                                          \
        static volatile const char* marker __attribute__((used)); \
        marker = "##SIG_AFL_DEFER_FORKSRV##";                     \
        __afl_manual_init();                                      \
    } while (0)
#define __AFL_LOOP(n)                                             \
    ({                                                            \
        static volatile const char* marker __attribute__((used)); \
        marker = "##SIG_AFL_PERSISTENT##";                        \
        __afl_persistent_loop(n);                                 \
    })
#endif

__AFL_FUZZ_INIT()

namespace {

// Inputs per child before afl-fuzz forks a fresh one: bounds what a slow
// leak in a library can add up to.
constexpr unsigned kRunsPerProcess = 10000;
// The largest input read when there is no shared memory (standard input).
constexpr std::size_t kMaxStdinInput = 1 << 20;

int run_files(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz: cannot read %s\n", argv[i]);
            return 2;
        }
        std::string input(std::istreambuf_iterator<char>(in), {});
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    if (argc > 1) return run_files(argc, argv);
    LLVMFuzzerTestOneInput(nullptr, 0);
    __AFL_INIT();
    static std::string from_stdin;
    while (__AFL_LOOP(kRunsPerProcess)) {
        if (__afl_fuzz_ptr) {
            LLVMFuzzerTestOneInput(__afl_fuzz_ptr, *__afl_fuzz_len);
            continue;
        }
        // Not under afl-fuzz: one input from standard input.
        from_stdin.clear();
        char chunk[65536];
        for (ssize_t n; from_stdin.size() < kMaxStdinInput && (n = read(0, chunk, sizeof chunk)) > 0;)
            from_stdin.append(chunk, static_cast<std::size_t>(n));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(from_stdin.data()), from_stdin.size());
    }
    return 0;
}
