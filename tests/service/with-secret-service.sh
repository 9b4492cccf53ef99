#!/usr/bin/env bash
# Runs a command against a secret service of its own: a private D-Bus session with a
# gnome-keyring whose "login" keyring lives in a temporary HOME, all gone afterwards.
#   with-secret-service.sh <command> [args...]
set -euo pipefail

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tovarine-keyring.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --login creates and unlocks the "login" keyring without a prompt; --start then
# offers the secrets component on the session bus. Not exec'd: the scratch folder goes on exit.
dbus-run-session -- bash -c '
    printf "test-keyring-password" | gnome-keyring-daemon --daemonize --login > /dev/null 2>&1
    gnome-keyring-daemon --start --components=secrets > /dev/null 2>&1
    export TOVARINE_TEST_SECRET_SERVICE=1
    "$@"
' with-secret-service "$@"
