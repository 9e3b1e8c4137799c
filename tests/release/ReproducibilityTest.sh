#!/bin/sh
# ReproducibilityTest.sh <source folder> <work folder>
#
# Two clean clones of the source's committed state (HEAD), in folders of different names and
# lengths, each build VmAooConfig.exe and KstEventSrc.dll with the x86 and the x64 preset,
# compiling everything themselves (no ccache); the two builds of each file must be byte for byte
# the same. The second clone builds as if on 1 January 2000: SOURCE_DATE_EPOCH, which the compiler
# takes for __DATE__ and __TIME__, is set for it only. A time stamp, a date or a source path that
# reaches a program makes the builds differ.
# Uncommitted changes are not part of the clones: commit before relying on this test.
set -u
source=$1; work=$2

# Each build compiles every source itself: no compiler cache may hand it another build's objects.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER CCACHE_PREFIX
export CCACHE_DISABLE=1

rm -rf "$work"
mkdir -p "$work"
first=$work/a
second=$work/second-clone-in-a-longer-folder
for clone in "$first" "$second"; do
    git clone --quiet "$source" "$clone" || { echo "could not clone $source"; exit 1; }
done

unset SOURCE_DATE_EPOCH
for preset in x86 x64; do
    for clone in "$first" "$second"; do
        (cd "$clone" && { [ "$clone" = "$first" ] || export SOURCE_DATE_EPOCH=946684800; } &&
            cmake --preset "$preset" >/dev/null &&
            cmake --build --preset "$preset" --target VmAooConfig KstEventSrc >"$clone.$preset.log" 2>&1) ||
            { echo "the $preset build in $clone failed:"; cat "$clone.$preset.log"; exit 1; }
    done
done

failures=0
for preset in x86 x64; do
    for file in VmAooConfig.exe KstEventSrc.dll; do
        if cmp -s "$first/build/$preset/app/$file" "$second/build/$preset/app/$file"; then
            echo "identical: $preset $file ($(wc -c <"$first/build/$preset/app/$file") bytes)"
        else
            echo "FAILED: $preset $file differs in $(cmp -l "$first/build/$preset/app/$file" \
                "$second/build/$preset/app/$file" 2>/dev/null | wc -l) bytes; the first:"
            cmp -l "$first/build/$preset/app/$file" "$second/build/$preset/app/$file" | head -5
            failures=$((failures + 1))
        fi
    done
done
[ $failures -eq 0 ] && rm -rf "$work"
[ $failures -eq 0 ]
