# The sanitizers' runtime options for the suites of a sanitizer tree (scripts/test --sanitize).
# Sourced; exports the variables, so every program the tests start (the program, the engine host,
# the test children, node) runs with the same options and the same suppressions.
# Usage: . tests/sanitizers/options.sh
vorda_sanitizers_dir=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")" && pwd)

# A first report ends the process with a failing status; the stack and the source lines go to the
# test's output. Leak checking is on (LeakSanitizer runs with AddressSanitizer).
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:detect_odr_violation=2:print_summary=1"
export LSAN_OPTIONS="suppressions=$vorda_sanitizers_dir/lsan.supp:print_suppressions=0:report_objects=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$vorda_sanitizers_dir/ubsan.supp"
# ThreadSanitizer sees only the memory accesses of instrumented code and of the C library calls
# (memcpy, memset, free, ...) it intercepts. GLib, GIO and libsecret are not instrumented, and
# they hand their own objects between their worker threads ('pool', 'gdbus') and the caller's
# main context through futex locks the sanitizer cannot see: every GError, GTask result or slice
# they pass looks raced through the memset/free they call. ignore_noninstrumented_modules drops
# the accesses of those intercepted calls when an uninstrumented library makes them (the
# libraries' synchronisation, and every access of our own code, are still followed).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$vorda_sanitizers_dir/tsan.supp:print_suppressions=0"
