#!/bin/sh
# EventLogTest.sh <wine-run> <prefix> <messages_tests.exe>
# Runs the event-log probe under Wine, reads the events from Wine's trace of ReportEventW and the
# registered event source from the prefix's registry.
set -u
wine_run=$1; prefix=$2; program=$3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failures=0

title='Kestrel Event Probe'
key="HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\$title"
# The source the probe registers, not one left by an earlier run.
WINEDEBUG=-all sh "$wine_run" "$prefix" reg delete "$key" /f >/dev/null 2>&1

WINEDEBUG=-all,err+eventlog,warn+eventlog,trace+eventlog \
    sh "$wine_run" "$prefix" "$program" --gtest_also_run_disabled_tests \
    --gtest_filter=EventLogProbe.DISABLED_ReportsMessagesAndExceptions >/dev/null 2>"$log"
status=$?
# Wine puts the thread id in front of each line when it runs with a persistent server.
sed -i 's/^[0-9a-f]*://' "$log"
if [ $status -ne 0 ]; then
    echo "probe failed with exit code $status"; failures=1
fi

expect() {  # expect <count> <line>
    found=$(grep -cxF -- "$2" "$log")
    if [ "$found" -ne "$1" ]; then
        echo "expected $1 x [$2], found $found"; failures=1
    fi
}

expect 1 'err:eventlog:ReportEventW L"Probe Source"'
expect 1 'err:eventlog:ReportEventW L"ERR_DIVIDE_ZERO probe-parameter  "'
expect 1 "warn:eventlog:ReportEventW L\"$title\""
expect 1 'warn:eventlog:ReportEventW L"probe warning"'
expect 1 'trace:eventlog:ReportEventW L"probe information"'
expect 1 'err:eventlog:ReportEventW L"probe error"'
expect 2 "err:eventlog:ReportEventW L\"$title\""
expect 1 'err:eventlog:ReportEventW L"ERR_DIVIDE_ZERO unnamed-source  "'
# Nothing else: the silent exception reports nothing.
total=$(grep -c 'eventlog:ReportEventW' "$log")
if [ "$total" -ne 10 ]; then
    echo "expected 10 event strings, found $total"; failures=1
fi

value=$(WINEDEBUG=-all sh "$wine_run" "$prefix" reg query "$key" /v EventMessageFile 2>/dev/null)
case "$value" in
    *EventMessageFile*REG_SZ*'\KstEventSrc.dll'*) ;;
    *) echo "event source not registered: $value"; failures=1 ;;
esac

if [ $failures -ne 0 ]; then
    echo "--- Wine event log trace:"; cat "$log"
    exit 1
fi
echo "event log: all checks passed"
