#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# As root it installs them with apt-get; otherwise it prints what to install.
# Usage: tools/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev libopenimageio-dev libspng-dev ffmpeg "$@")
# The image library's EXIF helpers include the TIFF headers, which its
# development package does not pull in.
packages+=(libtiff-dev)
# quellor preview: its HTTP library, and the browser its test drives.
packages+=(libcpp-httplib-dev chromium chromium-driver python3-selenium python3-pytest)
# The Python package: the extension's build, its tests and quellor.farm.
packages+=(python3-dev python3-pybind11 python3-numpy python3-distributed)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
