#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole test suite through
# CTest; then runs the state-restore tests (randomised too), the hostile-input tests and
# the VST3 tests with misbehaving hosts again under ASan and UBSan, and builds the plug-in
# alone as install.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test

jobs=$(nproc)
# Build trees share compiled objects through ccache (paths relative to the repository).
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_SANITIZE=ON \
    -DKRAKEL_TEST_AREAS=plugin -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build build/sanitize --target state_fuzz_tests vst3_module_tests plugin_tests -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" \
    -R "StateFuzz|SavedState|HostileInput|Vst3Module.(DamagedProjectStates|BlocksLongerThanAnnounced|SampleRatesOutside|NanAutomation|CommandLineHostRefuses)"

# The plug-in alone, as install.sh builds it, with the test-only packages out of sight:
# it must not need them.
cmake -S . -B build/plugin-only -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DKRAKEL_BUILD_BENCHMARKS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
cmake --build build/plugin-only --target Krakel_VST3 -j "$jobs"
