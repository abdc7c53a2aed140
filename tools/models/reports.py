#!/usr/bin/python3
"""Pictures of the committed models next to their reference amplifiers:
tools/reports/models-<model>-harmonics.png (a 220 Hz sine at several input
levels, harmonics visible) and models-<model>-chord.png (a strummed chord
through reference and model, whole and zoomed)."""

import os

# numpy's BLAS would otherwise take every core; the machine is shared
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import amps  # noqa: E402
import corpus  # noqa: E402
import plot  # noqa: E402
import wavenet  # noqa: E402
from train import MODELS, model_path  # noqa: E402

FS = corpus.FS
REPORTS = os.path.join(ROOT, "tools", "reports")
TITLES = {"heavy": "Heavy (6505_red_mxr.nam)", "clean": "Clean (jcm2000_clean.nam)"}
LEVELS = {"heavy": [-36, -24, -12, 0], "clean": [-24, -12, 0, 6]}


def spectrum_db(y):
    w = np.blackman(len(y))
    return np.fft.rfftfreq(len(y), 1 / FS), 20 * np.log10(2 * np.abs(np.fft.rfft(y * w)) / w.sum() + 1e-9)


def spectrum_report(name, doc):
    fig = plot.Figure(1100, 900, f"{TITLES[name]}: 220 Hz sine at four input levels (grey: reference amp)")
    t = np.arange(FS) / FS
    for i, level in enumerate(LEVELS[name]):
        x = 10 ** (level / 20) * np.sin(2 * np.pi * 220 * t)
        y = wavenet.numpy_forward(doc, x)[FS // 2:]
        r = amps.AMPS[name](x)[FS // 2:]
        f, sy = spectrum_db(y)
        _, sr = spectrum_db(r)
        h = [sy[np.argmin(np.abs(f - 220 * k))] for k in (1, 2, 3)]
        box = (80, 60 + i * 208, 990, 160)
        fig.panel(box, [(f, sr, plot.GREY, 2.5, "reference"), (f, sy, plot.COLORS[i], 1.2, "model")],
                  (50, 20000), (-140, 5), xlog=True,
                  title=f"input {level:+d} dBFS: fundamental {h[0]:.1f} dBFS, H2 {h[1] - h[0]:.1f} dBc, "
                        f"H3 {h[2] - h[0]:.1f} dBc",
                  xticks=[50, 100, 220, 440, 660, 1000, 2000, 5000, 10000, 20000],
                  yticks=[-120, -80, -40, 0], ylabel="dBFS",
                  xlabel="frequency (Hz)" if i == 3 else "")
    path = os.path.join(REPORTS, f"models-{name}-harmonics.png")
    fig.save(path)
    return path


def chord_report(name, doc):
    rng = np.random.default_rng(5)
    chord = corpus.normalise(corpus.pickup_filter(corpus.phrase_chords(rng, 1.0)))[: int(0.8 * FS)]
    fig = plot.Figure(1100, 900, f"{TITLES[name]}: strummed chord at -12 dBFS, reference (grey) and model")
    rows = [(0, "drive 0, whole chord", None), (0, "drive 0, 15 ms", (0.10, 0.115)),
            (1, "drive +1, 15 ms", (0.10, 0.115)), (-1, "drive -1, 15 ms", (0.10, 0.115))]
    for i, (setting, label, zoom) in enumerate(rows):
        xi = corpus.front(name, chord, corpus.drive_db(name, setting))
        y = wavenet.numpy_forward(doc, xi)
        r = amps.AMPS[name](xi)
        e = np.sum((y - r) ** 2) / np.sum(r ** 2)
        tt = np.arange(len(y)) / FS
        lo, hi = zoom if zoom else (0, len(y) / FS)
        sel = (tt >= lo) & (tt <= hi)
        lim = 1.1 * max(np.max(np.abs(r[sel])), np.max(np.abs(y[sel])), 1e-3)
        series = [(tt[sel], r[sel], plot.GREY, 3.0, "reference"), (tt[sel], y[sel], plot.COLORS[1], 1.0, "model")]
        if zoom:
            series.append((tt[sel], (y - r)[sel], plot.COLORS[0], 1.0, "difference"))
        box = (80, 60 + i * 208, 990, 160)
        fig.panel(box, series, (lo, hi), (-lim, lim), title=f"{label}: ESR {e:.4f} over the chord",
                  xticks=list(np.round(np.linspace(lo, hi, 9), 3)), yticks=[0], ylabel="sample",
                  xlabel="time (s)" if i == 3 else "")
    path = os.path.join(REPORTS, f"models-{name}-chord.png")
    fig.save(path)
    return path


def level_summary(name, doc):
    """Held-out material at -12 dBFS peak straight into the model (no
    front end), output peak and RMS."""
    from train import join
    phrases = corpus.make_corpus(2, 24)
    x = join([p for _, p in phrases])
    y = wavenet.numpy_forward(doc, x)
    print(f"{name}: -12 dBFS-peak held-out input straight into the model: output peak "
          f"{20 * np.log10(np.max(np.abs(y))):.1f} dBFS, RMS {10 * np.log10(np.mean(y ** 2)):.1f} dBFS")
    path = os.path.join(HERE, f"results-{name}.json")
    if os.path.exists(path):
        import json
        with open(path) as f:
            res = json.load(f)["heldout"]
        for k in ("-1", "0", "1"):
            r = res[k]
            print(f"{name} drive {int(k):+d}: ESR {r['esr']:.4f}, model input peak {r['in_peak_db']:.1f} dBFS, "
                  f"output peak {r['out_peak_db']:.1f} dBFS (reference {r['ref_peak_db']:.1f})")


def main(names=None):
    os.makedirs(REPORTS, exist_ok=True)
    for name in names or sorted(MODELS):
        doc = wavenet.load_model(model_path(name))
        print(spectrum_report(name, doc))
        print(chord_report(name, doc))
        level_summary(name, doc)


if __name__ == "__main__":
    main(sys.argv[1:])
