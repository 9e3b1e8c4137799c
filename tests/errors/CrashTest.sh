#!/bin/sh
# CrashTest.sh <wine-run> <prefix> <errors_tests.exe>
# A test program that crashes (an access violation, not caught by GoogleTest) ends at once and
# fails with the exception's code, and the output names the exception and shows Wine's
# backtrace. The prefix's debugger for crashed programs (tools/wine-prefix) decides that: with
# Wine's own setting the program waits for a crash window until the test's time limit.
set -u
wine_run=$1; prefix=$2; program=$3
limit=60
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failures=0
fail() { printf "FAILED: %s\n" "$*"; failures=$((failures + 1)); }

started=$(date +%s)
timeout "$limit" sh "$wine_run" "$prefix" "$program" --gtest_also_run_disabled_tests \
    --gtest_catch_exceptions=0 --gtest_filter=CrashProbe.DISABLED_WritesThroughANullPointer \
    >"$log" 2>&1 </dev/null
status=$?
took=$(($(date +%s) - started))

# The exception Wine names, and its code's low byte, the exit code seen from Unix. Under CPU
# emulation (tools/test-x86) the 32-bit Wine names the write an illegal instruction: the emulator
# does not tell it what kind of fault it was.
named=$(sed -n 's/^wine: Unhandled \(.*\) at address .*/\1/p' "$log" | head -n 1)
case "$named" in
    'page fault on write access to '*) code=5 ;;  # 0xC0000005
    'illegal instruction') code=29 ;;              # 0xC000001D
    *) code="" ;;
esac
if [ $status -eq 124 ]; then
    fail "the crashed program did not end within $limit seconds"
elif [ -z "$named" ]; then
    fail "exit code $status, and the output names no exception"
elif [ -z "$code" ]; then
    fail "exit code $status, for an exception other than the write's: $named"
elif [ $status -ne $code ]; then
    fail "exit code $status, not the code of the $named ($code)"
fi
grep -q '^Backtrace:' "$log" || fail "the output has no backtrace"
grep -q 'went through' "$log" && fail "the program went on after the fault"

if [ $failures -ne 0 ]; then
    echo "--- the crashed program's output (after ${took} s):"
    cat "$log"
    exit 1
fi
echo "the crashed program ended after ${took} s with exit code $status:"
grep -E '^wine: Unhandled|^Unhandled exception' "$log"
