#!/usr/bin/python3
"""Designs the two cabinet impulse responses and writes them as 32-bit float WAV files.

Each response imitates a closed-back 4x12 guitar cabinet with a dynamic microphone
close to the cone: a magnitude response (box resonance, low cut, presence region,
cone breakup ripples, steep top end) is drawn on a dense grid, turned into a
minimum-phase impulse through the real cepstrum, delayed so that the largest sample
lands on a fixed frame, faded out and scaled so that this sample is exactly 1.0.

Everything is computed from fixed numbers and a fixed seed, and the WAV bytes are
packed by hand, so running the tool again gives byte-identical files.

Usage:
    /usr/bin/python3 tools/ir/make_ir.py            # write resources/ir/*.wav and plots
    /usr/bin/python3 tools/ir/make_ir.py --check    # only measure the committed files
    /usr/bin/python3 tools/ir/make_ir.py --verify-reproducible   # regenerate in memory, compare bytes
"""

import argparse
import hashlib
import os
import struct
import sys

try:
    import numpy as np
except ImportError:  # the committed files are checked by the C++ tests; this tool needs numpy
    print("SKIPPED: numpy is not installed for this python")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
IR_DIR = os.path.join(ROOT, "resources", "ir")
REPORT_DIR = os.path.join(ROOT, "tools", "reports")

SAMPLE_RATE = 48000
LENGTH = 7200            # 150 ms
DESIGN_FFT = 1 << 17     # dense grid: the cepstral fold needs far more points than the response is long
FLOOR_DB = -100.0        # keeps log|H| finite at DC and far above the cone roll-off
FADE_START = 0.075       # seconds

sys.path.insert(0, HERE)
import ircheck  # noqa: E402  (measurements shared by the tool and its check mode)


# --------------------------------------------------------------------------------------
# Magnitude building blocks (analogue prototypes evaluated at f, linear magnitude)

def high_pass2(f, f0, q):
    x = f / f0
    return x * x / np.sqrt((1.0 - x * x) ** 2 + (x / q) ** 2)


def low_pass2(f, f0, q):
    x = f / f0
    return 1.0 / np.sqrt((1.0 - x * x) ** 2 + (x / q) ** 2)


def bell_db(f, f0, q, gain_db):
    """Peaking band in dB on a log-frequency axis (a Gaussian in octaves, width set by q)."""
    octaves = np.log2(np.maximum(f, 1e-3) / f0)
    bandwidth = 1.0 / q  # roughly the octave width at half gain
    return gain_db * np.exp(-0.5 * (octaves / (0.5 * bandwidth)) ** 2)


def butter_low_pass(f, f0, order):
    return 1.0 / np.sqrt(1.0 + (f / f0) ** (2 * order))


# --------------------------------------------------------------------------------------
# The two cabinets

CABINETS = {
    # Vintage-30 style speaker: tight low end, scooped low mids, an aggressive, jagged
    # upper-mid peak around 3 kHz and a bright edge that falls off a cliff above 5.5 kHz.
    "v30_sm57": dict(
        peak_frame=7,
        seed=30,
        resonance_hz=95.0, resonance_q=1.5,   # sealed-box resonance (12 dB/oct below)
        low_cut_hz=60.0,                      # further 12 dB/oct: little below 70 Hz
        bells=[  # (Hz, q, dB)
            (180.0, 1.0, 1.5),
            (650.0, 0.9, -3.0),     # low-mid scoop
            (1300.0, 1.2, 1.0),
            (3000.0, 1.8, 7.0),     # presence: the aggressive upper mid
            (4400.0, 3.0, 3.0),
        ],
        ripple_band=(1500.0, 6000.0), ripple_count=9, ripple_db=3.0, ripple_q=(6.0, 10.0),
        top_hz=5500.0, top_order=10,          # steep cone roll-off
        gentle_top_hz=9000.0, gentle_top_q=0.7,
        reflections=[(0.0011, 0.20), (0.0034, 0.10)],  # (seconds, amplitude): back panel, floor
    ),
    # Greenback style speaker: looser, warmer low end, a smooth broad mid hump and a
    # top end that starts to fall early and then drops away.
    "greenback_sm57": dict(
        peak_frame=6,
        seed=25,
        resonance_hz=90.0, resonance_q=1.7,
        low_cut_hz=55.0,
        bells=[
            (250.0, 0.7, 1.5),      # warmth
            (1500.0, 0.8, 4.0),     # broad, gentle mid hump
            (3200.0, 1.2, -1.5),
        ],
        ripple_band=(1000.0, 4500.0), ripple_count=5, ripple_db=1.2, ripple_q=(4.0, 7.0),
        top_hz=5000.0, top_order=5,
        gentle_top_hz=4200.0, gentle_top_q=0.6,  # early, soft roll-off ahead of the steep one
        reflections=[(0.0013, 0.16), (0.0041, 0.08)],
    ),
}


def magnitude_db(f, c):
    """Designed magnitude in dB (peak at 0 dB) on the frequency grid f."""
    mag = high_pass2(f, c["resonance_hz"], c["resonance_q"])
    mag = mag * high_pass2(f, c["low_cut_hz"], 0.7071)
    mag = mag * butter_low_pass(f, c["top_hz"], c["top_order"])
    mag = mag * low_pass2(f, c["gentle_top_hz"], c["gentle_top_q"])
    # Early reflections inside and around the cabinet: |1 + a e^(-j w d)|; with a < 1 each is
    # minimum-phase, so the cepstral step turns it back into a delayed echo.
    for delay, amp in c["reflections"]:
        mag = mag * np.abs(1.0 + amp * np.exp(-2j * np.pi * f * delay))
    db = 20.0 * np.log10(np.maximum(mag, 1e-12))
    for hz, q, g in c["bells"]:
        db += bell_db(f, hz, q, g)
    # Cone breakup: narrow seeded peaks and notches, stronger towards the top.
    rng = np.random.default_rng(c["seed"])
    lo, hi = c["ripple_band"]
    centres = np.exp(np.linspace(np.log(lo), np.log(hi), c["ripple_count"]))
    centres *= np.exp(rng.uniform(-0.08, 0.08, size=centres.size))
    for i, hz in enumerate(centres):
        sign = 1.0 if i % 2 == 0 else -1.0
        depth = c["ripple_db"] * rng.uniform(0.6, 1.0) * (0.6 + 0.4 * i / max(1, centres.size - 1))
        db += bell_db(f, hz, rng.uniform(*c["ripple_q"]), sign * depth)
    db -= db.max()
    return np.maximum(db, FLOOR_DB)


def minimum_phase(db):
    """Minimum-phase impulse for a magnitude given on the full rfft grid of DESIGN_FFT points."""
    n = DESIGN_FFT
    log_mag = db * (np.log(10.0) / 20.0)
    cep = np.fft.irfft(log_mag, n)
    fold = np.zeros(n)
    fold[0] = cep[0]
    fold[1:n // 2] = 2.0 * cep[1:n // 2]
    fold[n // 2] = cep[n // 2]
    spectrum = np.exp(np.fft.rfft(fold))
    return np.fft.irfft(spectrum, n)


def design(name):
    """The response of one cabinet as LENGTH float32 samples, largest sample 1.0 at its peak frame."""
    c = CABINETS[name]
    f = np.fft.rfftfreq(DESIGN_FFT, 1.0 / SAMPLE_RATE)
    h = minimum_phase(magnitude_db(f, c))

    # Delay so the largest sample lands exactly on the wanted frame (a few cm of air).
    first = int(np.argmax(np.abs(h[:64])))
    delay = c["peak_frame"] - first
    if delay < 0:
        raise RuntimeError(f"{name}: minimum-phase peak at {first}, after frame {c['peak_frame']}")
    out = np.zeros(LENGTH)
    out[delay:] = h[:LENGTH - delay]

    # Half-cosine fade over the second half so nothing is cut off abruptly at 150 ms
    # (the response is already more than 60 dB down there; this only cleans the tail).
    t = np.arange(LENGTH) / SAMPLE_RATE
    a, b = FADE_START, LENGTH / SAMPLE_RATE
    out *= np.where(t <= a, 1.0, 0.5 * (1.0 + np.cos(np.pi * np.clip((t - a) / (b - a), 0.0, 1.0))))

    # No DC: remove the tiny residual sum with a smooth, low-level bump spread over the tail.
    bump = np.zeros(LENGTH)
    start = int(0.010 * SAMPLE_RATE)
    span = LENGTH - start
    bump[start:] = np.sin(np.pi * np.arange(span) / span) ** 2
    out -= bump * (out.sum() / bump.sum())

    p = c["peak_frame"]
    out /= out[p]
    samples = out.astype(np.float32)
    samples[p] = np.float32(1.0)
    if np.max(np.abs(np.delete(samples, p))) >= 1.0:
        raise RuntimeError(f"{name}: another sample reaches the peak")
    if abs(float(np.sum(samples, dtype=np.float64))) > 1e-5:
        raise RuntimeError(f"{name}: DC left after rounding to float")
    return samples


# --------------------------------------------------------------------------------------
# WAV writer: the exact 80-byte header, little-endian, followed by the raw float32 samples

def wav_bytes(samples, peak_frame):
    assert samples.dtype == np.float32 and samples.size == LENGTH
    data = samples.astype("<f4").tobytes()
    header = b"".join([
        b"RIFF", struct.pack("<I", 4 + 24 + 12 + 24 + 8 + len(data)), b"WAVE",
        b"fmt ", struct.pack("<IHHIIHH", 16, 3, 1, SAMPLE_RATE, SAMPLE_RATE * 4, 4, 32),
        b"fact", struct.pack("<II", 4, LENGTH),
        # PEAK: version 1, time stamp 0 (fixed, so the bytes never change), value, frame.
        b"PEAK", struct.pack("<IIIfI", 16, 1, 0, 1.0, peak_frame),
        b"data", struct.pack("<I", len(data)),
    ])
    assert len(header) == 80
    blob = header + data
    assert len(blob) == 28880
    return blob


def build_all():
    return {name: wav_bytes(design(name), c["peak_frame"]) for name, c in CABINETS.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", action="store_true",
                    help="only measure the committed files and check the sound criteria")
    ap.add_argument("--verify-reproducible", action="store_true",
                    help="regenerate in memory, compare byte for byte with the committed files, then check")
    ap.add_argument("--out", default=IR_DIR, help="directory for the WAV files (default resources/ir)")
    ap.add_argument("--no-plots", action="store_true")
    args = ap.parse_args()

    if args.verify_reproducible:
        same = True
        for name, blob in build_all().items():
            path = os.path.join(IR_DIR, name + ".wav")
            with open(path, "rb") as fh:
                committed = fh.read()
            match = committed == blob
            same &= match
            print(f"{name}.wav: {'identical to' if match else 'DIFFERS from'} the committed file")
        ok = ircheck.check_files(IR_DIR, CABINETS)
        return 0 if (same and ok) else 1

    if not args.check:
        os.makedirs(args.out, exist_ok=True)
        for name, blob in build_all().items():
            path = os.path.join(args.out, name + ".wav")
            with open(path, "wb") as fh:
                fh.write(blob)
            print(f"wrote {path} (sha256 {hashlib.sha256(blob).hexdigest()[:16]})")
    ok = ircheck.check_files(args.out, CABINETS)
    if not args.no_plots and not args.check:
        import irplot
        irplot.plot_all(args.out, REPORT_DIR, CABINETS)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
