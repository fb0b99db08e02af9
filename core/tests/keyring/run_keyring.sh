#!/usr/bin/env bash
# Runs the keyring tests on a private session bus:
#   with-keyring     gnome-keyring-daemon started and unlocked on that bus (a throwaway login keyring)
#   without-keyring  a bus on which no Secret Service exists or can be activated
#   silent-keyring   the same bus, on which the test puts a Secret Service that never answers
set -euo pipefail
mode=$1
binary=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

case $mode in
  with-keyring)
    # shellcheck disable=SC2016
    dbus-run-session -- bash -c '
      printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      KELVOR_KEYRING=present "$0" --gtest_filter="WithKeyring*"' "$binary"
    ;;
  without-keyring | silent-keyring)
    # A session bus with no service folders: nothing can be activated on it.
    cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    if [[ $mode == without-keyring ]]; then
      dbus-run-session --config-file="$work/bus.conf" -- env KELVOR_KEYRING=absent "$binary" \
        --gtest_filter="WithoutKeyring*"
    else
      # The test itself puts a Secret Service that never answers on this bus.
      dbus-run-session --config-file="$work/bus.conf" -- env KELVOR_KEYRING=silent "$binary" \
        --gtest_filter="SilentKeyring*"
    fi
    ;;
  *)
    echo "usage: $0 with-keyring|without-keyring|silent-keyring <test binary>" >&2
    exit 2
    ;;
esac
