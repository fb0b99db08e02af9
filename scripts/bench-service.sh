#!/usr/bin/env bash
# kelvor-service next to a static server, driven by a separate load generator on loopback.
#
# Starts the real kelvor-service (plain HTTP on 127.0.0.1, its request log on, SQLite in a fresh data
# folder) and nginx (its own configuration, access log on) serving the same feed bytes from a file, then
# drives each with wrk: feed GETs, then PUTs of the same feed (nginx stores each PUT's body in a file
# of its own, through a temporary file and a rename, as a static server's upload does). Prints requests per second, p99 latency, the ratios and the machine's load; then how soon a
# normal client is answered while 200 connections send one byte a second.
#
#   bash scripts/bench-service.sh [build dir, default build-test]
#   DURATION=10 CONNECTIONS=64 PIN=1 SERVER_CORES=3 THREADS=5 bash scripts/bench-service.sh
#
# Placement (PIN=1, the default, when the script may use two cores or more): the cores this script may
# run on are split in two sets. The servers get 3/8 of them (at least one; SERVER_CORES=n to choose),
# nginx and kelvor-service the same set, one after the other, and nginx as many worker processes as
# that set has cores (its own advice: one worker per core). wrk gets the rest, one thread per core
# (THREADS to choose): it costs about as much per request as a server, so it gets the larger share and
# is never the bottleneck for either server (its busy time is printed; a warning says when it was
# saturated against nginx, which would flatter kelvor-service). So the load generator never competes
# with the server it measures (unpinned, a server with many threads - kelvor-service has one per
# connection - slows wrk itself and wrk then reports its own delays as the server's latency) and both
# servers get exactly the same processors. PIN=0 leaves every process unpinned (nginx: one worker per
# core of the machine). The placement is printed with the figures.
#
# Targets: feed GET >= 0.5x nginx's requests/s with p99 within 2x of nginx's; PUT >= 0.3x nginx's PUT.
# Needs wrk and nginx (Debian packages wrk, nginx-light), python3 and curl. Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-test}
duration=${DURATION:-10}
connections=${CONNECTIONS:-64}
pin=${PIN:-1}
service_bin=$build/service/kelvor-service
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "bench-service: $tool is needed" >&2; exit 1; }
done
[[ -x $nginx_bin ]] || { echo "bench-service: nginx is needed (Debian package nginx-light)" >&2; exit 1; }
if [[ ! -x $service_bin ]]; then
  cmake --build "$build" --target kelvor-service -j4 >/dev/null
fi

# The cores this script may use, split between the load generator and the servers.
read -r -a cores < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
if [[ $pin != 0 && ${#cores[@]} -ge 2 ]]; then
  server_count=${SERVER_CORES:-$(((${#cores[@]} * 3 + 4) / 8))}
  ((server_count < 1)) && server_count=1
  ((server_count > ${#cores[@]} - 1)) && server_count=$((${#cores[@]} - 1))
  load_count=$((${#cores[@]} - server_count))
  load_cores=$(IFS=,; echo "${cores[*]:0:load_count}")
  server_cores=$(IFS=,; echo "${cores[*]:load_count}")
  on_load=(taskset -c "$load_cores")
  on_server=(taskset -c "$server_cores")
  workers=$server_count
  placement="wrk on cores $load_cores; nginx ($workers workers) and kelvor-service on cores $server_cores"
else
  load_count=$((${#cores[@]} < 4 ? ${#cores[@]} : 4))  # wrk's threads, as many as before pinning
  on_load=()
  on_server=()
  workers=auto
  placement="unpinned: wrk, nginx (one worker per core) and kelvor-service share cores $(IFS=,; echo "${cores[*]}")"
fi
threads=${THREADS:-$((load_count < connections ? load_count : connections))}

work=$(mktemp -d /tmp/kelvor-bench-service.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The feed: 200 events with a description and two alarms each, about 76 KB.
token=0123456789abcdef0123456789abcdef
key=bench-write-key-0123456789
mkdir -p "$work/static"
python3 - "$work/static/feed.ics" <<'PY'
import sys
lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Quorvane//Kelvor//FR", "CALSCALE:GREGORIAN",
         "X-WR-CALNAME:Kelvor"]
for n in range(200):
    lines += ["BEGIN:VEVENT", f"UID:{n:032x}@kelvor", "DTSTAMP:20261201T090000Z",
              f"SUMMARY:Échéance numéro {n} : contrôle technique de la voiture familiale",
              f"DTSTART;VALUE=DATE:2027{1 + n % 12:02d}{1 + n % 28:02d}",
              "RRULE:FREQ=MONTHLY;INTERVAL=12",
              "DESCRIPTION:Prendre rendez-vous trois semaines avant.",
              "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Rappel", "TRIGGER:-P7D", "END:VALARM",
              "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Rappel", "TRIGGER:-P1D", "END:VALARM",
              "END:VEVENT"]
lines.append("END:VCALENDAR")
open(sys.argv[1], "wb").write(("\r\n".join(lines) + "\r\n").encode())
PY
feed_bytes=$(stat -c %s "$work/static/feed.ics")

# kelvor-service, as deployed behind a reverse proxy: plain HTTP on loopback, its log on.
"${on_server[@]}" "$service_bin" --listen 127.0.0.1 --port 0 --data "$work/data" --releases "$work/releases" 2>"$work/service.log" &
pids+=($!)
for _ in $(seq 200); do grep -q "listening on" "$work/service.log" 2>/dev/null && break; sleep 0.05; done
service_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/service.log" | sed 's/.*://')
[[ -n $service_port ]] || { cat "$work/service.log" >&2; exit 1; }
status=$(curl -s -o /dev/null -w '%{http_code}' -X PUT -H 'Content-Type: text/calendar; charset=utf-8' \
  -H "X-Calendar-Key: $key" --data-binary @"$work/static/feed.ics" \
  "http://127.0.0.1:$service_port/api/apps/kelvor/calendar/$token")
[[ $status == 201 ]] || { echo "bench-service: the first upload answered $status" >&2; exit 1; }

# nginx with a configuration of its own, on loopback, its access log on.
nginx_port=$(free_port)
mkdir -p "$work/nginx" "$work/dav/put"
user_line=""
[[ $(id -u) == 0 ]] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$nginx_port;
    client_max_body_size 4m;
    client_body_buffer_size 4m;
    location = /feed.ics { root $work/static; default_type "text/calendar; charset=utf-8"; }
    location /put/ { root $work/dav; dav_methods PUT; dav_access user:rw; }
  }
}
CONF
"${on_server[@]}" "$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/feed.ics" && break; sleep 0.05; done
[[ $(curl -s "http://127.0.0.1:$nginx_port/feed.ics" | cmp - "$work/static/feed.ics" && echo same) == same ]] ||
  { echo "bench-service: nginx does not serve the feed" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
[[ $(curl -s "http://127.0.0.1:$service_port/api/apps/kelvor/calendar/$token.ics" | cmp - "$work/static/feed.ics" &&
  echo same) == same ]] || { echo "bench-service: the service does not serve the feed" >&2; exit 1; }

cat >"$work/put.lua" <<LUA
local file = io.open("$work/static/feed.ics", "rb")
wrk.method = "PUT"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "text/calendar; charset=utf-8"
wrk.headers["X-Calendar-Key"] = "$key"
LUA

# Every request a new text (the calendar's name numbered), so that each one is read and stored anew.
cat >"$work/put-changed.lua" <<LUA
local file = io.open("$work/static/feed.ics", "rb")
local text = file:read("*a")
file:close()
local count = 0
local headers = { ["Content-Type"] = "text/calendar; charset=utf-8", ["X-Calendar-Key"] = "$key" }
function setup(thread) thread:set("prefix", tostring(math.random(1, 1000000000))) end
request = function()
  count = count + 1
  local body = text:gsub("X%-WR%-CALNAME:Kelvor", "X-WR-CALNAME:Kelvor " .. prefix .. "-" .. count, 1)
  return wrk.format("PUT", nil, headers, body)
end
LUA

# Runs wrk; prints "requests/s p99-ms wrk-busy-% p50-ms errors", where wrk-busy is the processor time wrk used
# against what its cores could give (near 100: the load generator, not the server, sets the pace).
measure() {
  local url=$1 script=${2:-}
  local args=(-t "$threads" -c "$connections" -d "${duration}s" --latency --timeout 10s)
  [[ -n $script ]] && args+=(-s "$script")
  local out
  out=$("${on_load[@]}" python3 -c '
import os, subprocess, sys
wrk = subprocess.Popen(sys.argv[2:])
_, _, usage = os.wait4(wrk.pid, 0)
print(f"wrk-cpu: {usage.ru_utime + usage.ru_stime:.3f}")' - wrk "${args[@]}" "$url")
  local rps p99 p50 errors busy
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  local in_ms='{v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}'
  p99=$(awk '$1 == "99%" '"$in_ms" <<<"$out")
  p50=$(awk '$1 == "50%" '"$in_ms" <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/ {sub(/^[ \t]+/, ""); printf "%s; ", $0}' <<<"$out")
  busy=$(awk -v d="$duration" -v n="$((threads < load_count ? threads : load_count))" \
    '/^wrk-cpu:/ {printf "%.0f", 100 * $2 / (d * n)}' <<<"$out")
  echo "$rps ${p99:-0} ${busy:-0} ${p50:-0} ${errors:-none}"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "machine: $(nproc) cores, load average before $(load) (shared machine: other work may be running)"
echo "feed: $feed_bytes bytes, 200 events; wrk -t$threads -c$connections -d${duration}s"
echo "placement: $placement"

read -r static_get static_get_p99 static_get_busy static_get_p50 static_get_errors < <(measure "http://127.0.0.1:$nginx_port/feed.ics")
read -r service_get service_get_p99 service_get_busy service_get_p50 service_get_errors < <(measure "http://127.0.0.1:$service_port/api/apps/kelvor/calendar/$token.ics")
read -r static_put static_put_p99 static_put_busy static_put_p50 static_put_errors < <(measure "http://127.0.0.1:$nginx_port/put/feed.ics" "$work/put.lua")
read -r service_put service_put_p99 service_put_busy service_put_p50 service_put_errors < <(measure "http://127.0.0.1:$service_port/api/apps/kelvor/calendar/$token" "$work/put.lua")
read -r changed_put changed_put_p99 changed_put_busy changed_put_p50 changed_put_errors < <(measure "http://127.0.0.1:$service_port/api/apps/kelvor/calendar/$token" "$work/put-changed.lua")

printf '%-22s %12s %10s %10s %9s  %s\n' "" "requests/s" "p50 ms" "p99 ms" "wrk busy" "errors"
printf '%-22s %12.0f %10.2f %10.2f %8s%%  %s\n' "nginx GET" "$static_get" "$static_get_p50" "$static_get_p99" "$static_get_busy" "$static_get_errors"
printf '%-22s %12.0f %10.2f %10.2f %8s%%  %s\n' "kelvor-service GET" "$service_get" "$service_get_p50" "$service_get_p99" "$service_get_busy" "$service_get_errors"
printf '%-22s %12.0f %10.2f %10.2f %8s%%  %s\n' "nginx PUT" "$static_put" "$static_put_p50" "$static_put_p99" "$static_put_busy" "$static_put_errors"
printf '%-22s %12.0f %10.2f %10.2f %8s%%  %s\n' "kelvor-service PUT" "$service_put" "$service_put_p50" "$service_put_p99" "$service_put_busy" "$service_put_errors"
printf '%-22s %12.0f %10.2f %10.2f %8s%%  %s\n' "  (each text new)" "$changed_put" "$changed_put_p50" "$changed_put_p99" "$changed_put_busy" "$changed_put_errors"
(( static_get_busy >= 90 )) &&
  echo "warning: wrk was busy ${static_get_busy}% of its cores against nginx: nginx's GET figures are a lower bound and the ratios flatter kelvor-service"
python3 - "$static_get" "$service_get" "$static_get_p99" "$service_get_p99" "$static_put" "$service_put" "$changed_put" <<'PY'
import sys
sg, vg, sp99, vp99, sp, vp, cp = map(float, sys.argv[1:])
def line(name, value, target, ok):
    print(f"{name:<34} {value:6.2f}  (target {target}) {'met' if ok else 'NOT MET'}")
line("GET requests/s, service / nginx", vg / sg, ">= 0.5", vg / sg >= 0.5)
line("GET p99, service / nginx", vp99 / sp99 if sp99 else 0, "<= 2", sp99 > 0 and vp99 / sp99 <= 2)
line("PUT requests/s, service / nginx", vp / sp, ">= 0.3", vp / sp >= 0.3)
print(f"{'PUT of a new text each time / nginx':<34} {cp / sp:6.2f}  (every upload parsed and written)")
PY
# 200 connections sending one byte a second, and a normal client's health checks meanwhile.
python3 - "$service_port" <<'PY'
import socket, sys, threading, time, http.client
port = int(sys.argv[1])
slow = []
for _ in range(200):
    s = socket.create_connection(("127.0.0.1", port))
    s.send(b"PUT /api/apps/kelvor/calendar/x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
    slow.append(s)
stop = False
def trickle():
    while not stop:
        for s in slow:
            try: s.send(b"x", socket.MSG_DONTWAIT)
            except OSError: pass
        time.sleep(1)
threading.Thread(target=trickle, daemon=True).start()
time.sleep(2)
times = []
for _ in range(5):
    start = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("GET", "/health")
    ok = c.getresponse().status == 200
    times.append(time.monotonic() - start)
    c.close()
    if not ok: print("health check failed")
    time.sleep(0.5)
stop = True
print(f"with 200 slow connections (1 byte/s): health answered in {min(times)*1000:.1f}-{max(times)*1000:.1f} ms "
      f"(target: within 1 s)")
PY
echo "load average after $(load)"
echo "service log lines written: $(wc -l <"$work/service.log")"
