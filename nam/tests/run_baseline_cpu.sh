#!/usr/bin/env bash
# The nam library on a CPU without AVX: runs nam_tests and nam_run under qemu's emulated
# Intel Nehalem (SSE4.2, no AVX), where any AVX instruction is an illegal instruction.
# nam_run's output for each committed model must match the same run on this machine.
# Usage: run_baseline_cpu.sh NAM_TESTS NAM_RUN MODELS_DIR WORK_DIR
# Exit 77 (skipped) only when qemu-x86_64 is missing.
set -euo pipefail
tests=$1 runner=$2 models=$3 work=$4
cpu=Nehalem

if ! qemu=$(command -v qemu-x86_64); then
    echo "SKIPPED: qemu-x86_64 not found (Debian package qemu-user, installed by 'scripts/deps.sh test');" \
         "the run on a CPU without AVX was not checked"
    exit 77
fi
mkdir -p "$work"

echo "== nam_tests under qemu-x86_64 -cpu $cpu"
"$qemu" -cpu "$cpu" "$tests" | tee "$work/tests.log" | grep -E "^\[  (PASSED|FAILED)|not on this CPU" | sort -u
# The emulated CPU must really lack AVX2, or this proves nothing.
grep -q "not on this CPU: avx2" "$work/tests.log"

python3 - "$work/in.f32" <<'PY'
import math, random, struct, sys
random.seed(5)
x = [0.5 * math.sin(2 * math.pi * 110 * t / 48000) * math.exp(-t / 20000) + random.gauss(0, 0.02) for t in range(24000)]
open(sys.argv[1], "wb").write(struct.pack("<%df" % len(x), *x))
PY
for model in "$models"/*.nam; do
    name=$(basename "$model" .nam)
    echo "== nam_run $name under qemu-x86_64 -cpu $cpu"
    "$qemu" -cpu "$cpu" "$runner" "$model" "$work/in.f32" "$work/$name.emulated.f32" 64
    "$runner" "$model" "$work/in.f32" "$work/$name.native.f32" 64
    python3 - "$work/$name.emulated.f32" "$work/$name.native.f32" <<'PY'
import array, math, sys
a, b = array.array("f"), array.array("f")
a.frombytes(open(sys.argv[1], "rb").read()); b.frombytes(open(sys.argv[2], "rb").read())
assert len(a) == len(b) == 24000, (len(a), len(b))
level = math.sqrt(sum(v * v for v in b) / len(b))
worst = max(abs(x - y) for x, y in zip(a, b))
print("   output rms %.4f, largest difference to the native run %.3g" % (level, worst))
sys.exit(0 if level > 1e-3 and worst <= 2e-4 * level else 1)
PY
done
