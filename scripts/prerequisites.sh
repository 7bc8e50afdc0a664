#!/usr/bin/env bash
# Installs the Debian packages that building and testing tevra need, when
# they are missing: cmake, a C++20 compiler, Ninja, GoogleTest, clang with
# its sanitizer and libFuzzer runtimes, the arm64 and armv7 cross compilers
# of the prebuilt binaries, and qemu-user to test those. Run as root (or with
# sudo).
#
#   bash scripts/prerequisites.sh           install what is missing
#   bash scripts/prerequisites.sh --check   list what is missing, exit 1 if any
set -euo pipefail

packages=(cmake g++ ninja-build libgtest-dev clang libclang-rt-14-dev
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static)
if [ "${1:-}" = "--check" ] && ! command -v dpkg-query >/dev/null; then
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
if [ "${1:-}" = "--check" ]; then
  echo "prerequisites: missing ${missing[*]}"
  exit 1
fi
echo "prerequisites: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
