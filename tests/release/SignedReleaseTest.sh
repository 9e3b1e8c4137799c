#!/bin/sh
# SignedReleaseTest.sh <source folder> <work folder> <version>
#
# tools/release as a release engineer runs it, with a throwaway self-signed code-signing
# certificate made here with openssl (never a real one), into <work folder>:
#
#   signed       the x86 release (the shipped one) and the x64 release (the one Wine can run)
#                are signed: osslsigncode verify accepts VmAooConfig.exe, KstEventSrc.dll and
#                VmAooProduct.msi against the certificate; SHA256SUMS lists all five files and
#                matches them; the package carries exactly the signed utility and message file;
#                folder name and package ProductVersion are the project's version; neither
#                program carries debug sections, and their debug files with the debug data lie
#                in <release folder>-debug beside the release; the password
#                appears neither in the script's output nor on osslsigncode's command line
#   refused      a wrong password, or a time-stamp server that does not answer, fails the
#                release and leaves no release folder behind
#   unsigned     without a certificate the script says the release is unsigned, and it is
#
# The signed releases stay in <work folder>/signed/ (VmAooConfig-<version> and
# VmAooConfig-<version>-x64): the tests release.signed.e2e and release.signed.msi.* run the x64
# one end to end and install it with msiexec.
set -u
source=$1; work=$2; version=$3

failures=0
fail() { printf "FAILED: %s\n" "$*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/key" "$work/bin"
chmod 700 "$work/key"
unset KST_SIGN_PFX KST_SIGN_PASSWORD KST_SIGN_TIMESTAMP_URL

# The certificate: RSA 2048, valid two days, for code signing only, in a PFX with a password
# made for this run.
password="kst-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
key=$work/key
printf '%s' "$password" >"$key/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$key/key.pem" -out "$key/cert.pem" -days 2 \
    -subj "/CN=Kestrel release test/O=Orvan" \
    -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
    >/dev/null 2>&1 || { echo "openssl could not make the certificate"; exit 1; }
openssl pkcs12 -export -inkey "$key/key.pem" -in "$key/cert.pem" -out "$key/sign.pfx" \
    -passout "file:$key/password" || { echo "openssl could not make the PFX"; exit 1; }

# osslsigncode as tools/release finds it on PATH, recording every command line it is given.
cat >"$work/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/osslsigncode-commands"
exec /usr/bin/osslsigncode "\$@"
EOF
chmod +x "$work/bin/osslsigncode"

# release <preset> <folder> [VAR=value...]: runs tools/release with the given environment;
# sets $status, the output is in <folder>.log.
release() {
    preset=$1; folder=$2; shift 2
    env PATH="$work/bin:$PATH" "$@" "$source/tools/release" "$preset" "$folder" >"$folder.log" 2>&1
    status=$?
}

verifies() {  # verifies <file>: osslsigncode accepts the signature against the test certificate
    /usr/bin/osslsigncode verify -CAfile "$key/cert.pem" -in "$1" >"$work/verify.log" 2>&1
}

check_sums() {  # check_sums <release folder>
    listed=$(awk '{ print $2 }' "$1/SHA256SUMS" | sort | tr '\n' ' ')
    [ "$listed" = "KstEventSrc.dll VmAooConfig.exe VmAooConverter.exe.config VmAooModules.ini VmAooProduct.msi " ] ||
        fail "SHA256SUMS of $1 lists: $listed"
    (cd "$1" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files of $1"
}

# ---------------------------------------------------------------------------------------------
# Signed releases of both presets

for preset in x86 x64; do
    release "$preset" "$work/signed" KST_SIGN_PFX="$key/sign.pfx" KST_SIGN_PASSWORD="$password"
    name=VmAooConfig-$version
    [ "$preset" = x86 ] || name=$name-x64
    folder=$work/signed/$name
    [ $status -eq 0 ] || { fail "signed $preset release exited with $status: $(cat "$work/signed.log")"; continue; }
    [ -d "$folder" ] || { fail "no release folder $folder"; continue; }
    for file in VmAooConfig.exe KstEventSrc.dll VmAooProduct.msi; do
        verifies "$folder/$file" || fail "$preset $file: signature not accepted: $(cat "$work/verify.log")"
    done
    check_sums "$folder"
    # The programs ship without debug data, which lies beside the release folder (the message
    # file has no code: its debug file holds only its symbols).
    objdump=x86_64-w64-mingw32-objdump
    [ "$preset" = x64 ] || objdump=i686-w64-mingw32-objdump
    for file in VmAooConfig.exe KstEventSrc.dll; do
        sections=$("$objdump" -h "$folder/$file" | grep -c 'DEBUGGING\| \.debug')
        [ "$sections" -eq 0 ] || fail "$preset $file carries $sections debug sections"
        [ -s "$folder-debug/$file.debug" ] || fail "$preset release: no $folder-debug/$file.debug"
    done
    "$objdump" -h "$folder-debug/VmAooConfig.exe.debug" 2>/dev/null | grep -q ' \.debug_info ' ||
        fail "$preset release: no debug data in $folder-debug/VmAooConfig.exe.debug"
    # The package was built around the signed files.
    rm -rf "$work/extracted"
    mkdir -p "$work/extracted"
    msiextract -C "$work/extracted" "$folder/VmAooProduct.msi" >/dev/null
    for file in VmAooConfig.exe KstEventSrc.dll; do
        packaged=$(find "$work/extracted" -name "$file")
        cmp -s "$packaged" "$folder/$file" || fail "$preset package holds another $file than the release"
    done
    product_version=$(msiinfo export "$folder/VmAooProduct.msi" Property | tr -d '\r' |
        awk '$1 == "ProductVersion" { print $2 }')
    [ "$product_version" = "$version" ] || fail "$preset package ProductVersion $product_version"
    grep -q -- "$password" "$work/signed.log" && fail "$preset release printed the password"
    grep -q 'UNSIGNED' "$work/signed.log" && fail "$preset signed release calls itself unsigned"
    ls -A "$work/signed" | grep -q '^\.' && fail "a partial release was left in $work/signed"
done
[ -f "$work/osslsigncode-commands" ] || fail "osslsigncode was never run"
grep -q -- "$password" "$work/osslsigncode-commands" && fail "the password was on osslsigncode's command line"

# ---------------------------------------------------------------------------------------------
# Signing that cannot complete: the release fails and leaves nothing behind

refused() {  # refused <label> <VAR=value...>
    label=$1; shift
    release x64 "$work/refused" KST_SIGN_PFX="$key/sign.pfx" "$@"
    [ $status -ne 0 ] || fail "$label: the release succeeded"
    [ -z "$(ls -A "$work/refused" 2>/dev/null)" ] || fail "$label: a failed release left $(ls -A "$work/refused")"
    rm -rf "$work/refused"
}
refused "wrong password" KST_SIGN_PASSWORD="not-$password"
# Nothing listens on the discard port: the time stamp cannot be had.
refused "time-stamp server not answering" KST_SIGN_PASSWORD="$password" \
    KST_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/

# ---------------------------------------------------------------------------------------------
# No certificate: an unsigned release that says so

release x64 "$work/unsigned"
folder=$work/unsigned/VmAooConfig-$version-x64
[ $status -eq 0 ] || fail "unsigned release exited with $status: $(cat "$work/unsigned.log")"
grep -q 'The release is UNSIGNED' "$work/unsigned.log" || fail "the unsigned release did not say so"
verifies "$folder/VmAooConfig.exe" && fail "the unsigned release's utility carries a signature"
check_sums "$folder"

if [ $failures -ne 0 ]; then
    echo "--- $failures check(s) failed"
    exit 1
fi
echo "passed: signed x86 and x64 releases, refused signing, unsigned release"
