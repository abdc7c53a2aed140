"""Reference amplifiers in software, the things the WaveNets learn to imitate.

Both are causal Wiener-Hammerstein cascades: linear filters (RBJ biquads
and one-pole sections, run with scipy.signal) between memoryless
nonlinearities, processed at 4x the model rate with causal elliptic
anti-alias filters so that the clipping stages do not fold harmonics back
into the band. Every filter decays well within the model's receptive field
(4093 samples, 85 ms at 48 kHz); there is no reverb and no cabinet (the
cabinet is a separate impulse response in the plug-in).

Heavy: a clean boost pedal (high-passed, mid-focused, mildly clipping) in
front of a tight high-gain amplifier: four cascaded asymmetric triode
stages with coupling high-passes and Miller low-passes between them, a
mid-scooped tone stack, and a push-pull power stage with a low resonance
bump and a presence lift.

Clean: a glassy clean amplifier: one bright gain stage with lots of
headroom, a tone stack with a light mid cut, a gentle second stage and a
power stage that only starts to compress and break up when driven hard.
"""

import numpy as np
import scipy.signal as ss

FS = 48000
OS = 4
FS_OS = FS * OS

# Output level of each amplifier (and so of its model). Set so that at default knobs
# a guitar DI comes out of both channels of the plug-in about equally loud (near
# -18 dBFS RMS) and Heavy stays clear of the output clipper: Heavy 12 dB under and
# Clean 3 dB over the levels the models were first trained at (tools/models/rescale.py
# moved the trained models with them).
OUTPUT_LEVEL = {"heavy": 0.5 * 10 ** (-12 / 20), "clean": 0.9 * 10 ** (3 / 20)}


# ---------------------------------------------------------------------------
# filter helpers (second-order sections so they can be chained)

def _biquad(b0, b1, b2, a0, a1, a2):
    return np.array([[b0 / a0, b1 / a0, b2 / a0, 1.0, a1 / a0, a2 / a0]])


def lowpass(f, q=0.7071, fs=FS_OS):
    w = 2 * np.pi * f / fs
    al = np.sin(w) / (2 * q)
    c = np.cos(w)
    return _biquad((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al)


def highpass(f, q=0.7071, fs=FS_OS):
    w = 2 * np.pi * f / fs
    al = np.sin(w) / (2 * q)
    c = np.cos(w)
    return _biquad((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al)


def peaking(f, q, gain_db, fs=FS_OS):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f / fs
    al = np.sin(w) / (2 * q)
    c = np.cos(w)
    return _biquad(1 + al * a, -2 * c, 1 - al * a, 1 + al / a, -2 * c, 1 - al / a)


def shelf(f, gain_db, high, q=0.7071, fs=FS_OS):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f / fs
    al = np.sin(w) / (2 * q)
    c = np.cos(w)
    sa = 2 * np.sqrt(a) * al
    if high:
        return _biquad(a * ((a + 1) + (a - 1) * c + sa), -2 * a * ((a - 1) + (a + 1) * c),
                       a * ((a + 1) + (a - 1) * c - sa), (a + 1) - (a - 1) * c + sa,
                       2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - sa)
    return _biquad(a * ((a + 1) - (a - 1) * c + sa), 2 * a * ((a - 1) - (a + 1) * c),
                   a * ((a + 1) - (a - 1) * c - sa), (a + 1) + (a - 1) * c + sa,
                   -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - sa)


def onepole_lp(f, fs=FS_OS):
    p = np.exp(-2 * np.pi * f / fs)
    return np.array([[1 - p, 0, 0, 1, -p, 0]])


def onepole_hp(f, fs=FS_OS):
    p = np.exp(-2 * np.pi * f / fs)
    return np.array([[(1 + p) / 2, -(1 + p) / 2, 0, 1, -p, 0]])


def run(sections, x):
    return ss.sosfilt(np.vstack(sections), x)


_AA = ss.ellip(10, 0.05, 100, 19500 / (FS_OS / 2), output="sos")


def upsample(x):
    y = np.zeros(len(x) * OS)
    y[::OS] = x * OS
    return ss.sosfilt(_AA, y)


def downsample(y):
    return ss.sosfilt(_AA, y)[::OS]


# ---------------------------------------------------------------------------
# nonlinearities

def triode(v, bias, drive=1.0):
    """Asymmetric triode-like transfer: the positive swing (towards grid
    conduction) clips harder than the negative one (towards cut-off), and a
    bias offset adds even harmonics. Zero in, zero out; slope 1 at zero."""
    v = drive * v
    pos = np.tanh(v + bias) - np.tanh(bias)
    slope = 1 - np.tanh(bias) ** 2
    y = pos / slope
    # softer, later cut-off on the negative side
    neg = np.where(v < 0, v / (1 + (np.abs(v) / 2.2) ** 2.5) ** (1 / 2.5), v)
    neg_mix = np.where(v < 0, 0.35, 0.0)
    return (1 - neg_mix) * y + neg_mix * neg


def soft_clip(v, knee):
    """Symmetric smooth limiter: linear for |v| << knee, saturating at knee."""
    return knee * np.tanh(v / knee)


# ---------------------------------------------------------------------------
# Heavy

def heavy_amp(x):
    x = np.asarray(x, dtype=np.float64)
    u = upsample(x)
    # Boost pedal: cuts lows, lifts the mids, +15 dB, clips gently only
    # near its supply rails.
    b = run([onepole_hp(30), highpass(420, 0.6), peaking(800, 0.7, 5.0), onepole_lp(5500)], u) * 5.6
    b = soft_clip(b, 2.5)
    # Preamp: four inverting, asymmetric triode stages.
    v = run([onepole_hp(40)], b)
    v = -triode(v * 9.0, 0.35)
    v = run([onepole_hp(120), onepole_lp(11000)], v)
    v = -triode(v * 7.0, -0.3)
    v = run([onepole_hp(90), onepole_lp(7500)], v)
    v = -triode(v * 4.0, 0.25)
    v = run([onepole_hp(60), onepole_lp(6500)], v)
    v = -triode(v * 2.5, -0.2)
    # Tone stack: tight lows, scooped mids, forward upper mids.
    v = run([shelf(110, 2.0, False), peaking(520, 0.8, -6.5), peaking(2400, 0.9, 3.0),
             shelf(4200, -2.0, True), onepole_hp(70)], v)
    # Power stage: push-pull soft clip after a low resonance bump and a
    # presence lift, output transformer roll-off.
    v = run([peaking(105, 1.2, 3.5), shelf(3500, 2.5, True)], v)
    v = soft_clip(v * 0.9, 1.2)
    v = run([onepole_hp(30), lowpass(9000, 0.6)], v)
    return downsample(v) * OUTPUT_LEVEL["heavy"]


# ---------------------------------------------------------------------------
# Clean

def clean_amp(x):
    x = np.asarray(x, dtype=np.float64)
    u = upsample(x)
    # Bright first stage: a bright cap lifts the highs, lots of headroom.
    v = run([onepole_hp(25), shelf(2800, 4.0, True, 0.6)], u) * 2.0
    v = -triode(v * 0.55, 0.15) / 0.55
    v = run([onepole_hp(60), onepole_lp(14000)], v)
    # Tone stack: slight bass shelf, light mid cut, sparkling top.
    v = run([shelf(130, 1.5, False), peaking(650, 0.7, -3.0), shelf(3200, 3.0, True, 0.7)], v)
    # Second stage: clean until very hot.
    v = -triode(v * 0.3, -0.1) / 0.3
    v = run([onepole_hp(40)], v)
    # Power stage: compresses and breaks up only when driven hard.
    v = soft_clip(v * 0.5, 1.6) + 0.06 * soft_clip(v * 0.5, 0.4)
    v = run([onepole_hp(25), lowpass(12000, 0.6)], v)
    return downsample(v) * OUTPUT_LEVEL["clean"]


AMPS = {"heavy": heavy_amp, "clean": clean_amp}
