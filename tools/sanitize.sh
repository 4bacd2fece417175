#!/usr/bin/env bash
# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, each in a build folder of its own (build-asan, build-tsan).
#
#   tools/sanitize.sh                 both, every test but the soak and the
#                                     packages (their programs are stripped)
#   tools/sanitize.sh asan            one of them
#   tools/sanitize.sh tsan -R Engine  extra arguments go to ctest
#
# Set KIV_SANITIZE_TARGETS to build only some targets (e.g. the engine's
# tests) instead of everything, KIV_JOBS for other than one job a core (the
# build and ctest -j), KIV_TIME_SCALE for other room in the time bounds
# (3 under ASan, 5 under TSan).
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

run() {  # run NAME CMAKE-OPTION TIME-SCALE [ctest arguments]
    local dir="$root/build-$1" option=$2 scale=$3
    shift 3
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$option" >/dev/null
    if [ -n "${KIV_SANITIZE_TARGETS:-}" ]; then
        # shellcheck disable=SC2086
        nice cmake --build "$dir" -j"$jobs" --target $KIV_SANITIZE_TARGETS
    else
        nice cmake --build "$dir" -j"$jobs"
    fi
    KIV_TIME_SCALE=$scale ctest --test-dir "$dir" --output-on-failure --timeout 900 -j "$jobs" -LE "soak|package" "$@"
}

# Any report fails the test that caused it. Qt's libraries are not built
# with ThreadSanitizer, which cannot see their own locks: the races it reports
# wholly inside them are left out (tools/tsan-qt.supp); one that names our
# code still fails.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# A longer history, so the earlier access of a race across Qt's event queue
# keeps its stack and the suppressions above can match it.
# The service program is started through QProcess, which forks the
# instrumented (multi-threaded) test; ThreadSanitizer would end the child.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=7:die_after_fork=0:suppressions=$root/tools/tsan-qt.supp"

# The instrumented programs run several times slower: the time bounds that
# are not what a test checks stretch by KIV_TIME_SCALE (set it to override).
status=0
if [ "$which" != tsan ]; then
    run asan -DKIV_SANITIZE=ON "${KIV_TIME_SCALE:-3}" "$@" || status=1
fi
if [ "$which" != asan ]; then
    run tsan -DKIV_TSAN=ON "${KIV_TIME_SCALE:-5}" "$@" || status=1
fi
exit $status
