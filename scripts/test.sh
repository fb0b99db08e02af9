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
# display), so they run side by side; each one's output is printed whole at the end. How many run at
# once follows the machine: the processors this command may use (nproc follows `taskset`) and the
# memory available, counting about 1.5 GiB for each browser flow that runs with its Chromium.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
cores=$(nproc)
memory_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
browsers=$(( cores / 2 ))
(( browsers > memory_mib / 1536 )) && browsers=$(( memory_mib / 1536 ))
(( browsers < 1 )) && browsers=1
# The heavy suites (the browser flows with text recognition, the desktop window, the screenshots
# drawing the clock scene in software) each fill two processors or more: on a machine with fewer than
# six, or little memory, they run one after another instead of side by side.
small=0
(( cores < 6 || memory_mib < 8192 )) && small=1
shot_jobs=3
((small)) && shot_jobs=1
echo "test: $cores processors, $memory_mib MiB available: $browsers browser flows at once$( ((small)) && echo ', heavy suites one after another')"

# Text recognition runs in several tests and windows at once: one thread per recogniser keeps them
# from starving each other (set for the suites only: nproc itself reads this variable).
suite_env=(env OMP_THREAD_LIMIT=1 KELVOR_SHOT_JOBS=$shot_jobs)
names=()
# suite NAME COMMAND…: runs one suite in the foreground, keeping its output, result and time.
suite() {
  local name=$1 start=$SECONDS
  shift
  if "${suite_env[@]}" "$@" >"$logs/$name.log" 2>&1; then echo 0; else echo 1; fi >"$logs/$name.rc"
  echo $((SECONDS - start)) >"$logs/$name.time"
}
# run_suite NAME COMMAND…: the same in the background.
run_suite() {
  names+=("$1")
  suite "$@" &
}

browser_flows=(env KELVOR_HEADLESS="$PWD/build-test/kelvor-headless" KELVOR_SERVICE="$PWD/build-test/service/kelvor-service"
  KELVOR_E2E_JOBS=$browsers npm run --silent test:e2e)
desktop=(bash scripts/desktop-tests.sh)
# Screenshots of the frame and of the pages in the three languages, kept with the test results for a
# person to look at.
if ((small)); then
  screenshots=(sh -c 'node e2e/tools/screenshots.mjs test-results/screenshots &&
    node e2e/tools/pages-shots.mjs test-results/screenshots/pages')
else
  screenshots=(sh -c 'node e2e/tools/screenshots.mjs test-results/screenshots & frame=$!
    node e2e/tools/pages-shots.mjs test-results/screenshots/pages && wait $frame')
fi

run_suite core ctest --test-dir build-test --output-on-failure -j"$cores"
run_suite interface npm run --silent test:unit
# The browser-based suites start once the core suite is done: its tests fill every processor.
wait
if ((small)); then
  names+=(browser desktop screenshots)
  suite browser "${browser_flows[@]}"
  suite desktop "${desktop[@]}"
  suite screenshots "${screenshots[@]}"
else
  # The desktop suite is the shorter one: the screenshots follow it beside the browser flows.
  run_suite browser "${browser_flows[@]}"
  names+=(desktop screenshots)
  { suite desktop "${desktop[@]}"; suite screenshots "${screenshots[@]}"; } &
  wait
fi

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
