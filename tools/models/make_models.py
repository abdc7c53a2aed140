#!/usr/bin/python3
"""Regenerate both amp models and their report pictures:

    /usr/bin/python3 tools/models/make_models.py [--minutes 82]

Trains Heavy (2 torch threads) and Clean (1 torch thread) side by side,
each for the given wall-clock budget, writes resources/models/*.nam and
tools/models/results-*.json, then draws tools/reports/models-*.png.
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=82.0)
    args = ap.parse_args()
    jobs = [subprocess.Popen([PY, os.path.join(HERE, "train.py"), name, "--minutes", str(args.minutes),
                              "--threads", str(threads)])
            for name, threads in (("heavy", 2), ("clean", 1))]
    rc = [j.wait() for j in jobs]
    if any(rc):
        sys.exit(f"training failed: {rc}")
    subprocess.run([PY, os.path.join(HERE, "reports.py")], check=True)


if __name__ == "__main__":
    main()
