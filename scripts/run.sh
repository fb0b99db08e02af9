#!/usr/bin/env bash
# Builds Kelvor and starts it. Without a display it starts on a virtual one (Xvfb) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "Aucun affichage : Kelvor démarre sur un affichage virtuel (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- build/kelvor "$@"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  exec dbus-run-session -- build/kelvor "$@"
fi
exec build/kelvor "$@"
