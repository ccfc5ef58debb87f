#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing (needs root to install).
set -euo pipefail

packages=(cmake make g++ zlib1g-dev libgtest-dev libpng-dev)
# The install checks: a pkg-config consumer, the Debian package (its dependencies read by
# dpkg-shlibdeps, which needs file) and the manual page's lint and display.
packages+=(pkgconf dpkg-dev file groff-base man-db)
packages+=(libdeflate-dev)  # the libdeflate deflater of the image data
packages+=(libzopfli-dev)  # the Zopfli deflater of the image data
if [ "${1:-}" = "--with-fuzz" ]; then packages+=(clang libclang-rt-dev); fi
# bench/collection.sh: the peers it measures pngblack beside, and node with npm for oxipng's WebAssembly build.
if [ "${1:-}" = "--with-bench" ]; then packages+=(optipng pngcrush zopfli nodejs); fi
# Debian's npm, unless a node that brings its own is there.
if [ "${1:-}" = "--with-bench" ] && ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" </dev/null
fi
