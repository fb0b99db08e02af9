#!/usr/bin/env bash
# Makes a throwaway certificate authority and certificates for loopback test servers, in the given folder:
#   ca.pem, ca.key             the test CA (trusted by test builds through KELVOR_TEST_CA_FILE)
#   server.pem, server.key     signed by the CA, for 127.0.0.1, ::1 and localhost
#   stranger.pem, stranger.key self-signed, for 127.0.0.1: a certificate no client should trust
# Elliptic-curve keys keep it fast. Usage: make-test-ca.sh FOLDER
set -euo pipefail
dir=${1:?usage: make-test-ca.sh FOLDER}
mkdir -p "$dir"
cd "$dir"
curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${curve[@]}" -keyout ca.key -out ca.pem -days 3 -subj "/CN=Kelvor test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req "${curve[@]}" -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost" "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3 \
  -extfile server.ext 2>/dev/null
openssl req -x509 "${curve[@]}" -keyout stranger.key -out stranger.pem -days 3 -subj "/CN=localhost" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 600 ./*.key
