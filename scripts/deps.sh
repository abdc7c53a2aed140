#!/usr/bin/env bash
# Installs Debian 12 packages: "build" for the plug-in, "test" adds what the tests need.
set -euo pipefail

build_packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source juce-tools
    libeigen3-dev nlohmann-json3-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
)
# llvm-14 brings /usr/bin/llvm-symbolizer-14, which clang's sanitizer and libFuzzer
# runtimes run to name functions and lines in their reports (else bare addresses).
test_packages=(
    libgtest-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev llvm-14 qemu-user xvfb xauth
    python3 python3-numpy python3-scipy python3-cairo python3-pil fonts-dejavu-core
)

packages=("${build_packages[@]}")
if [[ "${1:-build}" == "test" ]]; then
    packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

# Installing needs root: as another user the packages come through sudo, which a minimal
# Debian does not have; say so instead of failing on "sudo: command not found".
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "deps.sh: these packages are missing and installing them needs root: ${missing[*]}" >&2
        echo "deps.sh: run this command as root, or install sudo (as root: apt-get install sudo) first" >&2
        exit 1
    fi
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
