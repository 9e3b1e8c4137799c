#!/bin/sh
# ImageTest.sh <objdump> <VmAooConfig.exe> <KstEventSrc.dll>
#
# What the shipped files carry, read from their PE headers:
# - the utility imports only libraries that every Windows from 7 on serves from its system folder
#   whatever the search order (the KnownDLLs common to all of them), so that no library planted
#   beside it is loaded before its first line runs;
# - the message file imports nothing;
# - both are relocatable (dynamic base) and NX-compatible, and on x64 take high-entropy
#   addresses.
set -u
objdump=$1; utility=$2; messages=$3
failures=0
fail() { printf "FAILED: %s\n" "$*"; failures=$((failures + 1)); }

known="advapi32.dll clbcatq.dll comdlg32.dll difxapi.dll gdi32.dll imagehlp.dll imm32.dll
    kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll
    rpcrt4.dll sechost.dll setupapi.dll shell32.dll shlwapi.dll user32.dll wldap32.dll
    ws2_32.dll"

imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'; }

utility_imports=$(imports "$utility")
[ -n "$utility_imports" ] || fail "no import table read from $utility"
for library in $utility_imports; do
    case " $(echo $known) " in
        *" $library "*) ;;
        *) fail "$utility imports $library, which Windows may look for beside it" ;;
    esac
done

message_imports=$(imports "$messages")
[ -z "$message_imports" ] || fail "$messages imports $message_imports"

# DllCharacteristics: 0x20 high-entropy addresses, 0x40 dynamic base, 0x100 NX compatible.
check_flags() {
    flags=$("$objdump" -p "$1" | sed -n 's/^DllCharacteristics[[:space:]]*//p')
    [ -n "$flags" ] || { fail "no DllCharacteristics in $1"; return; }
    required=$((0x40 | 0x100))
    "$objdump" -f "$1" | grep -q 'pei-x86-64' && required=$((required | 0x20))
    [ $((0x$flags & required)) -eq $required ] \
        || fail "$1 carries DllCharacteristics 0x$flags, needs at least $(printf '0x%x' $required)"
}
check_flags "$utility"
check_flags "$messages"

[ $failures -eq 0 ] || exit 1
echo "imports: $(echo $utility_imports); image flags present"
