#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus of its own, gone afterwards.
#   with-session-bus.sh <command> [args...]
set -euo pipefail
exec dbus-run-session -- "$@"
