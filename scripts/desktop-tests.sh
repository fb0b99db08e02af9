#!/usr/bin/env bash
# The desktop window's tests: a virtual display, a private session bus and an unlocked keyring, then
# node's test runner on core/tests/desktop/.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/session.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
export HOME=$KELVOR_TEST_HOME
mkdir -p "$HOME"
eval "$(printf 'kelvor-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL
# The accessibility bus, so that the window's tests can read what assistive technology sees.
# Started here and awaited by name (a call before the launcher owns its name would have the bus start a
# second one beside it); the deadline is a safety net for a loaded machine.
if [[ -x /usr/libexec/at-spi-bus-launcher ]]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  if gdbus wait --session --timeout 300 org.a11y.Bus &&
    gdbus call --session --timeout 300 --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.a11y.Bus.GetAddress >/dev/null; then
    export NO_AT_BRIDGE=0 KELVOR_A11Y_BUS=1
  else
    echo "desktop tests: the accessibility bus did not start" >&2
    exit 1
  fi
fi
KELVOR_BIN="$KELVOR_ROOT/build-test/kelvor" node --test --test-concurrency=1 "$KELVOR_ROOT"/core/tests/desktop/*.test.mjs
INNER
chmod +x "$work/session.sh"
KELVOR_ROOT=$PWD KELVOR_TEST_HOME=$work/home \
  xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- "$work/session.sh"
