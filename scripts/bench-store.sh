#!/usr/bin/env bash
# The store at scale, whole processes (seconds to a minute; not part of scripts/test.sh):
#   - kelvor-headless started for one "get_snapshot", next to the sqlite3 shell writing the same deadline
#     objects with json_group_array from the same file: time and peak memory, and their ratios;
#   - the round trip of "save_deadline" through kelvor-headless, each save answered before the next is
#     sent while every save asks for an alert pass over all deadlines.
# Usage: bash scripts/bench-store.sh [deadlines ...]   (default: 1000 10000 50000)
set -euo pipefail
cd "$(dirname "$0")/.."
headless=${KELVOR_HEADLESS:-$PWD/build-test/kelvor-headless}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "uptime: $(uptime)"
for n in "${@:-1000 10000 50000}"; do
  for count in $n; do
    home=$work/home-$count
    mkdir -p "$home"
    # The schema comes from the program itself; the rows are written in bulk.
    echo '{"id":1,"cmd":"get_snapshot","args":{}}' | HOME=$home XDG_DATA_HOME= "$headless" > /dev/null
    db=$home/.local/share/be.quorvane.kelvor/kelvor.db
    sqlite3 "$db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO deadlines (kind, title, category, due_date, due_time, reminders, hint, notes, amount, status,
  created_at, updated_at, uid, checklist, theme, repeat_weeks)
SELECT CASE i % 4 WHEN 0 THEN 'evenement' ELSE 'eid' END, 'Échéance n° ' || i || ' « foyer »',
  CASE i % 4 WHEN 0 THEN 'agenda' ELSE 'papiers' END,
  date('now', printf('%+d days', (i * 37) % 400 - 60)), CASE i % 5 WHEN 0 THEN '14:30' END,
  CASE i % 3 WHEN 0 THEN '[30,7,1,0]' ELSE '[14,7,1]' END, CASE i % 2 WHEN 0 THEN 'Prévoir une photo' END,
  CASE i % 3 WHEN 0 THEN 'Notes : appeler' || char(10) || 'rendez-vous' END, CASE i % 2 WHEN 0 THEN i / 7.0 END,
  CASE i % 5 WHEN 0 THEN 'done' ELSE 'active' END, '2025-06-01T12:00:00', '2025-06-01T12:00:00',
  lower(hex(randomblob(16))), CASE i % 3 WHEN 0 THEN '[{"text":"Étape","done":false}]' END,
  CASE i % 4 WHEN 0 THEN 'Sport' END, CASE i % 40 WHEN 0 THEN 1 END
FROM n;
SQL
    KELVOR_HEADLESS=$headless DB=$db HOME_DIR=$home COUNT=$count python3 - <<'PY'
import os, resource, subprocess, time, json

headless, db, home, count = os.environ['KELVOR_HEADLESS'], os.environ['DB'], os.environ['HOME_DIR'], os.environ['COUNT']
env = dict(os.environ, HOME=home, XDG_DATA_HOME='')
floor_sql = """SELECT json_group_array(json_object(
  'id', id, 'kind', kind, 'title', title, 'category', category, 'dueDate', due_date, 'dueTime', due_time,
  'startDate', start_date, 'recurrenceMonths', recurrence_months, 'reminders', json(reminders), 'hint', hint,
  'notes', notes, 'amount', amount, 'hasPhoto', json(CASE WHEN photo IS NULL THEN 'false' ELSE 'true' END),
  'uid', uid, 'checklist', json(coalesce(checklist, '[]')),
  'attachments', (SELECT COUNT(*) FROM attachments a WHERE a.deadline_id = d.id), 'status', status,
  'completedAt', completed_at, 'createdAt', created_at, 'updatedAt', updated_at, 'endDate', end_date,
  'theme', theme, 'repeatWeeks', repeat_weeks))
FROM (SELECT * FROM deadlines ORDER BY status = 'done', due_date ASC) d"""

def run(argv, stdin):
    best = None
    for _ in range(5):
        t0 = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            r, w = os.pipe()
            os.write(w, stdin.encode()); os.close(w)
            os.dup2(r, 0)
            devnull = os.open(os.devnull, os.O_WRONLY); os.dup2(devnull, 1)
            os.execvpe(argv[0], argv, env)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - t0
        if best is None or wall < best[0]:
            best = (wall, usage.ru_maxrss / 1024)
    return best

k_wall, k_rss = run([headless], '{"id":1,"cmd":"get_snapshot","args":{}}\n')
f_wall, f_rss = run(['sqlite3', db, floor_sql], '')
print(f"{count} deadlines, get_snapshot: kelvor-headless {k_wall*1000:.0f} ms, peak {k_rss:.0f} MiB; "
      f"sqlite3 json_group_array {f_wall*1000:.0f} ms, peak {f_rss:.0f} MiB; "
      f"time {k_wall/f_wall:.2f}x (target <= 2x), memory {k_rss/f_rss:.2f}x (target <= 2x)")

# Save round trips: one at a time, each answered before the next; every save asks for a refresh.
proc = subprocess.Popen([headless], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
times = []
for i in range(60):
    line = json.dumps({"id": i, "cmd": "save_deadline", "args": {"input": {"id": 1 + i % 20, "kind": "eid",
           "title": f"Carte {i}", "category": "papiers", "dueDate": "2027-01-15", "reminders": [30, 7, 1, 0]}}})
    t0 = time.perf_counter()
    proc.stdin.write(line + "\n"); proc.stdin.flush()
    while True:
        reply = json.loads(proc.stdout.readline())
        if reply.get("id") == i:
            break
    times.append((time.perf_counter() - t0) * 1000)
    time.sleep(0.005)
proc.stdin.close(); proc.wait()
times.sort()
print(f"{count} deadlines, save round trip: median {times[len(times)//2]:.1f} ms, p95 {times[int(len(times)*0.95)]:.1f} ms (target <= 10 ms)")
PY
  done
done
