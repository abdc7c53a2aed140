#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole test suite through
# CTest; then runs the randomised state-restore tests and the editor's open/close test
# again under ASan and UBSan, and the editor's width race test under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_SANITIZE=ON \
    -DKRAKEL_TEST_AREAS="plugin;ui" -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build build/sanitize --target state_fuzz_tests vst3_module_tests ui_thread_tests -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure \
    -R "StateFuzz|Vst3Module.DamagedProjectStates|EditorThreads.OpeningAndClosingWhileAudioRuns"

# The editor's width against the host's save/restore thread, under ThreadSanitizer.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DKRAKEL_TEST_AREAS=ui -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build build/tsan --target ui_thread_tests -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -R "EditorThreads.ResizingWhileTheHostSavesAndRestores"
