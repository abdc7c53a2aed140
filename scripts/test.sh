#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole test suite through
# CTest (and builds it with clang for its warnings); then runs the state-restore tests
# (randomised too, damaged blocks and private data through the VST3 interface), the
# hostile-input tests, the VST3 tests with misbehaving hosts, the model-document tests,
# krakel-host's WAV reader and refusals and the editor's open/close test again under ASan
# and UBSan, the editor's width race test and the save-while-NaN-automation test under
# ThreadSanitizer, fuzzes the model-document parser for a minute, and builds the plug-in
# alone as install.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test

jobs=$(nproc)
# Build trees share compiled objects through ccache (paths relative to the repository).
export CCACHE_BASEDIR="$PWD"
# A warning in the project's own files fails the build (gcc here, clang below).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_WERROR=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

# Everything compiled with clang as well, for its warnings; nothing of it runs.
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_WERROR=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build/clang -j "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRAKEL_SANITIZE=ON \
    -DKRAKEL_TEST_AREAS="plugin;ui" -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build build/sanitize --target state_fuzz_tests vst3_module_tests plugin_tests ui_thread_tests nam_tests nam_alloc_tests host_tests -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" \
    -R "StateFuzz|SavedState|StateBlock|HostileInput|Vst3ModuleState|Vst3Module.(DamagedProjectStates|RuleBreakingProcessCalls|BlocksLongerThanAnnounced|SampleRatesOutside|NanAutomation|CommandLineHostRefuses)|EditorThreads.OpeningAndClosingWhileAudioRuns|ModelDocument|WavFile|KrakelHost"

# The editor's width against the host's save/restore thread, and a save while the audio
# holds NaN automation, under ThreadSanitizer.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DKRAKEL_TEST_AREAS="plugin;ui" -DKRAKEL_BUILD_BENCHMARKS=OFF
cmake --build build/tsan --target ui_thread_tests plugin_thread_tests -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -R "EditorThreads.ResizingWhileTheHostSavesAndRestores|StateThreads"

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
