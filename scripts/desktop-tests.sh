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
if [[ -x /usr/libexec/at-spi-bus-launcher ]]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  for _ in $(seq 50); do
    gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
  export NO_AT_BRIDGE=0 KELVOR_A11Y_BUS=1
fi
KELVOR_BIN="$KELVOR_ROOT/build-test/kelvor" node --test --test-concurrency=1 "$KELVOR_ROOT"/core/tests/desktop/*.test.mjs
INNER
chmod +x "$work/session.sh"
KELVOR_ROOT=$PWD KELVOR_TEST_HOME=$work/home \
  xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- "$work/session.sh"
