#!/usr/bin/env bash
# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, each in a build folder of its own (build-asan, build-tsan).
#
#   tools/sanitize.sh                 both, every test but the soak
#   tools/sanitize.sh asan            one of them
#   tools/sanitize.sh tsan -R Engine  extra arguments go to ctest
#
# Set KIV_SANITIZE_TARGETS to build only some targets (e.g. the engine's
# tests) instead of everything.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-both}
[ $# -gt 0 ] && shift
case "$which" in asan | tsan | both) ;; *)
    echo "usage: $0 [asan|tsan|both] [ctest arguments]" >&2
    exit 2
    ;;
esac
jobs=${KIV_JOBS:-$(nproc)}

run() {  # run NAME CMAKE-OPTION
    local dir="$root/build-$1"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$2" >/dev/null
    if [ -n "${KIV_SANITIZE_TARGETS:-}" ]; then
        # shellcheck disable=SC2086
        nice cmake --build "$dir" -j"$jobs" --target $KIV_SANITIZE_TARGETS
    else
        nice cmake --build "$dir" -j"$jobs"
    fi
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -LE soak "$@"
}

# Any report fails the test that caused it.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

status=0
if [ "$which" != tsan ]; then
    run asan -DKIV_SANITIZE=ON "$@" || status=1
fi
if [ "$which" != asan ]; then
    run tsan -DKIV_TSAN=ON "$@" || status=1
fi
exit $status
