#!/usr/bin/env bash
# Signs a built quillet-updater.exe in place with scripts/sign_exe and a throwaway
# code-signing certificate made here, once from a certificate and key, once from a
# password-protected .pfx, and checks each signature with osslsigncode against that
# certificate as the only trusted CA, and not against another one. The program is left
# signed, for the end-to-end runs that follow. Also checks that a program with symbols is
# refused, since stripping after signing would break the signature.
# Arguments: the .exe (Release, stripped).
set -euo pipefail
exe=$1
source=$(cd "$(dirname "$0")/../.." && pwd)

# shellcheck source=tests/e2e/e2e_support.sh
source "$source/tests/e2e/e2e_support.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-authenticode.XXXXXX")
trap 'rm -rf "$work"' EXIT
certificate() {
  local name=$1
  (umask 077 && openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/O=Throwaway Maker/CN=$name" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/$name.key" -out "$work/$name.pem" 2> /dev/null)
}
certificate maker
certificate stranger
(umask 077 && printf 'a throwaway password\n' > "$work/password")
openssl pkcs12 -export -inkey "$work/maker.key" -in "$work/maker.pem" \
  -passout "file:$work/password" -out "$work/maker.pfx"

verifies_with() {
  osslsigncode verify -CAfile "$work/$1.pem" -in "$exe" > "$work/verify.txt" 2>&1
}
signatures() { osslsigncode verify -CAfile "$work/maker.pem" -in "$exe" 2>&1 | grep -c '^Signature Index' || true; }

for way in "--cert $work/maker.pem --key $work/maker.key" \
    "--pfx $work/maker.pfx --password-file $work/password"; do
  # shellcheck disable=SC2086  # the way's words are options and plain paths
  bash "$source/scripts/sign_exe" "$exe" $way > /dev/null || { fail "sign_exe $way failed"; continue; }
  verifies_with maker || fail "signed with $way, osslsigncode does not accept it: $(cat "$work/verify.txt")"
  grep -q 'Message digest algorithm *: SHA256' "$work/verify.txt" || fail "signed with $way, not with SHA-256"
  verifies_with stranger && fail "signed with $way, it is accepted with another certificate as CA"
  [[ $(signatures) -eq 1 ]] || fail "signed with $way, it carries $(signatures) signatures, not one"
done
[[ -x "$exe" ]] || fail "the signed program is no longer executable"

# A program with symbols: refused, and left as it was.
unstripped="$work/unstripped.exe"
x86_64-w64-mingw32-objcopy --add-symbol left_in=.text:0,global "$exe" "$unstripped" 2> /dev/null ||
  cp "$exe" "$unstripped"
if x86_64-w64-mingw32-nm "$unstripped" > /dev/null 2>&1; then
  before=$(cksum < "$unstripped")
  bash "$source/scripts/sign_exe" "$unstripped" --cert "$work/maker.pem" --key "$work/maker.key" \
    > /dev/null 2> "$work/refusal.txt" && fail "a program with symbols was signed"
  grep -qF "strip it first" "$work/refusal.txt" || fail "the refusal does not say why: $(cat "$work/refusal.txt")"
  [[ "$(cksum < "$unstripped")" == "$before" ]] || fail "the refused program was changed"
else
  fail "could not make a program with symbols for the refusal"
fi

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
