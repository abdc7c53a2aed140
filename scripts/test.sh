#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole test suite through
# CTest (and builds it with clang for its warnings); then runs the tests labelled
# `sanitize` again under ASan and UBSan and those labelled `tsan` under ThreadSanitizer
# (labels are set where each test program is declared, see krakel_add_gtest in
# cmake/Testing.cmake and tests/README.md), fuzzes the model-document parser for a minute,
# and builds the plug-in alone as install.sh does. A stage that selects no test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test

jobs=$(nproc)
# Build trees share compiled objects through ccache (paths relative to the repository).
export CCACHE_BASEDIR="$PWD"
# A warning in the project's own files fails the build (gcc here, clang below).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_WERROR=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure --no-tests=error -j "$jobs"

# Everything compiled with clang as well, for its warnings; nothing of it runs.
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_WERROR=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build/clang -j "$jobs"

# The tests labelled `sanitize` under ASan and UBSan: only the programs that hold them are
# built (target sanitize_test_programs), from every test folder.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_SANITIZE=ON \
    -UKRAKEL_TEST_AREAS -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build build/sanitize --target sanitize_test_programs -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure --no-tests=error -j "$jobs" -L sanitize

# The tests labelled `tsan` under ThreadSanitizer.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -UKRAKEL_TEST_AREAS -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build build/tsan --target tsan_test_programs -j "$jobs"
ctest --test-dir build/tsan --output-on-failure --no-tests=error -L tsan

# The model-document fuzzer (libFuzzer, ASan/UBSan): replay the seeds, then fuzz for a minute.
cmake -S nam/fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build/fuzz --target nam_document_fuzzer -j "$jobs"
build/fuzz/nam_document_fuzzer -runs=0 nam/fuzz/corpus resources/models
mkdir -p build/fuzz/corpus build/fuzz/findings
build/fuzz/nam_document_fuzzer -max_total_time=60 -max_len=8192 -timeout=10 -malloc_limit_mb=512 \
    -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus nam/fuzz/corpus resources/models

# The plug-in alone, as install.sh builds it, with the test-only packages out of sight:
# it must not need them.
cmake -S . -B build/plugin-only -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DKRAKEL_BUILD_BENCHMARKS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
cmake --build build/plugin-only --target Krakel_VST3 -j "$jobs"
