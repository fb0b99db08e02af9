#!/usr/bin/env bash
# Builds the interface and the core.
#   scripts/build.sh            the application (build/)
#   scripts/build.sh --test     the test build (build-test/: automation allowed, tests and benchmarks)
set -euo pipefail
cd "$(dirname "$0")/.."
SERVICE_URL=${KELVOR_SERVICE_URL:-https://kelvor.quorvane.be}

mode=app
[[ ${1:-} == --test ]] && mode=test

# The interface is generated again only when what it is made of (its sources, the npm packages, the
# settings handed to it) differs from what the last generation was made of.
interface_inputs=$({ env | grep -E '^(KELVOR|NUXT)_' | sort; echo "service=$SERVICE_URL"; node --version
  find app public nuxt.config.ts tsconfig.json package.json package-lock.json -type f -print0 | sort -z | xargs -0 sha256sum
} | sha256sum)
interface_stamp=.output/.kelvor-inputs
if [[ ! -f .output/public/index.html || ! -f $interface_stamp || $(cat "$interface_stamp") != "$interface_inputs" ]]; then
  NUXT_TELEMETRY_DISABLED=1 KELVOR_SERVICE_URL=$SERVICE_URL npm run --silent build >/dev/null
  echo "$interface_inputs" >"$interface_stamp"
fi

jobs=$(nproc)
if [[ $mode == app ]]; then
  cmake -S core -B build -DCMAKE_BUILD_TYPE=Release -DKELVOR_SERVICE_URL="$SERVICE_URL" \
    -DKELVOR_BUILD_TESTS=OFF -DKELVOR_BUILD_BENCH=OFF >/dev/null
  cmake --build build -j"$jobs" --target kelvor kelvor-headless kelvor-service
else
  cmake -S core -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOR_SERVICE_URL="$SERVICE_URL" \
    -DKELVOR_ALLOW_AUTOMATION=ON -DKELVOR_TEST_HOOKS=ON >/dev/null
  cmake --build build-test -j"$jobs"
  # The next version's driver, packed by the update tests as the release to install.
  cmake -S core -B build-test/next -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVOR_VERSION=1.3.1 \
    -DKELVOR_TEST_HOOKS=ON -DKELVOR_BUILD_DESKTOP=OFF -DKELVOR_BUILD_TESTS=OFF -DKELVOR_BUILD_BENCH=OFF >/dev/null
  cmake --build build-test/next -j"$jobs" --target kelvor-headless
fi
