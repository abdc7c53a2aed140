#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole test suite through
# CTest; then runs the randomised state-restore tests again under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_SANITIZE=ON \
    -DKRAKEL_TEST_AREAS=plugin -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build build/sanitize --target state_fuzz_tests vst3_module_tests -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -R "StateFuzz|Vst3Module.DamagedProjectStates"
