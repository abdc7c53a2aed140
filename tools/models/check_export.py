#!/usr/bin/python3
"""Check that the exported model files mean the same to the training tools
and to the C++ library: run the same guitar-like input through the tools'
forward pass and through `nam_run`, and compare sample by sample.

    check_export.py --nam-run PATH [--models-dir DIR] [--torch]

Without --torch: the plain numpy forward pass of each committed file.
With --torch: the trainer's PyTorch model loaded from each committed file,
and a freshly exported random model (checks the exporter's weight order on
weights that were never trained); run it after training, CI has no PyTorch.
Exits 77 (skipped) when PyTorch is not installed, 1 on a mismatch larger
than the tolerance.
"""

import argparse
import os

# numpy's BLAS would otherwise take every core; the machine is shared
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
SKIP = 77

try:
    import numpy as np

    import corpus
    import wavenet
except ImportError as missing:
    print(f"SKIP: {missing}; install python3-numpy and python3-scipy to run the export check")
    sys.exit(SKIP)

TOLERANCE = 1e-4
FILES = ["6505_red_mxr.nam", "jcm2000_clean.nam"]


def test_input():
    """Guitar phrases at three levels, a sweep, and a stretch of silence."""
    rng = np.random.default_rng(3)
    parts = []
    for level, kind in [(-24, "chords"), (-12, "notes"), (0, "chugs"), (-6, "sweep")]:
        p = corpus.make_phrase(rng, kind, 0.5)
        parts.append(p * 10 ** ((level - corpus.PHRASE_PEAK_DB) / 20))
    parts.append(np.zeros(2000))
    return np.concatenate(parts).astype(np.float32)


def run_nam(nam_run, path, x, block):
    with tempfile.TemporaryDirectory() as tmp:
        fin = os.path.join(tmp, "in.f32")
        fout = os.path.join(tmp, "out.f32")
        x.astype("<f4").tofile(fin)
        subprocess.run([nam_run, path, fin, fout, str(block)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return np.fromfile(fout, dtype="<f4").astype(np.float64)


def compare(label, reference, nam_out):
    if len(reference) != len(nam_out):
        print(f"FAIL {label}: {len(nam_out)} samples from nam_run, expected {len(reference)}")
        return False
    diff = float(np.max(np.abs(reference - nam_out)))
    rms = float(np.sqrt(np.mean(reference ** 2)))
    ok = diff <= TOLERANCE and rms > 1e-4
    print(f"{'ok  ' if ok else 'FAIL'} {label}: max |difference| {diff:.2e} (tolerance {TOLERANCE:g}), "
          f"output RMS {rms:.4f}")
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nam-run", required=True)
    ap.add_argument("--models-dir", default=os.path.join(os.path.dirname(os.path.dirname(HERE)),
                                                          "resources", "models"))
    ap.add_argument("--torch", action="store_true")
    args = ap.parse_args()

    x = test_input()
    ok = True
    if not args.torch:
        for name in FILES:
            path = os.path.join(args.models_dir, name)
            doc = wavenet.load_model(path)
            wavenet.check_document(doc)
            ref = wavenet.numpy_forward(doc, x)
            for block in (64, 37):
                ok &= compare(f"{name} numpy vs nam_run (block {block})", ref, run_nam(args.nam_run, path, x, block))
        return 0 if ok else 1

    try:
        import torch
    except ImportError:
        print("SKIP: PyTorch (python3-torch) is not installed; the torch export check did not run")
        return SKIP
    torch.set_num_threads(1)

    for name in FILES:
        path = os.path.join(args.models_dir, name)
        model = wavenet.make_torch_model()
        model.load_flat(wavenet.load_model(path)["weights"])
        ok &= compare(f"{name} torch vs nam_run", model.run(x), run_nam(args.nam_run, path, x, 64))

    # A random model straight out of the exporter: head weights enlarged so that the
    # output has a normal level and every weight group matters.
    torch.manual_seed(2024)
    model = wavenet.make_torch_model()
    with torch.no_grad():
        for arr in model.arrays:
            for p in arr.parameters():
                p.mul_(1.5)
        model.arrays[1].head.weight.mul_(20.0)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "random.nam")
        doc = wavenet.write_model(path, model.flat_weights())
        ref = model.run(x)
        ok &= compare("random exported model torch vs nam_run", ref, run_nam(args.nam_run, path, x, 64))
        ok &= compare("random exported model torch vs numpy", ref, wavenet.numpy_forward(doc, x))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
