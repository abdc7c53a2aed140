#!/usr/bin/python3
"""Regenerate both amp models and their report pictures:

    /usr/bin/python3 tools/models/make_models.py

Trains Heavy and Clean side by side with three torch threads in all, in two
phases: 28 minutes from scratch (Heavy 2 threads, Clean 1; stopped early
on a learning-rate schedule laid out for 83 minutes), then 53 minutes
continuing from the phase-1 files with a lower learning rate (Heavy 1
thread, Clean 2: Clean's breakup at full drive is the harder part). Writes
resources/models/*.nam and tools/models/results-*.json, then draws
tools/reports/models-*.png.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
sys.path.insert(0, HERE)

from train import MODELS, model_path  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--phase1-minutes", type=float, default=28.0)
    ap.add_argument("--phase2-minutes", type=float, default=53.0)
    args = ap.parse_args()
    train = os.path.join(HERE, "train.py")
    phases = [
        [("heavy", 2, ["--minutes", str(args.phase1_minutes), "--schedule-minutes", "83"]),
         ("clean", 1, ["--minutes", str(args.phase1_minutes), "--schedule-minutes", "82"])],
        [("heavy", 1, ["--minutes", str(args.phase2_minutes), "--lr", "1.5e-3", "--eval-every", "360"]),
         ("clean", 2, ["--minutes", str(args.phase2_minutes), "--lr", "1.5e-3", "--eval-every", "360"])],
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for number, jobs in enumerate(phases):
            procs = []
            for name, threads, extra in jobs:
                cmd = [PY, train, name, "--threads", str(threads)] + extra
                if number > 0:
                    start = os.path.join(tmp, MODELS[name][0])
                    shutil.copy(model_path(name), start)
                    cmd += ["--init", start]
                procs.append(subprocess.Popen(cmd))
            rc = [p.wait() for p in procs]
            if any(rc):
                sys.exit(f"training failed: {rc}")
    subprocess.run([PY, os.path.join(HERE, "reports.py")], check=True)


if __name__ == "__main__":
    main()
