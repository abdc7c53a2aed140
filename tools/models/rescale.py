#!/usr/bin/python3
"""Change a committed model's output level without retraining:

    /usr/bin/python3 tools/models/rescale.py heavy -12.0

The WaveNet's output is its last layer array's head times the last weight
(the head scale), so multiplying that one weight scales the output exactly;
the error against the reference amplifier is unchanged as long as the
reference's output level (amps.OUTPUT_LEVEL) moves by the same amount.
Change amps.OUTPUT_LEVEL first, then run this; it rewrites
resources/models/<file>.nam at its exact embedded size and re-measures the
held-out figures in tools/models/results-<model>.json.
"""

import argparse
import json
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import wavenet  # noqa: E402
from train import MODELS, evaluate_document, heldout_sets, model_path  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model", choices=sorted(MODELS))
    ap.add_argument("db", type=float, help="output level change in dB")
    args = ap.parse_args()

    doc = wavenet.load_model(model_path(args.model))
    weights = np.asarray(doc["weights"], dtype=np.float32)
    old = float(weights[-1])
    weights[-1] = np.float32(old * 10 ** (args.db / 20))
    doc = wavenet.write_model(model_path(args.model), weights, MODELS[args.model][1])
    print(f"{args.model}: head scale {old!r} -> {float(weights[-1])!r} ({args.db:+.2f} dB)")

    results = os.path.join(HERE, f"results-{args.model}.json")
    with open(results) as f:
        res = json.load(f)
    res["heldout"] = evaluate_document(doc, heldout_sets(args.model))
    res["rescaled_db"] = round(res.get("rescaled_db", 0.0) + args.db, 3)
    with open(results, "w") as f:
        json.dump(res, f, indent=2)
        f.write("\n")
    for k, r in res["heldout"].items():
        print(f"  drive {int(k):+d}: ESR {r['esr']:.4f}, output peak {r['out_peak_db']:.1f} dBFS "
              f"(reference {r['ref_peak_db']:.1f})")


if __name__ == "__main__":
    main()
