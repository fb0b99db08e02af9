#!/usr/bin/env bash
# The window benchmark (ten minutes and more; not part of scripts/test.sh): a bare WebKitGTK window and
# Kelvor with 50 deadlines on its home page, alternately under Xvfb (BENCH_PAIRS pairs, 3 by default), with
# their start-up times, idle CPU, memory (PSS and USS) and Kelvor's way back home side by side, then Kelvor
# started hidden. Mesa's shader cache is a private folder for the run (a user's session has one under
# ~/.cache), warmed by an untimed first start of each program. Needs the test build (window automation
# allowed):
#   bash scripts/build.sh --test && bash scripts/bench-window.sh
# KELVOR_BIN picks another kelvor binary; BENCH_SETTLE and BENCH_SAMPLE (seconds, default 30 and 60) the wait
# before sampling and the sample's length.
# BENCH_ONLY=back-home runs Kelvor alone, BENCH_PAIRS times, for the way back home (CPU per process);
# BENCH_RETURNS=n goes back home n times in each run (the first counts; the others are printed beside it).
# The way back ends once all the processes stay under 2 % of a core for two seconds (the idle target).
# BENCH_TRACE=1 prints, for each quarter of a second of the way back, the busiest threads and what the page
# runs (animation frames, CSS animations; asking costs CPU, so a traced way back reads higher);
# BENCH_PERF=file records the web process's profile over the way back (perf record -g; with
# BENCH_PERF_DWARF=1, --call-graph dwarf) for `perf report -i file`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
kelvor=${KELVOR_BIN:-$root/build-test/kelvor}
headless=${KELVOR_HEADLESS:-$root/build-test/kelvor-headless}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bare window, built here from its one source file.
cc -O2 -o "$work/bare-window" core/bench/window/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

# Kelvor's home: 50 deadlines of the usual kinds spread over the coming months, onboarding done.
home=$work/home
mkdir -p "$home"
{
  echo '{"id":"o","cmd":"set_setting","args":{"key":"onboarded","value":"1"}}'
  echo '{"id":"l","cmd":"set_setting","args":{"key":"lang","value":"fr"}}'
  kinds=(eid:papiers passeport:papiers ct:vehicule entretien-auto:vehicule chaudiere-gaz:maison
         ramonage:maison impots:finances assurance-habitation:maison permis:papiers pneus:vehicule)
  for i in $(seq 1 50); do
    due=$(date -d "+$(( (i * 7) % 200 - 10 )) days" +%F)
    pair=${kinds[$(( i % 10 ))]}
    printf '{"id":%d,"cmd":"save_deadline","args":{"input":{"kind":"%s","title":"Échéance %d","category":"%s","dueDate":"%s","reminders":[30,7,1,0]}}}\n' \
      "$i" "${pair%%:*}" "$i" "${pair##*:}" "$due"
  done
} | HOME=$home XDG_DATA_HOME= XDG_CONFIG_HOME= "$headless" > "$work/seed.log"
if grep -q '"ok":false' "$work/seed.log"; then
  echo "seeding failed:" >&2
  grep '"ok":false' "$work/seed.log" >&2
  exit 1
fi

cat > "$work/session.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
node "$BENCH_ROOT/scripts/bench-window.mjs"
INNER
chmod +x "$work/session.sh"
# Mesa keeps the shaders it compiles (the compositor's, WebGL's) on disk, as it does in a user's session
# under ~/.cache: both programs share one private cache for this run, warmed by a first start of each.
mkdir -p "$work/mesa-cache"
echo "uptime: $(uptime)"
MESA_SHADER_CACHE_DIR=$work/mesa-cache BENCH_ROOT=$root BARE_BIN=$work/bare-window KELVOR_BIN=$kelvor KELVOR_HOME=$home \
  xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- "$work/session.sh"
