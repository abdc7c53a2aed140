#!/usr/bin/python3
"""A guitar DI the trainer never saw, for checking the models and the channel
levels:

    /usr/bin/python3 tools/models/di.py [--write]

Twelve seconds from corpus.py's string model with its own seed (3; training
uses 1, the held-out set 2): single-note lines, chords, strums, palm-muted
chugs, bends, tremolo picking and a soft passage, at a typical DI level
(phrase peaks at -12 dBFS, velocities varying inside each phrase, the soft
passage 20 dB down). With --write it is stored as
tests/engine/data/guitar-di.wav (16-bit, 48 kHz, mono), which the engine
test plays through both channels. It then prints each committed model's ESR
against its reference amplifier on this DI at drive -1, 0 and +1.
"""

import argparse
import os
import sys
import wave

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import amps  # noqa: E402
import corpus  # noqa: E402
import wavenet  # noqa: E402
from train import MODELS, esr, model_path  # noqa: E402

FS = corpus.FS
SEED = 3
WAV = os.path.join(ROOT, "tests", "engine", "data", "guitar-di.wav")


def warp(note, semitones):
    """Plays `note` with a time-varying pitch shift (semitones per sample)."""
    rate = 2.0 ** (np.asarray(semitones) / 12.0)
    pos = np.concatenate([[0.0], np.cumsum(rate[:-1])])
    pos = pos[pos < len(note) - 1]
    return np.interp(pos, np.arange(len(note)), note)


def phrase_bends(rng, dur):
    """Held notes bent up a whole or half step and back, some with vibrato."""
    out = np.zeros(int(dur * FS))
    t = 0.0
    while t < dur - 0.3:
        length = rng.uniform(0.6, 1.0)
        f = corpus.midi_hz(corpus.OPEN_STRINGS[rng.integers(2, 6)] + rng.integers(5, 15))
        note = corpus.string_note(rng, f, length * 1.3, 10 ** (rng.uniform(-6, 0) / 20), rng.uniform(2.0, 3.0))
        n = len(note)
        tt = np.arange(n) / FS
        up = rng.choice([1.0, 2.0])
        start, rise = rng.uniform(0.05, 0.2), rng.uniform(0.08, 0.2)
        bend = up * np.clip((tt - start) / rise, 0, 1)
        if rng.random() < 0.5:
            bend -= up * np.clip((tt - start - rise - 0.25) / rise, 0, 1)
        else:
            bend += 0.3 * np.sin(2 * np.pi * 5.5 * tt) * (tt > start + rise)
        corpus.place(out, warp(note, bend)[: int(length * FS)], int(t * FS))
        t += length
    return out


def phrase_tremolo(rng, dur):
    """Tremolo picking: one note picked 12 to 16 times a second, moving now and then."""
    out = np.zeros(int(dur * FS))
    step = 1.0 / rng.uniform(12, 16)
    midi = corpus.OPEN_STRINGS[rng.integers(0, 4)] + rng.integers(0, 12)
    t = 0.0
    while t < dur - 0.05:
        if rng.random() < 0.08:
            midi += rng.choice([-2, -1, 1, 2, 3])
        vel = 10 ** (rng.uniform(-6, 0) / 20)
        note = corpus.string_note(rng, corpus.midi_hz(midi), step + 0.01, vel, rng.uniform(1.0, 2.0),
                                  mute=rng.random() < 0.3)
        corpus.place(out, note, int(t * FS))
        t += step
    return out


def make_di():
    rng = np.random.default_rng(SEED)
    parts = [
        corpus.normalise(corpus.pickup_filter(corpus.phrase_notes(rng, 2.0))),
        corpus.normalise(corpus.pickup_filter(corpus.phrase_chords(rng, 2.0))),
        corpus.normalise(corpus.pickup_filter(phrase_bends(rng, 2.0))),
        corpus.normalise(corpus.pickup_filter(corpus.phrase_chugs(rng, 2.0))),
        corpus.normalise(corpus.pickup_filter(phrase_tremolo(rng, 1.5))),
        corpus.normalise(corpus.pickup_filter(corpus.phrase_chords(rng, 1.5, strum_pattern=True))),
        corpus.normalise(corpus.pickup_filter(corpus.phrase_notes(rng, 1.0)), corpus.PHRASE_PEAK_DB - 20.0),
    ]
    gap = np.zeros(int(0.05 * FS))
    x = np.concatenate([np.concatenate([p, gap]) for p in parts])
    # an interface's noise floor under everything
    return x + rng.standard_normal(len(x)) * 10 ** (-95 / 20)


def write_wav(path, x):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(FS)
        w.writeframes(pcm.tobytes())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--write", action="store_true")
    args = ap.parse_args()
    x = make_di()
    if args.write:
        write_wav(WAV, x)
        print(f"{WAV}: {len(x) / FS:.1f} s, peak {20 * np.log10(np.max(np.abs(x))):.1f} dBFS, "
              f"RMS {10 * np.log10(np.mean(x ** 2)):.1f} dBFS")
    x = np.round(x * 32767) / 32767  # what the test plays
    for name in sorted(MODELS):
        doc = wavenet.load_model(model_path(name))
        for setting in (-1, 0, 1):
            xi = corpus.front(name, x, corpus.drive_db(name, setting))
            y = wavenet.numpy_forward(doc, xi)
            t = amps.AMPS[name](xi)
            print(f"{name} drive {setting:+d}: ESR {esr(y, t):.4f}, model output peak "
                  f"{20 * np.log10(np.max(np.abs(y))):.1f} dBFS, RMS {10 * np.log10(np.mean(y ** 2)):.1f} dBFS")


if __name__ == "__main__":
    main()
