#!/usr/bin/env bash
# Makes the signing fixtures: a test CA, publishers, signed, unsigned and
# tampered copies of a small program and of a small package, and the
# certificate files the launcher compares signers with. See readme.txt.
#   make_fixtures.sh OUT_DIR TINY_EXE PACKAGE_SOURCE_DIR
set -euo pipefail
out=$1
exe=$2
src=$3
work="$out/.work"
rm -rf "$out"
mkdir -p "$work"

ext="$work/ext.cnf"
cat >"$ext" <<'EOF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[selfsigned]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
[req]
distinguished_name = dn
[dn]
EOF

key() { openssl genrsa -out "$out/$1.key" 2048 2>/dev/null; }
# issue NAME CN SERIAL [CA]: a certificate for NAME's key, issued by CA (default ca).
issue() {
    local name=$1 cn=$2 serial=$3 ca=${4:-ca}
    openssl req -new -key "$out/$name.key" -subj "/O=Tv Test/CN=$cn" -config "$ext" -out "$work/$name.csr"
    openssl x509 -req -in "$work/$name.csr" -CA "$out/$ca.crt" -CAkey "$out/$ca.key" -set_serial "$serial" \
        -days 3650 -sha256 -extfile "$ext" -extensions signer -out "$out/$name.crt" 2>/dev/null
    cat "$out/$name.crt" "$out/$ca.crt" >"$work/$name.chain"
}
# root NAME CN: a self-signed CA.
root() {
    key "$1"
    openssl req -new -x509 -key "$out/$1.key" -subj "/O=Tv Test/CN=$2" -days 3650 -sha256 \
        -config "$ext" -extensions ca -set_serial 1 -out "$out/$1.crt"
}

root ca "Tv Test Root CA"
root rogueca "Tv Untrusted Root CA"
key pubA; issue pubA "Tv Publisher A" 4097
key pubB; issue pubB "Tv Publisher B" 4098
# Same issuer and serial number as publisher A, another key and subject.
key twinA; issue twinA "Tv Publisher A Twin" 4097
# Issued by a CA that no test trusts.
key untrusted; issue untrusted "Tv Untrusted Publisher" 4099 rogueca
key self
openssl req -new -x509 -key "$out/self.key" -subj "/O=Tv Test/CN=Tv Self-Signed Publisher" -days 3650 \
    -sha256 -config "$ext" -extensions selfsigned -set_serial 77 -out "$out/self.crt"
# Valid from 2001 to 2002 only.
key expired
openssl req -new -key "$out/expired.key" -subj "/O=Tv Test/CN=Tv Expired Publisher" -config "$ext" \
    -out "$work/expired.csr"
mkdir -p "$work/ca"
: >"$work/ca/index.txt"
echo 2001 >"$work/ca/serial"
cat >"$work/ca.cnf" <<EOF
[ca]
default_ca = test
[test]
database = $work/ca/index.txt
serial = $work/ca/serial
new_certs_dir = $work/ca
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
organizationName = optional
commonName = supplied
EOF
openssl ca -batch -config "$work/ca.cnf" -cert "$out/ca.crt" -keyfile "$out/ca.key" -notext \
    -startdate 20010101000000Z -enddate 20020101000000Z -extfile "$ext" -extensions signer \
    -in "$work/expired.csr" -out "$out/expired.crt" 2>/dev/null
cat "$out/expired.crt" "$out/ca.crt" >"$work/expired.chain"
# An empty CRL of the test CA: a certificate file that holds a CRL element.
openssl ca -batch -config "$work/ca.cnf" -cert "$out/ca.crt" -keyfile "$out/ca.key" -gencrl -crldays 3650 \
    -out "$work/ca.crl" 2>/dev/null
openssl crl -in "$work/ca.crl" -outform DER -out "$work/ca.crl.der"
cp "$out/self.crt" "$work/self.chain"

# serialize ELEMENT DER OUT: one serialized store element.
serialize() {
    python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
der = open(sys.argv[2], 'rb').read()
open(sys.argv[3], 'wb').write(struct.pack('<III', int(sys.argv[1], 0), 1, len(der)) + der)
EOF
}

# DER (.cer) and serialized certificate store element (.ser): a DWORD 0x20
# (the certificate element), a DWORD 1 (X.509 ASN encoding), a DWORD length,
# then the DER bytes.
for n in ca rogueca pubA pubB twinA untrusted self expired; do
    openssl x509 -in "$out/$n.crt" -outform DER -out "$out/$n.cer"
    serialize 0x20 "$out/$n.cer" "$out/$n.ser"
done
# The CRL element (0x21) in the same form.
serialize 0x21 "$work/ca.crl.der" "$out/ca-crl.ser"

# Changes the first occurrence of a marker text in place (same length), so
# the file keeps its format and only its signed content differs.
tamper() {
    python3 - "$1" "$2" <<'EOF'
import sys
path, marker = sys.argv[1], sys.argv[2].encode()
data = bytearray(open(path, 'rb').read())
at = data.find(marker)
if at < 0:
    sys.exit('marker not found in ' + path)
data[at + len(marker) - 1] ^= 1
open(path, 'wb').write(bytes(data))
EOF
}

# sign NAME IN OUT: the signature carries the signer's certificate and its CA's.
sign() {
    osslsigncode sign -certs "$work/$1.chain" -key "$out/$1.key" -h sha256 -in "$2" -out "$3" >/dev/null
}

cp "$exe" "$out/tiny.exe"
(cd "$src" && wixl -o "$out/tiny.msi" tiny.wxs)
for ext in exe msi; do
    for n in pubA pubB twinA untrusted self expired; do
        sign "$n" "$out/tiny.$ext" "$out/tiny-$n.$ext"
    done
    cp "$out/tiny-pubA.$ext" "$out/tiny-pubA-tampered.$ext"
done
tamper "$out/tiny-pubA-tampered.exe" "tv-signing-fixture-marker"
tamper "$out/tiny-pubA-tampered.msi" "Signing fixture"
# Both tampered copies must fail a real digest check.
for ext in exe msi; do
    if osslsigncode verify -CAfile "$out/ca.crt" -in "$out/tiny-pubA-tampered.$ext" >/dev/null 2>&1; then
        echo "make_fixtures: tiny-pubA-tampered.$ext still verifies" >&2
        exit 1
    fi
done
rm -rf "$work"
# Last: the build rule takes this file as the sign that everything is made.
cp "$src/readme.txt" "$out/readme.txt"
