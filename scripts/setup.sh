#!/usr/bin/env bash
# Installs what building and testing need, when this machine lacks it (Debian).
set -euo pipefail

missing=()
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for package in "$@" g++ cmake make libgtest-dev libgmock-dev libedit-dev python3 groff-base man-db; do
  have_package "$package" || missing+=("$package")
done
# A test watches the save's system calls (tests/save_syscalls_test.py).
have_package strace || missing+=(strace)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
