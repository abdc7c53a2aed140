"""Synthetic DI guitar corpus and the channel front ends that sit in front
of the models in the plug-in.

Strings are Karplus-Strong loops (noise-burst pluck, pick-position comb,
loop low-pass whose darkness and decay depend on the playing style) with a
pickup resonance. Phrases: single-note lines, open and barre chords,
palm-muted power-chord chugs, strum patterns, sine sweeps, steady sines and
quiet passages. Every phrase is normalised to a peak of -12 dBFS (the level
the plug-in's input level learner delivers); the trainer then scales phrases
over the whole level range the drive control produces.
"""

import numpy as np
import scipy.signal as ss

FS = 48000
PHRASE_PEAK_DB = -12.0

# open strings, low to high (standard tuning); phrases transpose them
OPEN_STRINGS = np.array([40, 45, 50, 55, 59, 64])  # MIDI notes E2..E4


def midi_hz(m):
    return 440.0 * 2 ** ((m - 69) / 12)


def pickup_filter(x):
    # passive pickup into a cable: resonance near 3 kHz, roll-off above
    b1, a1 = _peak(3000, 1.4, 4.0)
    b2, a2 = ss.butter(2, 7000 / (FS / 2))
    b3, a3 = ss.butter(1, 50 / (FS / 2), "high")
    return ss.lfilter(b3, a3, ss.lfilter(b2, a2, ss.lfilter(b1, a1, x)))


def _peak(f, q, g):
    a = 10 ** (g / 40)
    w = 2 * np.pi * f / FS
    al = np.sin(w) / (2 * q)
    c = np.cos(w)
    return (np.array([1 + al * a, -2 * c, 1 - al * a]) / (1 + al / a),
            np.array([1 + al / a, -2 * c, 1 - al / a]) / (1 + al / a))


def string_note(rng, freq, dur, vel, t60, mute=False, bright=None):
    """One plucked string, vectorised one period at a time."""
    n_total = int(dur * FS)
    period = FS / freq
    n = max(8, int(round(period - 0.5)))
    if bright is None:
        bright = 0.35 + 0.6 * vel
    # excitation: one period of noise, low-passed by the pick's softness
    burst = rng.uniform(-1, 1, n)
    fc = 800 + 9000 * bright ** 2
    b, a = ss.butter(1, min(fc, 20000) / (FS / 2))
    burst = ss.lfilter(b, a, burst)
    m = max(1, int(n * rng.uniform(0.08, 0.3)))       # pick position comb
    burst = burst - np.concatenate([np.zeros(m), burst[:-m]])
    if mute:
        taps = np.array([0.3, 0.4, 0.3])
    else:
        s = 0.5 - 0.12 * bright
        taps = np.array([1 - s, s, 0.0])
    g = 10 ** (-3 * (n + 1) / (t60 * FS))
    pad = n + 2
    y = np.zeros(pad + n_total)
    e = np.zeros(pad + n_total)
    e[pad:pad + n] = burst
    for start in range(pad, pad + n_total, n):
        stop = min(start + n, pad + n_total)
        k = stop - start
        y[start:stop] = e[start:stop] + g * (taps[0] * y[start - n:start - n + k]
                                             + taps[1] * y[start - n - 1:start - n - 1 + k]
                                             + taps[2] * y[start - n - 2:start - n - 2 + k])
    y = y[pad:]
    # release: fade out over the last 15 ms (a lifted finger or a new note)
    r = min(len(y), int(0.015 * FS))
    y[-r:] *= np.linspace(1, 0, r)
    peak = np.max(np.abs(y)) + 1e-12
    return vel * y / peak


def place(out, note, at):
    end = min(len(out), at + len(note))
    if at < len(out):
        out[at:end] += note[:end - at]


def chord_shape(rng, low=False):
    """Fret offsets per string (None = not played)."""
    shapes = [
        [0, 2, 2, 1, 0, 0], [None, 0, 2, 2, 2, 0], [None, None, 0, 2, 3, 2],
        [0, 2, 2, 0, 0, 0], [None, 0, 2, 2, 1, 0], [3, 2, 0, 0, 0, 3],
        [None, 3, 2, 0, 1, 0], [0, 2, 2, 1, 0, None], [None, 0, 2, 0, 2, 0],
    ]
    s = shapes[rng.integers(len(shapes))]
    base = rng.integers(0, 8)
    return [None if f is None else f + base for f in s]


def phrase_notes(rng, dur):
    out = np.zeros(int(dur * FS))
    t = 0.05 * rng.random()
    while t < dur - 0.1:
        string = rng.integers(0, 6)
        fret = rng.integers(0, 17)
        f = midi_hz(OPEN_STRINGS[string] + fret)
        step = rng.choice([0.12, 0.18, 0.25, 0.35, 0.5, 0.8])
        vel = 10 ** (rng.uniform(-14, 0) / 20)
        ring = step + rng.uniform(0.0, 0.05)
        note = string_note(rng, f, ring, vel, rng.uniform(1.0, 3.0))
        place(out, note, int(t * FS))
        t += step
    return out


def phrase_chords(rng, dur, strum_pattern=False):
    out = np.zeros(int(dur * FS))
    t = 0.02 * rng.random()
    shape = chord_shape(rng)
    while t < dur - 0.1:
        if rng.random() < 0.4:
            shape = chord_shape(rng)
        step = rng.choice([0.25, 0.5, 1.0, 1.5]) if not strum_pattern else rng.choice([0.125, 0.25, 0.375])
        vel = 10 ** (rng.uniform(-12, 0) / 20)
        down = rng.random() < 0.6
        spread = rng.uniform(0.004, 0.02 if not strum_pattern else 0.012)
        order = range(6) if down else range(5, -1, -1)
        for i, s in enumerate(order):
            if shape[s] is None:
                continue
            f = midi_hz(OPEN_STRINGS[s] + shape[s])
            v = vel * 10 ** (rng.uniform(-4, 0) / 20)
            note = string_note(rng, f, step + 0.03, v, rng.uniform(1.5, 4.0))
            place(out, note, int((t + i * spread) * FS))
        t += step
    return out


def phrase_chugs(rng, dur):
    """Palm-muted power chords and single-note chugs, drop tunings too."""
    out = np.zeros(int(dur * FS))
    bpm = rng.uniform(90, 190)
    sub = rng.choice([2, 4])
    step = 60 / bpm / sub
    root = rng.integers(-6, 8)   # down to drop C / B
    t = 0.0
    while t < dur - 0.05:
        if rng.random() < 0.15:
            root = rng.integers(-6, 8)
        mute = rng.random() < 0.8
        vel = 10 ** (rng.uniform(-10, 0) / 20)
        intervals = [0, 7] if rng.random() < 0.6 else ([0] if rng.random() < 0.7 else [0, 7, 12])
        length = step * (1.0 if mute else rng.choice([1, 2, 4]))
        for k, iv in enumerate(intervals):
            f = midi_hz(40 + root + iv)
            note = string_note(rng, f, length, vel * (1 if k == 0 else 0.8),
                               rng.uniform(0.08, 0.25) if mute else rng.uniform(1.0, 2.5), mute=mute)
            place(out, note, int((t + 0.003 * k) * FS))
        t += length
        if rng.random() < 0.1:
            t += step  # a rest
    return out


def phrase_sweep(rng, dur):
    n = int(dur * FS)
    t = np.arange(n) / FS
    f0, f1 = rng.uniform(40, 100), rng.uniform(4000, 12000)
    x = ss.chirp(t, f0, dur, f1, method="logarithmic")
    env = 10 ** (np.interp(t, [0, dur], rng.uniform(-20, 0, 2)) / 20)
    return x * env


def phrase_sines(rng, dur):
    n = int(dur * FS)
    out = np.zeros(n)
    seg = n // 3
    for k in range(3):
        f = 10 ** rng.uniform(np.log10(60), np.log10(3000))
        tt = np.arange(seg) / FS
        env = np.minimum(1, np.minimum(tt, tt[::-1]) / 0.01)
        out[k * seg:(k + 1) * seg] = np.sin(2 * np.pi * f * tt) * env * 10 ** (rng.uniform(-20, 0) / 20)
    return out


def phrase_quiet(rng, dur):
    """Soft playing, let-ring tails and near-silence with a pickup noise floor."""
    out = phrase_notes(rng, dur) * 10 ** (rng.uniform(-36, -18) / 20)
    gap = int(rng.uniform(0.3, 0.7) * len(out))
    out[gap:] *= np.exp(-np.arange(len(out) - gap) / (0.05 * FS))
    return out


KINDS = [("notes", 0.24), ("chords", 0.18), ("strums", 0.14), ("chugs", 0.24),
         ("sweep", 0.07), ("sines", 0.05), ("quiet", 0.08)]


def make_phrase(rng, kind, dur):
    if kind == "notes":
        x = phrase_notes(rng, dur)
    elif kind == "chords":
        x = phrase_chords(rng, dur)
    elif kind == "strums":
        x = phrase_chords(rng, dur, strum_pattern=True)
    elif kind == "chugs":
        x = phrase_chugs(rng, dur)
    elif kind == "sweep":
        return normalise(phrase_sweep(rng, dur))
    elif kind == "sines":
        return normalise(phrase_sines(rng, dur))
    else:
        # quiet phrases keep their low level relative to a loud reference
        x = pickup_filter(phrase_quiet(rng, dur))
        x = x / 10 ** (-12 / 20) * 10 ** (PHRASE_PEAK_DB / 20)
        return x + rng.standard_normal(len(x)) * 10 ** (-95 / 20)
    return normalise(pickup_filter(x))


def normalise(x, peak_db=PHRASE_PEAK_DB):
    return x * 10 ** (peak_db / 20) / (np.max(np.abs(x)) + 1e-12)


def make_corpus(seed, seconds, phrase_seconds=(1.5, 3.0)):
    """List of (kind, phrase) adding up to about `seconds` of audio."""
    rng = np.random.default_rng(seed)
    names = [k for k, _ in KINDS]
    probs = np.array([p for _, p in KINDS])
    probs /= probs.sum()
    phrases = []
    total = 0.0
    i = 0
    while total < seconds:
        kind = names[i % len(names)] if i < len(names) else names[rng.choice(len(names), p=probs)]
        dur = rng.uniform(*phrase_seconds)
        phrases.append((kind, make_phrase(rng, kind, dur)))
        total += dur
        i += 1
    return phrases


# ---------------------------------------------------------------------------
# what the plug-in puts in front of each model

# Copies of the plug-in's own settings (the engine's drive table, the Clean
# channel's compressor, pre-emphasis shelf and input trim, the Heavy channel's input
# trim). The C++ test CorpusConstants.MatchThePlugIn runs `corpus.py --constants`
# and fails when they disagree with the prepared channels.
HEAVY_DRIVE_DB = {-1: -24.0, 0: 0.0, 1: 9.0}
CLEAN_DRIVE_DB = {-1: -12.0, 0: 0.0, 1: 12.0}
CLEAN_COMPRESSOR = {"threshold_db": -26.0, "ratio": 2.2, "knee_db": 8.0, "makeup_db": 2.0,
                    "detector_ms": 6.0, "attack_ms": 15.0, "release_ms": 200.0}
CLEAN_SHELF = {"hz": 2000.0, "q": 0.6, "gain_db": 9.0}
CLEAN_INPUT_TRIM_DB = 2.0
HEAVY_INPUT_TRIM_DB = 0.0


def rbj_high_shelf(f, q, gain_db, fs=FS):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f / fs
    al = np.sin(w) / (2 * q)
    c = np.cos(w)
    sa = 2 * np.sqrt(a) * al
    b = np.array([a * ((a + 1) + (a - 1) * c + sa), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - sa)])
    aa = np.array([(a + 1) - (a - 1) * c + sa, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - sa])
    return b / aa[0], aa / aa[0]


def clean_compressor(x, fs=FS):
    """The Clean channel's soft-knee compressor (CLEAN_COMPRESSOR: -26 dB,
    2.2:1, knee 8 dB, make-up 2 dB, detector 6 ms, attack 15 ms, release 200 ms)."""
    c = CLEAN_COMPRESSOR
    thr, slope, knee, makeup = c["threshold_db"], 1 / c["ratio"] - 1, c["knee_db"], c["makeup_db"]
    det = 1 - np.exp(-1 / (fs * c["detector_ms"] * 0.001))
    power = ss.lfilter([det], [1, -(1 - det)], np.asarray(x, dtype=np.float64) ** 2)
    over = 10 * np.log10(power + 1e-12) - thr
    gr = np.where(2 * over >= knee, slope * over,
                  np.where(2 * over > -knee, slope * (over + knee / 2) ** 2 / (2 * knee), 0.0))
    att = np.exp(-1 / (fs * c["attack_ms"] * 0.001))
    rel = np.exp(-1 / (fs * c["release_ms"] * 0.001))
    out = np.empty_like(gr)
    g = 0.0
    for i, target in enumerate(gr.tolist()):
        c = att if g > target else rel
        g = target + (g - target) * c
        out[i] = g
    return x * 10 ** ((out + makeup) / 20)


def clean_front(x, drive_db):
    """Compressor, +9 dB treble pre-emphasis, +2 dB trim and the drive."""
    y = clean_compressor(x)
    b, a = rbj_high_shelf(CLEAN_SHELF["hz"], CLEAN_SHELF["q"], CLEAN_SHELF["gain_db"])
    y = ss.lfilter(b, a, y)
    return y * 10 ** ((CLEAN_INPUT_TRIM_DB + drive_db) / 20)


def heavy_front(x, drive_db):
    return np.asarray(x, dtype=np.float64) * 10 ** ((HEAVY_INPUT_TRIM_DB + drive_db) / 20)


def front(model, x, drive_db):
    return heavy_front(x, drive_db) if model == "heavy" else clean_front(x, drive_db)


def drive_db(model, setting):
    return (HEAVY_DRIVE_DB if model == "heavy" else CLEAN_DRIVE_DB)[setting]


def constants():
    """The copied plug-in settings, with the shelf's coefficients at 48 kHz."""
    b, a = rbj_high_shelf(CLEAN_SHELF["hz"], CLEAN_SHELF["q"], CLEAN_SHELF["gain_db"])
    return {"heavy_drive_db": {str(k): v for k, v in HEAVY_DRIVE_DB.items()},
            "clean_drive_db": {str(k): v for k, v in CLEAN_DRIVE_DB.items()},
            "clean_compressor": CLEAN_COMPRESSOR,
            "clean_shelf": dict(CLEAN_SHELF, b=list(b), a=list(a)),
            "clean_input_trim_db": CLEAN_INPUT_TRIM_DB,
            "heavy_input_trim_db": HEAVY_INPUT_TRIM_DB}


if __name__ == "__main__":
    import json
    import sys
    if sys.argv[1:] == ["--constants"]:
        print(json.dumps(constants()))
    else:
        sys.exit("usage: corpus.py --constants")
