#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing (needs root to install).
set -euo pipefail

packages=(cmake make g++ zlib1g-dev libgtest-dev libpng-dev)
# The install checks: a pkg-config consumer, the Debian package (its dependencies read by
# dpkg-shlibdeps, which needs file) and the manual page's lint and display.
packages+=(pkgconf dpkg-dev file groff-base man-db)
packages+=(libdeflate-dev)  # the libdeflate deflater of the image data
packages+=(libzopfli-dev)  # the Zopfli deflater of the image data
packages+=(libcli11-dev)  # parses the tool's conventional command line (header only)
packages+=(jq)  # the command-line tests read the tool's JSON lines with it
packages+=(python3)  # a strict UTF-8 and JSON reader for the tool's JSON lines
packages+=(python3-pil)  # Pillow: animations composed and written by another reader, tests/support/apng_frames.py
packages+=(apngdis)  # a second composer of animation frames beside Pillow, for the animation oracle's tests
packages+=(bsdutils)  # script: the command-line tests give the tool a terminal
packages+=(parallel)  # the README's multi-host command, run by MultiHostRecipe.*
packages+=(openssh-server)  # the sshd on 127.0.0.1 that MultiHostRecipe.* logs in to
packages+=(openssh-client)  # ssh and ssh-keygen for MultiHostRecipe.*
packages+=(rsync)  # parallel's --trc sends and returns the files with it
packages+=(time)  # /usr/bin/time -v: peak memory in bench/batch.sh
packages+=(libisal-dev)  # ISA-L's inflater for the image data (PNGBLACK_FAST_INFLATE)
if [ "${1:-}" = "--with-fuzz" ]; then packages+=(clang libclang-rt-dev); fi
# bench/collection.sh: the peers it measures pngblack beside, and node with npm for oxipng's WebAssembly build;
# bench/animations.sh: apngopt beside, apngasm to assemble the animations.
if [ "${1:-}" = "--with-bench" ]; then packages+=(optipng pngcrush zopfli nodejs apngopt apngasm); fi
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
