#!/usr/bin/env bash
# Installs the Debian packages that building and testing tevra need, when
# they are missing. Run as root (or with sudo).
#   build: what a build and npm test need: cmake, a C++20 compiler,
#          GoogleTest and Mosquitto (the broker of the gateway suites);
#   all:   also what npm run test:all needs: Ninja, clang with its sanitizer
#          and libFuzzer runtimes, clang-format, the compilers of the
#          prebuilt binaries for x64, arm64 and armv7 (g++ itself for this
#          machine's own architecture, cross compilers for the others),
#          qemu-user to test those, and for the real-kernel stage
#          qemu-system-arm (the arm64 and armhf boards), the device-tree
#          compiler and cpio.
#
#   bash scripts/prerequisites.sh [build|all]           install what is missing (all by default)
#   bash scripts/prerequisites.sh --check [build|all]   list what is missing, exit 1 if any
set -euo pipefail

check=
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
group="${1:-all}"
packages=(cmake g++ libgtest-dev mosquitto)
case "$group" in
  build) ;;
  all)
    packages+=(ninja-build clang libclang-rt-14-dev clang-format)
    host="$(dpkg --print-architecture 2>/dev/null || true)"
    for cross in amd64:g++-x86-64-linux-gnu arm64:g++-aarch64-linux-gnu armhf:g++-arm-linux-gnueabihf; do
      [ "${cross%%:*}" = "$host" ] || packages+=("${cross#*:}")
    done
    packages+=(qemu-user-static qemu-system-arm device-tree-compiler cpio) ;;
  *) echo "prerequisites: no group $group (build or all)" >&2; exit 2 ;;
esac
if [ -n "$check" ] && ! command -v dpkg-query >/dev/null; then
  echo "prerequisites: no dpkg-query, so not a Debian system: not checked"
  exit 0
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "prerequisites: all present"
  exit 0
fi
if [ -n "$check" ]; then
  echo "prerequisites: missing ${missing[*]}"
  exit 1
fi
echo "prerequisites: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
