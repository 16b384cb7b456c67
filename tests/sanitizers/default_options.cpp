// The sanitizers' settings of every test executable, built in, so that they
// hold however the test is started (ctest, a wrapper script, by hand): leaks
// are reported apart from the outside libraries' one-time allocations named
// in lsan.supp, the first undefined behaviour ends the test with a stack
// trace, and ThreadSanitizer stops at the first race. The environment's
// *SAN_OPTIONS still override them.
#define KELO_SANITIZER_HOOK extern "C" __attribute__((used, visibility("default"))) const char*

KELO_SANITIZER_HOOK __asan_default_options() { return "detect_leaks=1"; }

KELO_SANITIZER_HOOK __lsan_default_options() {
    return "print_suppressions=0:suppressions=" KELO_SOURCE_DIR "/tests/sanitizers/lsan.supp";
}

KELO_SANITIZER_HOOK __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

KELO_SANITIZER_HOOK __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" KELO_SOURCE_DIR "/tests/sanitizers/tsan.supp";
}
