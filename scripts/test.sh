#!/usr/bin/env bash
# Builds everything and runs every test: core (GoogleTest through CTest), interface (Vitest),
# browser flows (Playwright on Debian's Chromium, against the preview and against kelvor-headless),
# and the desktop window under Xvfb with a session bus and WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/.."
export TZ=Europe/Brussels
bash scripts/bootstrap.sh
bash scripts/build.sh --test

failed=()
step() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then failed+=("$name"); fi
}

step "core" ctest --test-dir build-test --output-on-failure -j"$(nproc)"
step "interface" npm run --silent test:unit
step "browser" env KELVOR_HEADLESS="$PWD/build-test/kelvor-headless" KELVOR_SERVICE="$PWD/build-test/service/kelvor-service" npm run --silent test:e2e
step "desktop" bash scripts/desktop-tests.sh
# Screenshots of the frame in the three languages, kept with the test results for a person to look at.
step "screenshots" node e2e/tools/screenshots.mjs test-results/screenshots

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
