#!/usr/bin/env bash
# Signs a built quillet-updater.exe in place with scripts/sign_exe and a throwaway
# code-signing certificate made here: from a certificate and key, from a
# password-protected .pfx, and with an RFC 3161 time stamp from a throwaway time-stamping
# service on 127.0.0.1 (openssl ts behind a few lines of Python). Each signature is
# checked with osslsigncode against that certificate as the only trusted CA, and not
# against another one. The program is left signed, for the end-to-end runs that follow.
# Also checks that a program with symbols is refused, since stripping after signing
# would break the signature.
# Arguments: the .exe (Release, stripped).
set -euo pipefail
exe=$1
source=$(cd "$(dirname "$0")/../.." && pwd)

# shellcheck source=tests/e2e/e2e_support.sh
source "$source/tests/e2e/e2e_support.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-authenticode.XXXXXX")
authority_pid=""
finish() {
  [[ -z "$authority_pid" ]] || kill "$authority_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap finish EXIT
certificate() {
  local name=$1
  (umask 077 && openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/O=Throwaway Maker/CN=$name" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/$name.key" -out "$work/$name.pem" 2> /dev/null)
}
certificate maker
certificate stranger

# The time-stamping service: answers each query posted to it with openssl ts.
(umask 077 && openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/O=Throwaway Maker/CN=time stamps" \
  -addext "extendedKeyUsage=critical,timeStamping" -keyout "$work/tsa.key" -out "$work/tsa.pem" 2> /dev/null)
echo 01 > "$work/tsa.serial"
cat > "$work/tsa.cnf" <<CONF
[ tsa ]
default_tsa = service
[ service ]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256
ess_cert_id_alg = sha256
CONF
python3 - "$work/tsa.cnf" > "$work/tsa.port" <<'PYTHON' &
import http.server, subprocess, sys
class Reply(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile",
                                "/dev/stdin", "-out", "/dev/stdout"],
                               input=query, capture_output=True, check=True).stdout
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Reply)
print(server.server_port, flush=True)
server.serve_forever()
PYTHON
authority_pid=$!
for _ in $(seq 100); do [[ -s "$work/tsa.port" ]] && break; sleep 0.1; done
[[ -s "$work/tsa.port" ]] || { echo "FAILED: the time-stamping service did not start" >&2; exit 1; }
timestamp="http://127.0.0.1:$(cat "$work/tsa.port")"
(umask 077 && printf 'a throwaway password\n' > "$work/password")
openssl pkcs12 -export -inkey "$work/maker.key" -in "$work/maker.pem" \
  -passout "file:$work/password" -out "$work/maker.pfx"

verifies_with() {
  osslsigncode verify -CAfile "$work/$1.pem" -TSA-CAfile "$work/tsa.pem" -in "$exe" > "$work/verify.txt" 2>&1
}
signatures() { osslsigncode verify -CAfile "$work/maker.pem" -in "$exe" 2>&1 | grep -c '^Signature Index' || true; }

for way in "--cert $work/maker.pem --key $work/maker.key" \
    "--pfx $work/maker.pfx --password-file $work/password" \
    "--cert $work/maker.pem --key $work/maker.key --timestamp $timestamp"; do
  # shellcheck disable=SC2086  # the way's words are options and plain paths
  bash "$source/scripts/sign_exe" "$exe" $way > /dev/null || { fail "sign_exe $way failed"; continue; }
  verifies_with maker || fail "signed with $way, osslsigncode does not accept it: $(cat "$work/verify.txt")"
  grep -q 'Message digest algorithm *: SHA256' "$work/verify.txt" || fail "signed with $way, not with SHA-256"
  verifies_with stranger && fail "signed with $way, it is accepted with another certificate as CA"
  [[ $(signatures) -eq 1 ]] || fail "signed with $way, it carries $(signatures) signatures, not one"
  if [[ $way == *--timestamp* ]]; then
    verifies_with maker
    grep -q 'Timestamp Server Signature verification: ok' "$work/verify.txt" ||
      fail "signed with $way, the time stamp is missing or wrong: $(cat "$work/verify.txt")"
  fi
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
