#!/bin/sh
# FrameworkPackageTest.sh <source folder> <build folder> <work folder> <version> <wine prefix>
#                         <toolchain file>
#
# The framework as a user of the CMake package meets it: `cmake --install` of the build into a
# temporary prefix, then the example consumer (examples/IniReader) configured and built from a
# build folder of its own with find_package(Kestrel CONFIG REQUIRED) against that prefix only,
# and run under Wine:
#   - the prefix holds the headers under include/Kestrel, the static library, KestrelConfig.cmake,
#     KestrelConfigVersion.cmake with the project's version and the exported targets
#   - the consumer's build uses the installed headers, not the source tree
#   - IniReader.exe starts the framework, prints the sections and keys of an INI file (comments
#     dropped, names and values trimmed, sorted), stops it and exits with 0; a malformed INI
#     ends with 1 and the framework's report on standard error
#   - the kestrel folder copied alone into another project configures under add_subdirectory
set -u
source=$1; build=$2; work=$3; version=$4; prefix=$5; toolchain=$6

failures=0
fail() { printf "FAILED: %s\n" "$*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
installed=$work/prefix

cmake --install "$build" --prefix "$installed" >"$work/install.log" 2>&1 ||
    { echo "cmake --install failed:"; cat "$work/install.log"; exit 1; }
for file in include/Kestrel/Kestrel.h include/Kestrel/IniFile.h lib/libkestrel.a \
            lib/cmake/Kestrel/KestrelConfig.cmake lib/cmake/Kestrel/KestrelConfigVersion.cmake \
            lib/cmake/Kestrel/KestrelTargets.cmake; do
    [ -f "$installed/$file" ] || fail "not installed: $file"
done
grep -q "PACKAGE_VERSION \"$version\"" "$installed/lib/cmake/Kestrel/KestrelConfigVersion.cmake" ||
    fail "the package's version is not $version"

# configure <build folder> [extra arguments]: the consumer against the installed prefix only.
configure() {
    folder=$1; shift
    cmake -S "$source/examples/IniReader" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        --toolchain "$toolchain" -DCMAKE_PREFIX_PATH="$installed" "$@" \
        >"$folder.log" 2>&1
}

configure "$work/consumer" || { echo "configuring the consumer failed:"; cat "$work/consumer.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 ||
    { echo "building the consumer failed:"; cat "$work/build.log"; exit 1; }
grep -q "$source/kestrel" "$work/consumer/build.ninja" &&
    fail "the consumer's build refers to the source tree: $(grep -o "[^ ]*$source/kestrel[^ ]*" "$work/consumer/build.ninja" | head -3)"

# An INI as a user writes one: a comment, blanks around names and values, a key without value.
printf '; converters\r\n[Modules]\r\nOfficeRelayConverter.exe=\r\n  DocumentConverter.exe = fast \r\n[Paths]\r\nProgram=C:\\Program Files\\Orvan\r\n' \
    >"$work/sample.ini"
printf '[Modules]\nDocumentConverter.exe=fast\nOfficeRelayConverter.exe=\n[Paths]\nProgram=C:\\Program Files\\Orvan\n' \
    >"$work/expected"
sh "$source/tools/wine-run" "$prefix" "$work/consumer/IniReader.exe" "Z:$work/sample.ini" \
    >"$work/output" 2>"$work/stderr"
status=$?
tr -d '\r' <"$work/output" >"$work/printed"
[ $status -eq 0 ] || fail "IniReader exited with $status: $(cat "$work/stderr")"
cmp -s "$work/printed" "$work/expected" || fail "IniReader printed:
$(cat "$work/printed")
expected:
$(cat "$work/expected")"

printf '[Modules]\r\nnot a key line\r\n' >"$work/broken.ini"
WINEDEBUG=-all sh "$source/tools/wine-run" "$prefix" "$work/consumer/IniReader.exe" \
    "Z:$work/broken.ini" >"$work/output" 2>"$work/stderr"
status=$?
[ $status -eq 1 ] || fail "a malformed INI: exit code $status, expected 1"
grep -q 'ERR_BAD_INI_FILE' "$work/stderr" || fail "a malformed INI: no report on standard error: $(cat "$work/stderr")"

# The framework folder alone, copied into a project of another's and added there with
# add_subdirectory, configures: without the repository's top project it is version 0.0.0.
mkdir -p "$work/adopter"
cp -r "$source/kestrel" "$work/adopter/"
printf 'cmake_minimum_required(VERSION 3.21)\nproject(Adopter LANGUAGES CXX)\nadd_subdirectory(kestrel)\nadd_executable(adopter main.cpp)\ntarget_link_libraries(adopter PRIVATE Kestrel::kestrel)\n' \
    >"$work/adopter/CMakeLists.txt"
printf 'int main() { return 0; }\n' >"$work/adopter/main.cpp"
if cmake -S "$work/adopter" -B "$work/adopter-build" -G Ninja \
        --toolchain "$toolchain" >"$work/adopter.log" 2>&1; then
    grep -q 'PACKAGE_VERSION "0.0.0"' "$work/adopter-build/kestrel/KestrelConfigVersion.cmake" ||
        fail "the copied framework folder is not version 0.0.0"
else
    fail "the copied framework folder does not configure under add_subdirectory: $(cat "$work/adopter.log")"
fi

if [ $failures -ne 0 ]; then
    echo "--- $failures check(s) failed"
    exit 1
fi
rm -rf "$work"
echo "passed: installed package, consumer built against it and run under Wine"
