"""Measurements of a cabinet impulse response and the sound criteria they must meet.

Used by make_ir.py after writing the files and on its own through `make_ir.py --check`.
"""

import os
import struct

import numpy as np

SAMPLE_RATE = 48000


def read_wav(path):
    """Reads the 80-byte-header float WAV written by make_ir.py; returns (samples, peak_frame)."""
    with open(path, "rb") as fh:
        blob = fh.read()
    assert blob[0:4] == b"RIFF" and blob[8:12] == b"WAVE" and blob[72:76] == b"data", path
    peak_frame = struct.unpack_from("<I", blob, 68)[0]
    n = struct.unpack_from("<I", blob, 76)[0] // 4
    samples = np.frombuffer(blob, dtype="<f4", count=n, offset=80).astype(np.float32)
    return samples, peak_frame


def loader_gain_db(samples, rate=SAMPLE_RATE):
    """Gain the plug-in's loader applies: minus the mean level (dB) of 48 log-spaced FFT bins
    from 200 Hz to 4 kHz of a 32768-point transform of the first 32768 samples."""
    work = np.zeros(32768, dtype=np.float64)
    n = min(samples.size, 32768)
    work[:n] = np.asarray(samples[:n], dtype=np.float32)
    mags = np.abs(np.fft.fft(work))
    total = 0.0
    for j in range(48):
        f = 200.0 * 20.0 ** (j / 47.0)
        x = f * 32768.0 / rate
        k = int(np.floor(x + 0.5))  # positive, so this is rounding halves away from zero
        total += 20.0 * np.log10(mags[k] + 1e-9)
    return -(total / 48.0)


def spectrum_db(samples, nfft=1 << 16):
    spectrum = np.fft.rfft(np.asarray(samples, dtype=np.float64), nfft)
    f = np.fft.rfftfreq(nfft, 1.0 / SAMPLE_RATE)
    return f, np.abs(spectrum) ** 2


def smoothed_db(f, power, centres, fraction=6.0):
    """Power averaged over +-1/(2*fraction) octave around each centre, in dB."""
    out = np.empty(len(centres))
    half = 2.0 ** (0.5 / fraction)
    for i, c in enumerate(centres):
        sel = (f >= c / half) & (f <= c * half)
        out[i] = 10.0 * np.log10(power[sel].mean() + 1e-30)
    return out


def measure(samples):
    f, power = spectrum_db(samples)
    centres = np.exp(np.linspace(np.log(20.0), np.log(20000.0), 600))
    level = smoothed_db(f, power, centres, 6.0)

    def at(hz):
        return float(np.interp(np.log(hz), np.log(centres), level))

    def peak(lo, hi):
        sel = (centres >= lo) & (centres <= hi)
        i = np.argmax(np.where(sel, level, -1e9))
        return float(centres[i]), float(level[i])

    band = (centres >= 200.0) & (centres <= 4000.0)
    mid_db = float(level[band].mean())
    res_hz, res_db = peak(60.0, 250.0)
    pres_hz, pres_db = peak(1000.0, 5000.0)

    # Schroeder backward integration: remaining energy, in dB below the total.
    e = np.asarray(samples, dtype=np.float64) ** 2
    edc = np.cumsum(e[::-1])[::-1]
    edc_db = 10.0 * np.log10(edc / edc[0] + 1e-300)
    below60 = np.nonzero(edc_db <= -60.0)[0]
    decay60_ms = 1000.0 * below60[0] / SAMPLE_RATE if below60.size else float("inf")

    # Onset: energy build-up compared with the minimum-phase version of the same magnitude,
    # which has the fastest build-up possible for that magnitude.
    mp = minimum_phase_of(samples)
    peak_frame = int(np.argmax(np.abs(samples)))
    onset = peak_frame - int(np.argmax(np.abs(mp[:64])))
    cum = np.cumsum(e)
    cum_mp = np.cumsum(mp ** 2)
    win = int(0.005 * SAMPLE_RATE)
    shift = max(onset, 0)
    buildup = float(cum[shift + win] / cum_mp[win])

    return dict(
        loader_gain_db=loader_gain_db(samples),
        resonance_hz=res_hz, resonance_db=res_db - mid_db,
        presence_hz=pres_hz, presence_db=pres_db - mid_db,
        below_70_db=at(50.0) - res_db,          # level at 50 Hz re the resonance
        at_60_db=at(60.0) - res_db,
        at_5k_db=at(5000.0) - mid_db,
        at_8k_db=at(8000.0) - mid_db,
        at_10k_db=at(10000.0) - mid_db,
        centroid_hz=float(np.sum(f * power) / np.sum(power)),
        decay60_ms=decay60_ms,
        dc=float(np.sum(np.asarray(samples, dtype=np.float64))),
        buildup5ms=buildup,
        peak_frame=peak_frame,
        peak_value=float(samples[peak_frame]),
    )


def minimum_phase_of(samples, nfft=1 << 17):
    spectrum = np.abs(np.fft.rfft(np.asarray(samples, dtype=np.float64), nfft))
    log_mag = np.log(np.maximum(spectrum, spectrum.max() * 1e-5))
    cep = np.fft.irfft(log_mag, nfft)
    fold = np.zeros(nfft)
    fold[0] = cep[0]
    fold[1:nfft // 2] = 2.0 * cep[1:nfft // 2]
    fold[nfft // 2] = cep[nfft // 2]
    return np.fft.irfft(np.exp(np.fft.rfft(fold)), nfft)


CRITERIA = [
    # (key, test, text)
    ("resonance_hz", lambda v: 85.0 <= v <= 125.0, "box resonance 85..125 Hz"),
    ("below_70_db", lambda v: v <= -12.0, "50 Hz at least 12 dB under the resonance"),
    ("at_8k_db", lambda v: v <= -20.0, "8 kHz at least 20 dB under the 200 Hz-4 kHz mean"),
    ("at_10k_db", lambda v: v <= -30.0, "10 kHz at least 30 dB under the 200 Hz-4 kHz mean"),
    ("decay60_ms", lambda v: v <= 100.0, "60 dB energy decay within 100 ms"),
    ("dc", lambda v: abs(v) <= 1e-4, "sum of samples (DC) below 1e-4"),
    ("buildup5ms", lambda v: v >= 0.9, "first 5 ms after onset hold >= 90 % of the minimum-phase energy"),
    ("peak_value", lambda v: v == 1.0, "largest sample exactly 1.0"),
]


def check_files(ir_dir, cabinets):
    ok = True
    results = {}
    for name, c in cabinets.items():
        samples, peak_frame = read_wav(os.path.join(ir_dir, name + ".wav"))
        m = measure(samples)
        results[name] = m
        print(f"\n{name}.wav")
        for k, v in m.items():
            print(f"  {k:16s} {v:.4g}" if isinstance(v, float) else f"  {k:16s} {v}")
        checks = list(CRITERIA) + [("peak_frame", lambda v, p=c["peak_frame"]: v == p, f"peak at frame {c['peak_frame']}")]
        for key, test, text in checks:
            good = bool(test(m[key]))
            ok &= good
            print(f"  [{'ok' if good else 'FAIL'}] {text}")
    v30, gb = results.get("v30_sm57"), results.get("greenback_sm57")
    if v30 and gb:
        pairs = [
            (2500.0 <= v30["presence_hz"] <= 4000.0, "v30: presence peak within 2.5..4 kHz"),
            (v30["presence_db"] > gb["presence_db"], "v30: stronger presence peak than greenback"),
            (v30["centroid_hz"] > gb["centroid_hz"], "v30: brighter (higher spectral centroid)"),
            (v30["at_5k_db"] > gb["at_5k_db"], "greenback: rolls off earlier (less at 5 kHz)"),
        ]
        print()
        for good, text in pairs:
            ok &= good
            print(f"  [{'ok' if good else 'FAIL'}] {text}")
    print("\nall criteria met" if ok else "\nSOME CRITERIA FAILED")
    return ok
