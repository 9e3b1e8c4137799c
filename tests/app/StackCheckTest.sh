#!/bin/sh
# StackCheckTest.sh <case> <wine prefix> <helpers folder>
#
# The stack protection of the programs built on the framework, at run time (StackOverrun.exe):
#   guard               the stack guard differs between two processes and is not the fixed
#                       value the runtime falls back to when it has no random generator
#   overrun             an overrun of a local array ends the process in the stack check (the
#                       check's trap, exception 0xC000001D), never by a normal return
#   framework_overrun   the same with the framework running: before the process ends, the
#                       framework's crash report writes a dump into the given folder and
#                       reports it as an error event
# KESTREL_WINE names the command that runs a Windows program (default wine64; tools/test-x86:
# the emulated 32-bit Wine). A child that runs longer than STACK_CHECK_LIMIT seconds (default
# 120) fails the case instead of hanging it.
set -u
case_name=$1; prefix=$2; helpers=$3
export WINEPREFIX="$prefix"
export WINEDEBUG=-all,err+eventlog
wine=${KESTREL_WINE:-/usr/lib/wine/wine64}
limit=${STACK_CHECK_LIMIT:-120}
program="$helpers/StackOverrun.exe"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf "FAILED: %s\n" "$*"; failures=$((failures + 1)); }

# run <arguments...>: $status, the output in $work/out, Wine's stderr in $work/err.
run() {
    timeout -k 10 "$limit" $wine "$program" "$@" >"$work/out" 2>"$work/err"
    status=$?
    [ $status -ne 124 ] || fail "StackOverrun.exe $* ran longer than $limit s"
}

# The exception of the check's trap as the process's exit code (0xC000001D; Unix sees the low
# byte) and as the filter saw it.
expect_stopped_by_check() {
    [ $status -eq 29 ] || fail "exit status $status, expected 29 (0xC000001D, the check's trap)"
    grep -qx 'exception 0xc000001d ud2' "$work/out" ||
        fail "not stopped at the check's trap: $(cat "$work/out")"
    grep -q 'returned' "$work/out" && fail "the overrun function returned normally"
}

case_guard() {
    guards=""
    for round in 1 2; do
        run guard
        [ $status -eq 0 ] || fail "guard run $round: exit status $status"
        guard=$(sed -n 's/^guard \([0-9a-f]*\)\r*$/\1/p' "$work/out")
        [ -n "$guard" ] || { fail "guard run $round printed: $(cat "$work/out")"; continue; }
        # The fallback sets the two top bytes to 0xff, '\n' and leaves the others zero.
        case "$guard" in
            0 | ff0a0000 | ff0a000000000000) fail "guard run $round: the fixed value $guard" ;;
        esac
        guards="$guards $guard"
    done
    set -- $guards
    [ $# -eq 2 ] && [ "$1" = "$2" ] && fail "two processes got the same guard $1"
    echo "guards:$guards"
}

case_overrun() {
    run overrun
    expect_stopped_by_check
}

case_framework_overrun() {
    mkdir -p "$work/dumps"
    run framework-overrun "Z:$work/dumps"
    expect_stopped_by_check
    dumps=$(ls "$work/dumps" | grep '^ndr.*\.tmp\.dmp$')
    [ -n "$dumps" ] || fail "no dump written: $(ls "$work/dumps")"
    for dump in $dumps; do
        [ -s "$work/dumps/$dump" ] || fail "the dump $dump is empty"
    done
    grep -q 'err:eventlog:ReportEventW L"WriteMiniDump message:  CORE DUMP SAVED TO  Z:.*ndr.*\.tmp\.dmp ' \
        "$work/err" || fail "no error event reporting the dump: $(grep eventlog "$work/err")"
}

function_name="case_$case_name"
command -v "$function_name" >/dev/null 2>&1 || { echo "no case $case_name"; exit 2; }
"$function_name"
if [ $failures -ne 0 ]; then
    echo "--- $case_name: $failures check(s) failed; output and Wine's stderr:"
    cat "$work/out" "$work/err"
    exit 1
fi
echo "$case_name: passed; $(tr -d '\r' <"$work/out" | tr '\n' ' ')"
