#!/usr/bin/env bash
# Builds the program and starts it in the current directory, where it keeps language.txt.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" >&2
(cd "$here" && cmake --preset default >/dev/null && cmake --build --preset default --target prata >/dev/null)
exec "$here/build/default/prata"
