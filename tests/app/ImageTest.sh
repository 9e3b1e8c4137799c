#!/bin/sh
# ImageTest.sh <objdump> <nm> <VmAooConfig.exe> <KstEventSrc.dll>
#
# What the shipped files carry, read from their PE headers, their code and the debug files the
# build keeps beside them (<file>.debug):
# - the utility imports only libraries that every Windows from 7 on serves from its system folder
#   whatever the search order (the KnownDLLs common to all of them), so that no library planted
#   beside it is loaded before its first line runs;
# - the message file imports nothing;
# - both are relocatable (dynamic base) and NX-compatible, on x64 take high-entropy addresses
#   and on x86 declare that they register no structured exception handler (NO_SEH); on x86 no
#   instruction of theirs reads or writes the thread's handler list at fs:0, which is what
#   registering one takes;
# - no section is both writable and executable;
# - the utility is compiled with stack protection (its functions call the stack check, whose
#   guard is seeded from the system's random generator) and with the C library's checked copy
#   functions (_FORTIFY_SOURCE);
# - neither file carries debug data (debug sections, a COFF symbol table, a debug directory);
#   their debug files hold it, for the same section layout.
set -u
objdump=$1; nm=$2; utility=$3; messages=$4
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

x86=0
"$objdump" -f "$utility" | grep -q 'pei-i386' && x86=1

# DllCharacteristics: 0x20 high-entropy addresses, 0x40 dynamic base, 0x100 NX compatible,
# 0x400 no structured exception handler.
check_flags() {
    flags=$("$objdump" -p "$1" | sed -n 's/^DllCharacteristics[[:space:]]*//p')
    [ -n "$flags" ] || { fail "no DllCharacteristics in $1"; return; }
    required=$((0x40 | 0x100))
    "$objdump" -f "$1" | grep -q 'pei-x86-64' && required=$((required | 0x20))
    [ $x86 -eq 0 ] || required=$((required | 0x400))
    [ $((0x$flags & required)) -eq $required ] \
        || fail "$1 carries DllCharacteristics 0x$flags, needs at least $(printf '0x%x' $required)"
}

# Little-endian numbers of the file: u16 <file> <offset>, u32 <file> <offset>.
u16() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }

# The section table, read from the headers themselves: a section marked both
# IMAGE_SCN_MEM_WRITE (0x80000000) and IMAGE_SCN_MEM_EXECUTE (0x20000000) fails.
check_sections() {
    header=$(u32 "$1" 60)
    count=$(u16 "$1" $((header + 6)))
    table=$((header + 24 + $(u16 "$1" $((header + 20)))))
    [ "${count:-0}" -gt 0 ] || { fail "no section table read from $1"; return; }
    i=0
    while [ $i -lt "$count" ]; do
        entry=$((table + 40 * i))
        characteristics=$(u32 "$1" $((entry + 36)))
        if [ $((characteristics & 0xA0000000)) -eq $((0xA0000000)) ]; then
            name=$(dd if="$1" bs=1 skip=$entry count=8 2>/dev/null | tr -d '\000')
            fail "$1: section $name is writable and executable ($(printf '0x%08x' "$characteristics"))"
        fi
        i=$((i + 1))
    done
    # No COFF symbols (NumberOfSymbols; the table's string part may stay for section names
    # longer than eight characters, such as the x86 image's .eh_frame).
    [ "$(u32 "$1" $((header + 16)))" = 0 ] || fail "$1 carries COFF symbols"
}

check_debug_data() {
    debug_sections=$("$objdump" -h "$1" | awk '/^ *[0-9]+ / { name = $2; next }
        /DEBUGGING/ || name ~ /^\.debug/ { print name; name = "" }' | tr '\n' ' ')
    [ -z "$debug_sections" ] || fail "$1 carries debug sections: $debug_sections"
    "$objdump" -p "$1" | grep -q '^Entry 6 0*[[:space:]]\+0\+[[:space:]]\+Debug Directory' \
        || fail "$1 carries a debug directory: $("$objdump" -p "$1" | grep 'Debug Directory')"
    [ -f "$1.debug" ] || { fail "no debug file $1.debug"; return; }
    layout() { "$objdump" -h "$1" | awk '/^ *[0-9]+ / && $2 !~ /^\.(debug|gnu_debuglink)/ { print $2, $3, $4 }'; }
    [ "$(layout "$1")" = "$(layout "$1.debug")" ] \
        || fail "$1.debug describes other sections than $1"
}

# x86: registering a structured exception handler means linking a record into the list that
# fs:0 heads; no instruction of the image may address it.
check_no_handler_list() {
    [ $x86 -eq 1 ] || return 0
    uses=$("$objdump" -d "$1" | grep -E '%fs:0x0([^0-9a-fx]|$)' | head -5)
    [ -z "$uses" ] || fail "$1 addresses the exception handler list at fs:0:
$uses"
}

for image in "$utility" "$messages"; do
    check_flags "$image"
    check_sections "$image"
    check_debug_data "$image"
    check_no_handler_list "$image"
done

# Stack protection: the check function is linked and the utility's code calls it; its guard is
# the framework's, seeded without loading a library (no cryptographic function is imported, as
# libssp's own seeding would import CryptGenRandom and load the provider by name).
symbols=$("$nm" "$utility.debug" 2>/dev/null)
check_address=$(printf '%s\n' "$symbols" | awk '$3 ~ /^_?__stack_chk_fail$/ { print $1 }')
check_calls=0
if [ -z "$check_address" ]; then
    fail "$utility is not compiled with stack protection: no __stack_chk_fail in $utility.debug"
else
    check_calls=$("$objdump" -d "$utility" | grep -c "call .*0x0*$(echo "$check_address" | sed 's/^0*//')\$")
    [ "$check_calls" -gt 0 ] || fail "no function of $utility calls the stack check"
fi
printf '%s\n' "$symbols" | grep -q ' _\{0,1\}__stack_chk_guard$' \
    || fail "$utility.debug names no __stack_chk_guard"
crypto_imports=$("$objdump" -p "$utility" | awk '$NF ~ /^Crypt/ { print $NF }' | tr '\n' ' ')
[ -z "$crypto_imports" ] \
    || fail "$utility imports cryptographic functions (libssp's guard seeding?): $crypto_imports"

# Every compile unit of the framework and the utility, from the debug file: its compiler options
# (DW_AT_producer) name -fstack-protector-strong, not undone by a later -fno-stack-protector
# (which only the guard's own source, kestrel/Src/StackGuard.cpp, must have), and with _FORTIFY_SOURCE the C library's copy
# functions are inline wrappers that check the size of the target (mingw-w64's string.h), so
# they appear there as inlined functions. Printed: "<source> <protected 0|1> <fortified 0|1>".
units=$("$objdump" --dwarf=info "$utility.debug" | awk '
    function flush() { if (ours) print unit, protected, fortified }
    /\(DW_TAG_compile_unit\)/ { flush(); unit = ""; ours = 0; protected = 0; fortified = 0
                                 top = 1; next }
    /^ *<[0-9]+><[0-9a-f]+>:/ { top = 0; name = ""; next }
    top && /DW_AT_producer/ { protected = ($0 ~ / -fstack-protector-strong/) &&
                                          ($0 !~ / -fstack-protector-strong.* -fno-stack-protector/) }
    top && /DW_AT_name/ { unit = $NF; ours = (unit ~ /^(kestrel|app)\//) }
    !top && /DW_AT_name/ { name = $NF }
    /DW_AT_inline/ && name ~ /^(memcpy|memmove|memset|strcpy|strcat|strncpy|strncat)$/ {
        fortified = 1 }
    END { flush() }')
[ -n "$units" ] || fail "no compile unit of the framework or the utility in $utility.debug"
guard_source=kestrel/Src/StackGuard.cpp
unprotected=$(printf '%s\n' "$units" | awk -v guard="$guard_source" '$2 == 0 && $1 != guard { print $1 }' | tr '\n' ' ')
[ -z "$unprotected" ] || fail "compiled without -fstack-protector-strong: $unprotected"
printf '%s\n' "$units" | awk -v guard="$guard_source" '$1 == guard && $2 == 0 { found = 1 } END { exit !found }' \
    || fail "$guard_source, which seeds the guard, is not in $utility or is compiled with stack protection"
fortified=$(printf '%s\n' "$units" | awk '$3 == 1' | wc -l)
[ "$fortified" -gt 0 ] \
    || fail "$utility is not compiled with _FORTIFY_SOURCE: no checked copy function inlined"

[ $failures -eq 0 ] || exit 1
echo "imports: $(echo $utility_imports); image flags present; no writable code; no debug data;" \
    "$(printf '%s\n' "$units" | wc -l) compile units protected, the stack check called from" \
    "$check_calls places; checked copies inlined in $fortified compile units"
