#!/usr/bin/env bash
# Installs the build dependencies, builds Krakel.vst3 (Release) and installs it into the
# per-user VST3 folder, ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build

build_dir=${KRAKEL_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --target Krakel_VST3 -j "$(nproc)"

# Run with sudo, the plug-in still goes to the invoking user's folder.
user=${SUDO_USER:-$(id -un)}
home=$(getent passwd "$user" | cut -d: -f6)
target="$home/.vst3"
created_target=false
if [[ ! -d "$target" ]]; then
    mkdir -p "$target"
    created_target=true
fi
rm -rf "$target/Krakel.vst3"
cp -r "$build_dir/Krakel_artefacts/Release/VST3/Krakel.vst3" "$target/"
# Only what this script made changes owner; other plug-ins in the folder keep theirs.
if [[ "$user" != "$(id -un)" ]]; then
    chown -R "$user": "$target/Krakel.vst3"
    if $created_target; then
        chown "$user": "$target"
    fi
fi
echo "Installed $target/Krakel.vst3"
