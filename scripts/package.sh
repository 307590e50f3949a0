#!/usr/bin/env bash
# Builds the Debian package under build/package (prata_VERSION_ARCH.deb), with Debian's
# hardening flags where dpkg-buildflags gives them. Install it with
#   apt-get install ./build/package/prata_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh dpkg-dev file gzip >&2
build=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
rm -f "$build"/prata_*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPRATA_TESTS=OFF -DPRATA_PACKAGE=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" -j 4
(cd "$build" && cpack -G DEB)
ls "$build"/prata_*.deb
