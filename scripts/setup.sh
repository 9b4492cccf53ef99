#!/usr/bin/env bash
# Installs every Debian package the project needs (scripts/packages.txt, and the lists named as
# arguments, such as scripts/packages-windows.txt). Safe to run again.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$here/packages.txt" "$@")
packages=$(cat "${lists[@]}" | grep -v '^\s*#' | grep -v '^\s*$' | tr '\n' ' ')

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends $packages > /dev/null
