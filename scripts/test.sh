#!/usr/bin/env bash
# Builds everything and runs every test: core (GoogleTest through CTest), interface (Vitest),
# browser flows (Playwright on Debian's Chromium, against the preview and against kelvor-headless),
# and the desktop window under Xvfb with a session bus and WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/.."
export TZ=Europe/Brussels
bash scripts/bootstrap.sh
bash scripts/build.sh --test

# The suites are independent (temporary folders, ports chosen by the system, their own virtual
# display), so they run side by side, in rounds; each one's output is printed whole at the end.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
jobs=$(nproc)
# Text recognition runs in several tests and windows at once: one thread per recogniser keeps them
# from starving each other (set for the suites only: nproc itself reads this variable).
suite_env=(env OMP_THREAD_LIMIT=1)
names=()
run_suite() {
  local name=$1
  shift
  names+=("$name")
  ( start=$SECONDS
    if "${suite_env[@]}" "$@" >"$logs/$name.log" 2>&1; then echo 0; else echo 1; fi >"$logs/$name.rc"
    echo $((SECONDS - start)) >"$logs/$name.time" ) &
}

run_suite core ctest --test-dir build-test --output-on-failure -j"$jobs"
run_suite interface npm run --silent test:unit
# The browser flows and the desktop window wait for pages on timers: they start once the core suite
# is done, so that a loaded machine does not make them time out.
wait
run_suite browser env KELVOR_HEADLESS="$PWD/build-test/kelvor-headless" KELVOR_SERVICE="$PWD/build-test/service/kelvor-service" KELVOR_E2E_JOBS=$(( jobs > 2 ? jobs / 2 : 1 )) \
  npm run --silent test:e2e
run_suite desktop bash scripts/desktop-tests.sh
wait
# Screenshots of the frame and of the pages in the three languages, kept with the test results for a
# person to look at (on their own: they wait on page timers too).
run_suite screenshots sh -c 'node e2e/tools/screenshots.mjs test-results/screenshots & frame=$!
  node e2e/tools/pages-shots.mjs test-results/screenshots/pages && wait $frame'
wait

failed=()
for name in "${names[@]}"; do
  echo "== $name ($(cat "$logs/$name.time") s)"
  cat "$logs/$name.log"
  [[ $(cat "$logs/$name.rc") == 0 ]] || failed+=("$name")
done

echo "suites: $(( ${#names[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
