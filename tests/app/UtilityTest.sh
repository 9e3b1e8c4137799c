#!/bin/sh
# UtilityTest.sh <case> <wine prefix> <app folder> <helpers folder>
#
# Runs the built VmAooConfig.exe under Wine the way a product's setup runs it, in a fresh
# installation folder C:\VmAooTest\<case> of the prefix (the utility and KstEventSrc.dll copied
# there, with the stand-in archive OpenOffice4.exe and a converter template), and checks what a
# setup engineer checks afterwards: the exit code, the error events (read from Wine's trace of
# ReportEventW on the Unix stderr), the files written, byte for byte, and the registry values.
# Each case is a function named like its CTest entry (app.e2e.<case>); the cases of a failure
# also check that nothing after the failing step was written.
#
# The same checks serve the shipped 32-bit build run under CPU emulation (tools/test-x86):
#   KESTREL_WINE     the command that runs a Windows program in the prefix (default wine64), for
#                    every program the cases start: the utility, its helpers, reg
#   VMAOO_WOW64=1    the prefix is a 64-bit one and the utility a 32-bit program in it: its
#                    profile lies below SysWOW64 and its install path in the 32-bit registry view
#                    (read with the 64-bit reg below Wow6432Node), and nothing of either may land
#                    in the 64-bit places
#   VMAOO_RUN_LIMIT  seconds a run of the utility may take (default 120)
set -u
case_name=$1; prefix=$2; app=$3; helpers=$4

export WINEPREFIX="$prefix"
wine=${KESTREL_WINE:-/usr/lib/wine/wine64}
wow64=${VMAOO_WOW64:-0}
run_limit=${VMAOO_RUN_LIMIT:-120}
title='Orvan Vellum OpenOffice Configuration Utility'
stub="$(dirname "$0")/../../app/src/AooRegistrationStub.xcu"

dir="$prefix/drive_c/VmAooTest/$case_name"             # the installation folder, Unix side
win_dir="C:\\VmAooTest\\$case_name"                      # the same, as the utility sees it
if [ "$wow64" = 1 ]; then
    system_folder=syswow64; system_folder_win='SysWOW64'; view='\Wow6432Node'
else
    system_folder=system32; system_folder_win='System32'; view=''
fi
service_roaming="$prefix/drive_c/windows/$system_folder/config/systemprofile/AppData/Roaming"
profile="$service_roaming/OpenOffice/4/user"
settings="$profile/registrymodifications.xcu"
# The profile folder as the utility names it: below the Windows folder the system names (Wine's
# is C:\windows; C:\Windows on a standard Windows), read only by the cases that need it.
profile_win() {
    windows_folder=$(WINEDEBUG=-all $wine cmd /c 'echo %SystemRoot%' 2>/dev/null | tr -d '\r')
    printf '%s' "$windows_folder\\$system_folder_win\\config\\systemprofile\\AppData\\Roaming\\OpenOffice\\4\\user"
}
install_key="HKLM\\SOFTWARE$view\\OpenOffice\\UNO\\InstallPath"
openoffice_key="HKLM\\SOFTWARE$view\\OpenOffice"
# Where a 64-bit program's profile and install path would lie, which a WOW64 run must not touch.
native_roaming="$prefix/drive_c/windows/system32/config/systemprofile/AppData/Roaming"
native_openoffice_key='HKLM\SOFTWARE\OpenOffice'
source_key="HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\$title"

work=$(mktemp -d)
lockers=""
trap 'release_locks; rm -rf "$work"' EXIT
failures=0

fail() { printf "FAILED: %s\n" "$*"; failures=$((failures + 1)); }

# ---------------------------------------------------------------------------------------------
# The installation folder and the machine state

# The template of the converters' configuration files: INSTALLDIR twice on one line, once in
# lower case (left alone), no line end after the last line.
template_lines='<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <appSettings>
    <add key="OfficeProgram" value="INSTALLDIR/OpenOffice4/program/soffice.exe" />
    <add key="Both" value="INSTALLDIR;INSTALLDIR" />
    <add key="Lower" value="installdir" />
  </appSettings>
</configuration>'

# A fresh installation folder as the setup leaves it before running the utility, and no
# OpenOffice profile or install-path key from an earlier case.
fresh_install() {
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$app/VmAooConfig.exe" "$app/KstEventSrc.dll" "$helpers/OpenOffice4.exe" "$dir/"
    printf '%s' "$template_lines" | sed 's/$/\r/' | head -c -1 >"$dir/VmAooConverter.exe.config"
    rm -rf "$service_roaming/OpenOffice" "$native_roaming/OpenOffice"
    WINEDEBUG=-all $wine reg delete "$openoffice_key" /f >/dev/null 2>&1
    [ "$wow64" != 1 ] || WINEDEBUG=-all $wine reg delete "$native_openoffice_key" /f >/dev/null 2>&1
}

# The stand-in archive exits with $1 after $2 milliseconds.
archive_exits_with() { printf '%s %s' "$1" "${2:-0}" >"$dir/StandInExtractor.txt"; }

# An OpenOffice4 folder left by an earlier installation.
old_installation() {
    mkdir -p "$dir/OpenOffice4/program" "$dir/OpenOffice4/share/registry"
    printf 'old' >"$dir/OpenOffice4/program/old.dll"
    printf 'old' >"$dir/OpenOffice4/share/registry/main.xcd"
}

# Waits until the file $1 exists, at most $2 seconds; false when it never came.
wait_for_file() {
    waited=0
    while [ ! -f "$1" ] && [ $waited -lt $(($2 * 20)) ]; do sleep 0.05; waited=$((waited + 1)); done
    [ -f "$1" ]
}

# Holds the file $1 (a Unix path below the prefix's drive_c) open without sharing until the
# case ends.
lock_file() { start_locker "$1"; }

# Holds the folder $1 open with all sharing until the case ends: its removal is accepted, but the
# folder stays as long as it is held.
hold_folder() { start_locker "$1" /folder; }

start_locker() {  # <Unix path below drive_c> [/folder]
    marker="$work/locked.$(basename "$1")"
    win_path="C:\\$(echo "${1#"$prefix/drive_c/"}" | sed 's#/#\\#g')"
    # shellcheck disable=SC2086
    WINEDEBUG=-all $wine "$helpers/FileLocker.exe" ${2:-} "$win_path" "Z:$marker" \
        "Z:$work/release" >/dev/null 2>&1 &
    lockers="$lockers $!"
    wait_for_file "$marker" 10 || fail "could not hold $1"
}

release_locks() {
    [ -n "$lockers" ] || return 0
    touch "$work/release"
    for pid in $lockers; do wait "$pid"; done
    lockers=""
    rm -f "$work/release"
}

# ---------------------------------------------------------------------------------------------
# Running the utility and reading what it did

# Runs the utility from its folder (the working folder of a setup's custom action), or from
# $run_folder when set, with the given arguments; $utility, when set, is the utility's path as
# Windows sees it; $trace_channels, when set, are Wine debug channels traced as well. Sets
# $status (the Unix exit code: 0, 255 for -1, 254 for -2) and $events (the text of every error
# event, one a line); Wine's whole trace is in $work/stderr.
run_utility() {
    # A run that waits for somebody (a window nobody closes) ends after two minutes with 124.
    (cd "${run_folder:-$dir}" && WINEDEBUG="-all,err+eventlog${trace_channels:+,$trace_channels}" \
        timeout "$run_limit" \
        $wine "${utility:-$win_dir\\VmAooConfig.exe}" "$@") >"$work/stdout" 2>"$work/stderr"
    status=$?
    [ $status -ne 124 ] || fail "the utility did not end within $run_limit seconds"
    # Wine writes each insertion string of an event on a line of its own, the thread id in front
    # when a persistent server runs: the source (title), then the text.
    sed 's/^[0-9a-f]*://' "$work/stderr" | grep '^err:eventlog:ReportEventW L"' \
        | sed 's/^err:eventlog:ReportEventW L"//; s/"$//' >"$work/strings"
    events=$(awk -v title="$title" 'NR % 2 == 1 && $0 != title { print "(no title) " $0 }
                                     NR % 2 == 0 { print }' "$work/strings")
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "exit code $status, expected $1"
}

# Exactly the given event texts, in order (Wine's trace doubles every backslash).
expect_events() {
    expected=""
    for text in "$@"; do expected="$expected$text
"; done
    if [ "$events
" != "$expected" ] && ! { [ -z "$events" ] && [ $# -eq 0 ]; }; then
        fail "events:
$events
expected:
$expected"
    fi
}

expect_no_events() { expect_events; }

expect_file() {  # expect_file <path> <file with the expected bytes>
    if [ ! -f "$1" ]; then fail "missing: $1"; return; fi
    cmp -s "$1" "$2" || fail "bytes of $1:
$(od -c "$1" | head -20)
expected:
$(od -c "$2" | head -20)"
}

expect_missing() {
    for path in "$@"; do [ ! -e "$path" ] || fail "should not exist: $path"; done
}

expect_present() {
    for path in "$@"; do [ -e "$path" ] || fail "missing: $path"; done
}

# The text of a registry value: reg_value <key> <value name, empty for the default value>.
reg_value() {
    if [ -z "$2" ]; then
        WINEDEBUG=-all $wine reg query "$1" /ve 2>/dev/null
    else
        WINEDEBUG=-all $wine reg query "$1" /v "$2" 2>/dev/null
    fi | tr -d '\r' | grep 'REG_SZ' | sed 's/^.*REG_SZ    //'
}

# Both install-path values hold the program folder below the installation folder; a WOW64 run
# wrote neither them nor its profile into the 64-bit places.
expect_install_path() {
    for name in "" "OpenOffice 4.1.11"; do
        value=$(reg_value "$install_key" "$name")
        [ "$value" = "$1" ] || fail "install path value [$name] is [$value], expected [$1]"
    done
    if [ "$wow64" = 1 ]; then
        if WINEDEBUG=-all $wine reg query "$native_openoffice_key" >/dev/null 2>&1; then
            fail "a WOW64 run wrote $native_openoffice_key (the 64-bit view)"
        fi
        expect_missing "$native_roaming/OpenOffice"
    fi
}

expect_no_install_path() {
    if WINEDEBUG=-all $wine reg query "$install_key" >/dev/null 2>&1; then
        fail "the install-path key was written"
    fi
}

# The event source is registered with KstEventSrc.dll beside the utility.
expect_event_source() {
    value=$(reg_value "$source_key" EventMessageFile)
    [ "$value" = "$win_dir\\KstEventSrc.dll" ] \
        || fail "EventMessageFile is [$value], expected [$win_dir\\KstEventSrc.dll]"
}

# The bytes of a configuration file for the folder text $1: UTF-8 with its mark, CR LF after
# every line.
expected_config() {
    printf '\357\273\277'
    printf '%s\n' "$template_lines" | sed "s#INSTALLDIR#$1#g; s/\$/\r/"
}

# The stand-in archive ran, started with the show command SW_HIDE (0).
expect_archive_started_hidden() {
    record=$(tr -d '\r' <"$dir/StandInExtractor.started" 2>/dev/null)
    [ "$record" = "show 0" ] || fail "the archive's start: [$record], expected [show 0] (SW_HIDE)"
}

# Nothing of the steps after the extraction was written.
expect_nothing_after_extraction() {
    expect_missing "$settings" "$dir/OfficeRelayConverter.exe.config" \
        "$dir/OpenOffice4/program/soffice.exe.config"
    expect_no_install_path
}

dir_text() { printf '%s' "$win_dir" | sed 's#\\#/#g'; }

# A Windows path as Wine's trace writes it: every backslash doubled.
traced() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }

# ---------------------------------------------------------------------------------------------
# Installation: what a successful run leaves

# No module list, no settings file beside the utility: the embedded settings, both install-path
# values, and configuration files for OfficeRelayConverter.exe and then soffice.exe.
case_install_defaults() {
    fresh_install
    run_utility
    expect_status 0
    expect_no_events
    expect_archive_started_hidden
    expect_present "$dir/OpenOffice4/program/soffice.exe"
    expect_file "$settings" "$stub"
    expect_install_path "$win_dir\\OpenOffice4\\program"
    expected_config "$(dir_text)" >"$work/config"
    expect_file "$dir/OfficeRelayConverter.exe.config" "$work/config"
    expect_file "$dir/OpenOffice4/program/soffice.exe.config" "$work/config"
    [ "$(find "$dir" -name '*.config' | wc -l)" -eq 3 ] || fail "other .config files written"
}

# A module list: a bare name beside the utility, an entry with a folder part used as written
# (relative to the working folder), soffice.exe last; the default module is not configured.
case_install_module_list() {
    fresh_install
    mkdir -p "$dir/sub"
    printf '[ExeModules]\r\nA.exe=\r\nsub\\B.exe=ignored value\r\n' >"$dir/VmAooModules.ini"
    run_utility
    expect_status 0
    expect_no_events
    expected_config "$(dir_text)" >"$work/config"
    expect_file "$dir/A.exe.config" "$work/config"
    expect_file "$dir/sub/B.exe.config" "$work/config"
    expect_file "$dir/OpenOffice4/program/soffice.exe.config" "$work/config"
    expect_missing "$dir/OfficeRelayConverter.exe.config"
}

# A settings file the installer placed beside the utility is copied byte for byte over the one
# in the profile.
case_install_settings_file_beside_utility() {
    fresh_install
    printf '<?xml version="1.0"?>\n<oor:items from="installer"/>\n\0\377' >"$dir/registrymodifications.xcu"
    mkdir -p "$profile"
    printf 'older settings' >"$settings"
    run_utility
    expect_status 0
    expect_no_events
    expect_file "$settings" "$dir/registrymodifications.xcu"
}

# A template saved in UTF-16 with its mark gives UTF-8 configuration files.
case_install_template_utf16() {
    fresh_install
    printf '\377\376' >"$dir/VmAooConverter.exe.config"
    printf '<path>INSTALLDIR</path>\r\n<name>K\303\266ln \342\202\254</name>' \
        | iconv -f UTF-8 -t UTF-16LE >>"$dir/VmAooConverter.exe.config"
    run_utility
    expect_status 0
    expect_no_events
    printf '\357\273\277<path>%s</path>\r\n<name>K\303\266ln \342\202\254</name>\r\n' "$(dir_text)" \
        >"$work/config"
    expect_file "$dir/OfficeRelayConverter.exe.config" "$work/config"
    expect_file "$dir/OpenOffice4/program/soffice.exe.config" "$work/config"
}

# The utility at the root of a drive: the folder text keeps its slash (R:/).
case_install_drive_root() {
    fresh_install
    drive="$prefix/dosdevices/r:"
    rm -f "$drive"
    ln -s "$dir" "$drive"
    utility='R:\VmAooConfig.exe' run_utility
    rm -f "$drive"
    expect_status 0
    expect_no_events
    expected_config "R:/" >"$work/config"
    expect_file "$dir/OfficeRelayConverter.exe.config" "$work/config"
    expect_file "$dir/OpenOffice4/program/soffice.exe.config" "$work/config"
    expect_install_path 'R:\OpenOffice4\program'
}

# The OpenOffice4 folder of an earlier installation is replaced.
case_install_old_folder_replaced() {
    fresh_install
    old_installation
    run_utility
    expect_status 0
    expect_no_events
    expect_missing "$dir/OpenOffice4/program/old.dll" "$dir/OpenOffice4/share"
    expect_present "$dir/OpenOffice4/program/soffice.exe"
}

# A read-only file in the old folder (Wine refuses to delete it as it is) does not stop the
# deletion.
case_install_read_only_file_does_not_stop_deletion() {
    fresh_install
    old_installation
    chmod a-w "$dir/OpenOffice4/program/old.dll"
    run_utility
    expect_status 0
    expect_no_events
    expect_missing "$dir/OpenOffice4/program/old.dll"
    expect_present "$dir/OpenOffice4/program/soffice.exe"
}

# ---------------------------------------------------------------------------------------------
# Extraction failures

# A file of the old folder is held open without sharing: the deletion's file error, the archive
# is not started, nothing after it is written.
case_extract_locked_file_in_old_folder() {
    fresh_install
    old_installation
    lock_file "$dir/OpenOffice4/program/old.dll"
    run_utility
    release_locks
    expect_status 254
    expect_events "ERR_FILE_SHARING_VIOLATION $(traced "$win_dir\\OpenOffice4\\program\\old.dll")"
    expect_event_source
    expect_present "$dir/OpenOffice4/program/old.dll"
    expect_missing "$dir/OpenOffice4/program/soffice.exe"
    expect_nothing_after_extraction
}

# The old folder is held open by another process, with delete sharing: its deletion empties it
# and returns, but the folder stays. ERR_AOO_ZIP_CANNOT_START; the archive is not started,
# nothing after it is written.
case_extract_old_folder_survives_deletion() {
    fresh_install
    old_installation
    hold_folder "$dir/OpenOffice4"
    run_utility
    expect_present "$dir/OpenOffice4"
    release_locks
    expect_status 254
    expect_events "ERR_AOO_ZIP_CANNOT_START   "
    expect_event_source
    expect_missing "$dir/OpenOffice4/program/old.dll" "$dir/StandInExtractor.started"
    expect_nothing_after_extraction
}

# No archive beside the utility: the Win32 error of the start, at once: no window of the shell
# waits for somebody to close it.
case_extract_archive_missing() {
    fresh_install
    rm "$dir/OpenOffice4.exe"
    run_utility
    expect_status 254
    expect_events 'File not found.\r\n'
    expect_event_source
    expect_nothing_after_extraction
}

# An archive that is no program cannot be started: the Win32 error of the start.
case_extract_archive_not_startable() {
    fresh_install
    printf 'not a program' >"$dir/OpenOffice4.exe"
    run_utility
    expect_status 254
    expect_events 'ERR_UNKNOWN_LAST_ERROR_TEXT c1'
    expect_nothing_after_extraction
}

# The archive fails: ERR_AOO_ZIP_FAILED with its exit code in lower-case hexadecimal; it ran,
# nothing after it is written.
expect_archive_failure() {  # <exit code> <parameter>
    fresh_install
    archive_exits_with "$1"
    run_utility
    expect_status 254
    expect_events "ERR_AOO_ZIP_FAILED $2  "
    expect_event_source
    expect_present "$dir/OpenOffice4/program/soffice.exe"
    expect_nothing_after_extraction
}
case_extract_exit_code_2() { expect_archive_failure 2 2; }
case_extract_exit_code_255() { expect_archive_failure 255 ff; }
case_extract_exit_code_negative() { expect_archive_failure 4294967295 ffffffff; }

# ---------------------------------------------------------------------------------------------
# A misbehaving archive

# The archive is ended from outside while it runs, as "taskkill /F" or the task manager end a
# program (exit code 1): ERR_AOO_ZIP_FAILED with that code; what it extracted stays.
case_extract_killed() {
    fresh_install
    archive_exits_with 0 60000
    (
        wait_for_file "$dir/OpenOffice4/program/soffice.exe" 60
        WINEDEBUG=-all $wine "$helpers/ProcessKiller.exe" "$win_dir\\OpenOffice4.exe" 1 \
            >/dev/null 2>&1
    ) &
    killer=$!
    run_utility
    wait $killer || fail "the archive was not found running"
    expect_status 254
    expect_events "ERR_AOO_ZIP_FAILED 1  "
    expect_present "$dir/OpenOffice4/program/soffice.exe"
    expect_nothing_after_extraction
}

# The archive exits with 0 at once and extracts nothing. The utility does not check the folder,
# so the extraction counts as done and the next steps run; the configuration file of soffice.exe
# then cannot be created in the missing folder, and that file error is the one reported.
case_extract_nothing_extracted() {
    fresh_install
    archive_exits_with 0 '0 empty'
    run_utility
    expect_status 254
    expect_events "ERR_FILE_BAD_PATH $(traced "$win_dir\\OpenOffice4\\program\\soffice.exe.config")"
    expect_missing "$dir/OpenOffice4"
    expect_file "$settings" "$stub"
    expect_install_path "$win_dir\\OpenOffice4\\program"
    expected_config "$(dir_text)" >"$work/config"
    expect_file "$dir/OfficeRelayConverter.exe.config" "$work/config"
}

# The archive runs past the wait limit (a copy of the utility built with two seconds):
# ERR_AOO_ZIP_TIMEOUT, nothing after the extraction is written, and the archive is neither
# stopped nor waited for: it is still running when the utility has ended, and ends on its own.
case_extract_timeout() {
    fresh_install
    cp "$helpers/shortwait/VmAooConfig.exe" "$dir/"
    archive_exits_with 0 '8000 done'
    run_utility
    expect_status 254
    expect_events "ERR_AOO_ZIP_TIMEOUT   "
    expect_nothing_after_extraction
    expect_missing "$dir/StandInExtractor.done"
    wait_for_file "$dir/StandInExtractor.done" 30 || fail "the archive did not end on its own"
}

# ---------------------------------------------------------------------------------------------
# Service profile failures

# A file stands where the profile's user folder belongs: the folder's file error; the install
# path and the configuration files are not written.
case_profile_folder_cannot_be_created() {
    fresh_install
    mkdir -p "$(dirname "$profile")"
    printf 'in the way' >"$profile"
    run_utility
    rm -f "$profile"
    expect_status 254
    expect_events "ERR_FILE_ALREADY_EXISTS $(traced "$(profile_win)")"
    expect_no_install_path
    expect_missing "$dir/OfficeRelayConverter.exe.config" "$dir/OpenOffice4/program/soffice.exe.config"
}

# The profile's settings file is held open without sharing: copying the installer's file fails.
case_profile_settings_copy_fails() {
    fresh_install
    printf '<oor:items/>' >"$dir/registrymodifications.xcu"
    mkdir -p "$profile"
    lock_file "$settings"
    run_utility
    release_locks
    expect_status 254
    expect_events "ERR_FILE_ACCESS_DENIED $(traced "$(profile_win)\\registrymodifications.xcu")"
    expect_no_install_path
    expect_missing "$dir/OfficeRelayConverter.exe.config" "$dir/OpenOffice4/program/soffice.exe.config"
}

# The same without a file beside the utility: writing the embedded settings fails.
case_profile_stub_cannot_be_written() {
    fresh_install
    mkdir -p "$profile"
    lock_file "$settings"
    run_utility
    release_locks
    expect_status 254
    expect_events "ERR_FILE_SHARING_VIOLATION $(traced "$(profile_win)\\registrymodifications.xcu")"
    expect_no_install_path
    expect_missing "$dir/OfficeRelayConverter.exe.config" "$dir/OpenOffice4/program/soffice.exe.config"
}

# ---------------------------------------------------------------------------------------------
# Install path failure

# The UNO key is volatile, so the lasting InstallPath key cannot be created below it: the
# registry error; the profile settings stay, no configuration file is written.
case_registry_install_path_not_writable() {
    fresh_install
    WINEDEBUG=-all $wine reg add "$openoffice_key" /f >/dev/null 2>&1
    WINEDEBUG=-all $wine "$helpers/VolatileKey.exe" 'SOFTWARE\OpenOffice\UNO' \
        || fail "could not create the volatile key"
    run_utility
    WINEDEBUG=-all $wine reg delete "$openoffice_key" /f >/dev/null 2>&1
    expect_status 254
    expect_events "ERR_CANT_WRITE_TO_REGISTRY $(traced 'HKEY_LOCAL_MACHINE\SOFTWARE\OpenOffice\UNO\InstallPath')  "
    expect_file "$settings" "$stub"
    expect_missing "$dir/OfficeRelayConverter.exe.config" "$dir/OpenOffice4/program/soffice.exe.config"
}

# ---------------------------------------------------------------------------------------------
# Configuration file failures and the module list

# No template: its file error; the earlier steps' results stay.
case_configs_template_missing() {
    fresh_install
    rm "$dir/VmAooConverter.exe.config"
    run_utility
    expect_status 254
    expect_events "ERR_FILE_NOT_FOUND $(traced "$win_dir\\VmAooConverter.exe.config")"
    expect_file "$settings" "$stub"
    expect_install_path "$win_dir\\OpenOffice4\\program"
    expect_missing "$dir/OfficeRelayConverter.exe.config" "$dir/OpenOffice4/program/soffice.exe.config"
}

# The first configuration file is held open without sharing: its file error, and soffice.exe's
# file is not written.
case_configs_output_unwritable() {
    fresh_install
    lock_file "$dir/OfficeRelayConverter.exe.config"
    run_utility
    release_locks
    expect_status 254
    expect_events "ERR_FILE_SHARING_VIOLATION $(traced "$win_dir\\OfficeRelayConverter.exe.config")"
    expect_install_path "$win_dir\\OpenOffice4\\program"
    expect_missing "$dir/OpenOffice4/program/soffice.exe.config"
}

# A module list line without "=": ERR_BAD_INI_FILE before anything is changed.
case_configs_module_list_malformed() {
    fresh_install
    old_installation
    printf '[ExeModules]\r\nA.exe\r\n' >"$dir/VmAooModules.ini"
    run_utility
    expect_status 254
    expect_events "ERR_BAD_INI_FILE $(traced "$win_dir\\VmAooModules.ini") 1 "
    expect_present "$dir/OpenOffice4/program/old.dll"
    expect_missing "$dir/OpenOffice4/program/soffice.exe"
    expect_nothing_after_extraction
}

# A module list that cannot be read counts as empty: only soffice.exe is configured.
case_configs_module_list_unreadable() {
    fresh_install
    printf '[ExeModules]\r\nA.exe=\r\n' >"$dir/VmAooModules.ini"
    lock_file "$dir/VmAooModules.ini"
    run_utility
    release_locks
    expect_status 0
    expect_no_events
    expected_config "$(dir_text)" >"$work/config"
    expect_file "$dir/OpenOffice4/program/soffice.exe.config" "$work/config"
    expect_missing "$dir/A.exe.config" "$dir/OfficeRelayConverter.exe.config"
}

# A module list without the section: only soffice.exe is configured.
case_configs_module_list_empty_section() {
    fresh_install
    printf '[Other]\r\nA.exe=\r\n' >"$dir/VmAooModules.ini"
    run_utility
    expect_status 0
    expect_no_events
    expect_present "$dir/OpenOffice4/program/soffice.exe.config"
    expect_missing "$dir/A.exe.config" "$dir/OfficeRelayConverter.exe.config"
}

# A folder where the template belongs: its file error; the earlier steps' results stay.
case_configs_template_is_folder() {
    fresh_install
    rm "$dir/VmAooConverter.exe.config"
    mkdir "$dir/VmAooConverter.exe.config"
    run_utility
    expect_status 254
    expect_events "ERR_FILE_ACCESS_DENIED $(traced "$win_dir\\VmAooConverter.exe.config")"
    expect_install_path "$win_dir\\OpenOffice4\\program"
    expect_missing "$dir/OfficeRelayConverter.exe.config" "$dir/OpenOffice4/program/soffice.exe.config"
}

# A damaged template: UTF-16 by its mark, but an odd number of bytes. Reading it is an internal
# error of the text reader (it cannot decode half a character); the run still ends cleanly with
# one event, and no configuration file is written.
case_configs_template_damaged() {
    fresh_install
    printf '\377\376<\000a\000>' >"$dir/VmAooConverter.exe.config"
    run_utility
    expect_status 254
    expect_events 'Internal Program Error:\nSrc\\TextTools, 564.'
    expect_missing "$dir/OfficeRelayConverter.exe.config" "$dir/OpenOffice4/program/soffice.exe.config"
}

# An empty template gives configuration files that hold only the UTF-8 byte-order mark.
case_configs_template_empty() {
    fresh_install
    : >"$dir/VmAooConverter.exe.config"
    run_utility
    expect_status 0
    expect_no_events
    printf '\357\273\277' >"$work/config"
    expect_file "$dir/OfficeRelayConverter.exe.config" "$work/config"
    expect_file "$dir/OpenOffice4/program/soffice.exe.config" "$work/config"
}

# A template of 10 MB (over 200 000 lines, INSTALLDIR on every one, LF line ends): both files are
# exact, and the run stays within a few seconds (the time grows with the size: a run that
# scanned the text again per line or per replacement would take minutes).
case_configs_template_huge() {
    fresh_install
    awk 'BEGIN { for (i = 0; i < 220000; i++)
                   printf "    <add key=\"k%d\" value=\"INSTALLDIR/p/%d\" />\n", i, i }' \
        >"$dir/VmAooConverter.exe.config"
    [ "$(wc -c <"$dir/VmAooConverter.exe.config")" -ge 10000000 ] || fail "template below 10 MB"
    started=$(date +%s)
    run_utility
    seconds=$(($(date +%s) - started))
    expect_status 0
    expect_no_events
    { printf '\357\273\277'; sed "s#INSTALLDIR#$(dir_text)#; s/\$/\r/" "$dir/VmAooConverter.exe.config"; } \
        >"$work/config"
    expect_file "$dir/OfficeRelayConverter.exe.config" "$work/config"
    expect_file "$dir/OpenOffice4/program/soffice.exe.config" "$work/config"
    [ $seconds -le 30 ] || fail "two 10 MB configuration files took $seconds s"
}

# A folder where the module list belongs exists but cannot be read: an empty list, only
# soffice.exe is configured.
case_configs_module_list_is_folder() {
    fresh_install
    mkdir "$dir/VmAooModules.ini"
    run_utility
    expect_status 0
    expect_no_events
    expect_present "$dir/OpenOffice4/program/soffice.exe.config"
    expect_missing "$dir/OfficeRelayConverter.exe.config"
}

# An empty module list names no module: only soffice.exe is configured.
case_configs_module_list_empty() {
    fresh_install
    : >"$dir/VmAooModules.ini"
    run_utility
    expect_status 0
    expect_no_events
    expect_present "$dir/OpenOffice4/program/soffice.exe.config"
    expect_missing "$dir/OfficeRelayConverter.exe.config"
}

# ---------------------------------------------------------------------------------------------
# A real client of the configuration files

# The converters are .NET programs: their configuration system parses <program>.exe.config as XML
# when they start. ConverterClient.exe stands in for them: copied beside a written file under its
# program's name and run with Linux's mono (the same for the x64 and the x86 build), it prints
# what it reads from appSettings as key=value lines. The template is the example product's.
client="$helpers/ConverterClient.exe"
example_template="$(dirname "$0")/../../packaging/example/VmAooConverter.exe.config"

# The installation folder $dir of the case is named $1 (a folder of $dir).
install_folder_named() {
    dir="$dir/$1"
    win_dir="$win_dir\\$1"
    rm -rf "$prefix/drive_c/VmAooTest/$case_name"
}

# Installs with the example template into $dir (the utility started as $utility when set), then
# has both written files read by the client: each is well-formed, and the client reads every
# entry of the template with INSTALLDIR replaced by exactly the folder text $1.
expect_client_reads() {  # <the folder as the utility writes it: forward slashes>
    if ! command -v mono >/dev/null 2>&1 || [ ! -f "$client" ]; then
        fail "no mono or no $client: tools/install-deps installs Mono, the build makes the client"
        return
    fi
    fresh_install
    cp "$example_template" "$dir/VmAooConverter.exe.config"
    # Wine takes the program's path and the current folder from Unix in the locale's encoding:
    # with the C locale a name beyond ASCII would not reach the utility.
    LC_ALL=C.UTF-8 run_utility
    expect_status 0
    expect_no_events
    # Every entry of the template, the placeholder replaced as plain text.
    awk -v folder="$1" 'match($0, /<add key="[^"]*" value="[^"]*"/) {
            split(substr($0, RSTART, RLENGTH), part, "\"")
            value = part[4]; read = ""
            while ((at = index(value, "INSTALLDIR")) > 0) {
                read = read substr(value, 1, at - 1) folder; value = substr(value, at + 10)
            }
            print part[2] "=" read value
        }' "$example_template" >"$work/expected"
    grep -q INSTALLDIR "$example_template" && [ -s "$work/expected" ] \
        || fail "the example template names no setting with the folder"
    for program in "$dir/OfficeRelayConverter.exe" "$dir/OpenOffice4/program/soffice.exe"; do
        xmllint --noout "$program.config" 2>"$work/xmllint" \
            || fail "$program.config is not well-formed XML:
$(cat "$work/xmllint")"
        cp "$client" "$program"
        if ! mono "$program" >"$work/read" 2>"$work/client"; then
            fail "the client could not read $program.config: $(cat "$work/client")"
        elif ! cmp -s "$work/read" "$work/expected"; then
            fail "the client read from $program.config:
$(cat "$work/read")
expected:
$(cat "$work/expected")"
        fi
    done
}

# Blanks and the characters XML reserves that a Windows folder name may hold: "&" and "'".
case_client_reserved_characters() {
    install_folder_named "R&D Tools's"
    expect_client_reads "$(dir_text)"
}

# Text beyond ASCII, U+1F600 and U+10437 (outside the Basic Multilingual Plane) included.
case_client_non_ascii() {
    install_folder_named "$(printf '\303\234bersetzer \346\274\242\345\255\227 \304\263 \360\237\230\200\360\220\220\267')"
    expect_client_reads "$(dir_text)"
}

# The utility at the root of a drive: the folder text keeps its slash.
case_client_drive_root() {
    drive="$prefix/dosdevices/r:"
    rm -f "$drive"
    mkdir -p "$dir"
    ln -s "$dir" "$drive"
    utility='R:\VmAooConfig.exe' expect_client_reads "R:/"
    rm -f "$drive"
    expect_install_path 'R:\OpenOffice4\program'
}

# ---------------------------------------------------------------------------------------------
# Removal

# What an installation left, with a read-only file in the OpenOffice4 folder.
installed_state() {
    old_installation
    chmod a-w "$dir/OpenOffice4/program/old.dll"
    printf 'configured' >"$dir/OfficeRelayConverter.exe.config"
    mkdir -p "$profile"
    printf 'settings' >"$settings"
    WINEDEBUG=-all $wine reg add "$install_key" /ve /d 'C:\kept' /f >/dev/null 2>&1
}

# The removal with the given arguments, after an installation: it deletes the OpenOffice4
# folder and nothing else.
expect_removal() {
    fresh_install
    installed_state
    run_utility "$@"
    [ "$status" -eq 0 ] || fail "[$*]: exit code $status"
    [ -z "$events" ] || fail "[$*]: events $events"
    [ ! -e "$dir/OpenOffice4" ] || fail "[$*]: OpenOffice4 folder kept"
    [ -f "$dir/OfficeRelayConverter.exe.config" ] && [ -f "$settings" ] \
        && [ "$(reg_value "$install_key" "")" = 'C:\kept' ] \
        || fail "[$*]: removal touched more than the OpenOffice4 folder"
}

# The removal switches in their letter-case and embedding variants delete the OpenOffice4
# folder and nothing else; the word without slash or dash installs.
case_remove_switches() {
    for arguments in '/uninstall' '-uninstall' '/UNINSTALL' '-UnInstall' '/uninstall /quiet' \
                     '/log x.txt -uninstall' 'x/uninstallx' '--uninstall'; do
        # shellcheck disable=SC2086
        expect_removal $arguments
    done
    fresh_install
    run_utility uninstall
    expect_status 0
    expect_present "$dir/OpenOffice4/program/soffice.exe" "$dir/OpenOffice4/program/soffice.exe.config"
}

# The plain removal alone: the one the emulated x86 build runs, where every start is costly.
case_remove_installed() { expect_removal /uninstall; }

case_remove_without_folder() {
    fresh_install
    run_utility /uninstall
    expect_status 0
    expect_no_events
    expect_missing "$dir/OpenOffice4"
}

# A file of the folder is held open: the removal ends quietly with 0 and leaves what it could
# not delete.
case_remove_locked_folder() {
    fresh_install
    old_installation
    lock_file "$dir/OpenOffice4/program/old.dll"
    run_utility -uninstall
    release_locks
    expect_status 0
    expect_no_events
    expect_present "$dir/OpenOffice4/program/old.dll"
}

# ---------------------------------------------------------------------------------------------
# Security: libraries planted beside the utility or in the current folder

# Every library an installation and a removal load or look for (Wine's loader trace of both
# runs, the archive's included), and the ones Windows looks for beside a program that imports
# them: each a copy of PlantedLibrary.dll, which leaves "<its path>.loaded" when loaded. Also the
# cryptographic provider and what it needs (rsaenh, bcrypt, crypt32 under Wine, cryptsp and
# cryptbase behind advapi32 on Windows), which a stack guard seeded by CryptAcquireContextA, as
# GCC's libssp seeds it, would load before wWinMain.
planted_names="advapi32 bcrypt combase crypt32 cryptbase cryptsp dbghelp gdi32 imm32 kernel32
    kernelbase msvcrt ntdll ole32 oleaut32 rpcrt4 rsaenh sechost shcore shell32 shlwapi tzres
    ucrtbase user32 userenv version win32u zlib1"

case_security_planted_libraries() {
    fresh_install
    run_folder="$prefix/drive_c/VmAooTest/$case_name.current"
    rm -rf "$run_folder"
    mkdir -p "$run_folder"
    for name in $planted_names; do
        cp "$helpers/PlantedLibrary.dll" "$dir/$name.dll"
        cp "$helpers/PlantedLibrary.dll" "$run_folder/$name.dll"
    done
    run_utility
    expect_status 0
    expect_no_events
    expect_file "$settings" "$stub"
    expect_install_path "$win_dir\\OpenOffice4\\program"
    expected_config "$(dir_text)" >"$work/config"
    expect_file "$dir/OfficeRelayConverter.exe.config" "$work/config"
    run_utility /uninstall
    expect_status 0
    expect_no_events
    expect_missing "$dir/OpenOffice4"
    loaded=$(cd "$prefix/drive_c/VmAooTest" && ls "$case_name"/*.loaded "$case_name.current"/*.loaded 2>/dev/null)
    [ -z "$loaded" ] || fail "planted libraries were loaded:
$loaded"
}

# The library search is restricted before anything else. Under Wine nothing the utility sets off
# later looks a library up by name, so the planted libraries above would not show a missing
# restriction; Wine's relay trace shows it. In the utility's main thread (the one that loads the
# executable): SetDllDirectoryW("") and SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
# succeed before the framework's first registry read and before the first library the utility
# loads at run time.
case_security_library_search_restricted() {
    fresh_install
    trace_channels=+relay,+loaddll
    run_utility
    trace_channels=""
    expect_status 0
    expect_no_events
    expect_install_path "$win_dir\\OpenOffice4\\program"
    main=$(grep -m 1 -F 'VmAooConfig.exe" at' "$work/stderr" | sed -n 's/^\([0-9a-f]*\):trace:loaddll:.*/\1/p')
    [ -n "$main" ] || { fail "no loader trace of the utility's executable"; return; }
    order=$(grep "^$main:" "$work/stderr" | sed "s/^$main://" | awk '
        /^Call KERNEL32\.SetDllDirectoryW\([0-9a-f]+ L""\)/ && !folder { folder = NR }
        /^Call KERNEL32\.SetDefaultDllDirectories\(00000800\)/ && !search { search = NR }
        /^Ret  KERNEL32\.SetDefaultDllDirectories\(\) retval=00000001/ && !done { done = NR }
        /^Call advapi32\.Reg/ && !registry { registry = NR }
        /^Call KERNEL32\.LoadLibrary/ && !library { library = NR }
        END {
            if (!folder) print "SetDllDirectoryW(\"\") was not called"
            if (!search) print "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) was not called"
            else if (!done) print "SetDefaultDllDirectories did not succeed"
            if (!registry || !library) print "no registry read or no library load in the trace"
            else if (folder > registry || search > registry) print "restricted only after the first registry read"
            else if (folder > library || search > library) print "restricted only after the first library load"
        }')
    [ -z "$order" ] || fail "in the utility's main thread (Wine thread $main): $order"
    # A failure shows the calls that matter, not the whole relay trace.
    grep -E 'loaddll|SetDllDirectory|SetDefaultDllDirectories|Call advapi32\.Reg|Call KERNEL32\.LoadLibrary' \
        "$work/stderr" | head -n 60 >"$work/calls"
    mv "$work/calls" "$work/stderr"
}

# ---------------------------------------------------------------------------------------------

function_name="case_$(echo "$case_name" | tr '.' '_')"
if ! command -v "$function_name" >/dev/null 2>&1; then
    echo "no case $case_name"; exit 2
fi
"$function_name"
if [ $failures -ne 0 ]; then
    echo "--- $case_name: $failures check(s) failed; Wine's trace of the last run:"
    cat "$work/stderr" 2>/dev/null
    exit 1
fi
echo "$case_name: all checks passed; events of the last run:"
cat "$work/strings" 2>/dev/null || true
