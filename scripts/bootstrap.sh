#!/usr/bin/env bash
# Installs what building and testing Kelvor needs on Debian 12 (run as root), then the npm packages.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libsqlite3-dev nlohmann-json3-dev libsodium-dev libfmt-dev
  libnotify-dev libayatana-appindicator3-dev libsecret-1-dev libcurl4-openssl-dev
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-fra tesseract-ocr-nld tesseract-ocr-eng
  libcpp-httplib-dev libssl-dev openssl libical-dev libarchive-dev minisign libpq-dev postgresql wrk nginx-light
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils dbus dbus-user-session gnome-keyring
  libglib2.0-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi imagemagick fonts-dejavu-core
  chromium webkit2gtk-driver
)

# One question to dpkg for every package: the names it reports as installed (an unknown name is only
# left out of the answer).
installed=" $({ dpkg-query -W -f='${Package}=${db:Status-Abbrev}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null || true; } |
  sed -n 's/=ii *$//p' | tr '\n' ' ') "
missing=()
for package in "${DEBIAN_PACKAGES[@]}"; do
  [[ $installed == *" $package "* ]] || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "bootstrap: Node.js 20 and npm are needed (node, npm on PATH)" >&2
  exit 1
fi

# npm packages, exactly as locked; skipped when the lock has not changed since the last install.
stamp=node_modules/.kelvor-lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 NUXT_TELEMETRY_DISABLED=1 npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
