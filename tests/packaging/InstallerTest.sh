#!/bin/sh
# InstallerTest.sh <case> <wine prefix> <package> <stub>
#
# Installs and removes the example product installer with Wine's msiexec, the way a setup
# engineer tries a package: quietly, with a verbose log, then reads what the installation left
# behind. The package carries the stand-in archive of the utility's tests; a file
# StandInExtractor.txt placed in the product's folder before the installation makes it fail.
# The prefix is the package tests' own: every case starts by removing the product and whatever
# an earlier case left.
#
#   install    the product's files, the extracted folder, the profile's settings file (the
#              utility's embedded stub, byte for byte), the two install-path values and the
#              converters' .config files
#   rollback   an archive that exits with 255 fails the installation (msiexec's code is not 0),
#              Windows Installer removes the product's files again, and the utility's error
#              event is in the trace
#   remove     removal runs the utility's removal mode before the files go: no OpenOffice4
#              folder, no product files
set -u
case_name=$1; prefix=$2; package=$3; stub=$4

export WINEPREFIX="$prefix"
wine=/usr/lib/wine/wine64
product_code='{2B8E6F0C-54A1-4C8E-9D3A-7F1C0E5B9A21}'
# VMAOO_WOW64=1: the x86 package in a 64-bit prefix (tools/test-x86). Windows Installer puts a
# 32-bit package's files below Program Files (x86); the utility, a WOW64 process, writes the
# profile below SysWOW64 and the install path into the 32-bit registry view.
if [ "${VMAOO_WOW64:-0}" = 1 ]; then
    program_files='Program Files (x86)'; system_folder=syswow64; view='\Wow6432Node'
else
    program_files='Program Files'; system_folder=system32; view=''
fi
folder="$prefix/drive_c/$program_files/Orvan Vellum Converter"
win_folder="C:\\$program_files\\Orvan Vellum Converter"
settings="$prefix/drive_c/windows/$system_folder/config/systemprofile/AppData/Roaming/OpenOffice/4/user/registrymodifications.xcu"
install_key="HKLM\\SOFTWARE$view\\OpenOffice\\UNO\\InstallPath"
product_files="VmAooConfig.exe KstEventSrc.dll VmAooConverter.exe.config VmAooModules.ini OpenOffice4.exe"

work=$(mktemp -d)
trap 'rm -rf "$work"; sh "$(dirname "$0")/../../tools/wine-prefix" "$prefix" stop >/dev/null 2>&1' EXIT
failures=0
fail() { printf "FAILED: %s\n" "$*"; failures=$((failures + 1)); }

msiexec() {
    WINEDEBUG=-all,err+eventlog $wine msiexec "$@" 2>>"$work/trace"
}

# No product, no folder, no profile settings, no install path from an earlier case.
clean_machine() {
    msiexec /x "$product_code" /qn
    rm -rf "$folder" "$(dirname "$settings")"
    WINEDEBUG=-all $wine reg delete "HKLM\\SOFTWARE$view\\OpenOffice" /f >/dev/null 2>&1
    : >"$work/trace"
}

# The text of value $1 of the install-path key ("" for the key's default value).
install_value() {
    if [ -z "$1" ]; then set -- /ve; else set -- /v "$1"; fi
    WINEDEBUG=-all $wine reg query "$install_key" "$@" 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *[^ ].*REG_SZ *//p'
}

expect_product_files() {
    for file in $product_files; do
        [ -f "$folder/$file" ] || fail "$file was not installed"
    done
}

expect_config() {
    [ -f "$1.config" ] || { fail "no configuration file $1.config"; return; }
    grep -qF "C:/$program_files/Orvan Vellum Converter/OpenOffice4/program/soffice.exe" "$1.config" ||
        fail "$1.config does not name the installation folder"
}

case_install() {
    msiexec /i "$package" /qn /l*v "$work/install.log"
    status=$?
    [ $status -eq 0 ] || fail "msiexec /i exited with $status"
    expect_product_files
    [ -f "$folder/OpenOffice4/program/soffice.exe" ] || fail "the archive was not extracted"
    cmp -s "$stub" "$settings" || fail "the profile's settings file is not the embedded stub"
    program="$win_folder\\OpenOffice4\\program"
    [ "$(install_value '')" = "$program" ] || fail "default install path value: '$(install_value '')'"
    [ "$(install_value 'OpenOffice 4.1.11')" = "$program" ] ||
        fail "install path value OpenOffice 4.1.11: '$(install_value 'OpenOffice 4.1.11')'"
    expect_config "$folder/OfficeRelayConverter.exe"
    expect_config "$folder/DocumentConverter.exe"
    expect_config "$folder/OpenOffice4/program/soffice.exe"
    grep -q "ReportEventW" "$work/trace" && fail "an error event on success: $(cat "$work/trace")"
}

case_rollback() {
    mkdir -p "$folder"
    printf '255 0' >"$folder/StandInExtractor.txt"
    msiexec /i "$package" /qn /l*v "$work/install.log"
    status=$?
    [ $status -ne 0 ] || fail "msiexec /i succeeded although the archive failed"
    for file in $product_files; do
        [ -f "$folder/$file" ] && fail "$file is still there after the rollback"
    done
    # The message is undefined: its name and each of its three parameters after a blank.
    grep -q 'ReportEventW L"ERR_AOO_ZIP_FAILED ff  "' "$work/trace" ||
        fail "no error event for the failed archive: $(cat "$work/trace")"
    [ -f "$settings" ] && fail "the profile's settings were written after the failed extraction"
}

case_remove() {
    msiexec /i "$package" /qn || fail "msiexec /i exited with $?"
    [ -d "$folder/OpenOffice4" ] || fail "nothing extracted to remove"
    msiexec /x "$package" /qn /l*v "$work/remove.log"
    status=$?
    [ $status -eq 0 ] || fail "msiexec /x exited with $status"
    [ -d "$folder/OpenOffice4" ] && fail "the OpenOffice4 folder is still there"
    for file in $product_files; do
        [ -f "$folder/$file" ] && fail "$file is still there after the removal"
    done
    grep -q "ReportEventW" "$work/trace" && fail "an error event during removal: $(cat "$work/trace")"
}

sh "$(dirname "$0")/../../tools/wine-prefix" "$prefix" start
clean_machine
case "$case_name" in
    install) case_install ;;
    rollback) case_rollback ;;
    remove) case_remove ;;
    *) echo "unknown case $case_name"; exit 2 ;;
esac
clean_machine
[ $failures -eq 0 ] && echo "passed: $case_name"
[ $failures -eq 0 ]
