"""PNG plots of the cabinet responses (pycairo, no plotting library needed).

ir-magnitude.png  magnitude responses, each scaled as the plug-in's loader scales it
ir-impulse.png    the first 12 ms of each impulse response, sample by sample
ir-decay.png      backward-integrated energy (Schroeder curve) over the whole 150 ms
"""

import math
import os

import cairo
import numpy as np

import ircheck

COLOURS = {"v30_sm57": (0.85, 0.25, 0.1), "greenback_sm57": (0.15, 0.5, 0.2)}
W, H = 1100, 560
LEFT, RIGHT, TOP, BOTTOM = 80, 30, 50, 60


class Axes:
    def __init__(self, path, title, xlabel, ylabel, x_range, y_range, log_x=False):
        self.path = path
        self.surface = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
        self.ctx = cairo.Context(self.surface)
        self.x0, self.x1 = x_range
        self.y0, self.y1 = y_range
        self.log_x = log_x
        ctx = self.ctx
        ctx.set_source_rgb(1, 1, 1)
        ctx.paint()
        ctx.select_font_face("sans-serif")
        ctx.set_font_size(18)
        ctx.set_source_rgb(0, 0, 0)
        ctx.move_to(LEFT, 30)
        ctx.show_text(title)
        ctx.set_font_size(13)
        ctx.move_to(LEFT + (W - LEFT - RIGHT) / 2 - 40, H - 15)
        ctx.show_text(xlabel)
        ctx.save()
        ctx.move_to(22, TOP + (H - TOP - BOTTOM) / 2 + 40)
        ctx.rotate(-math.pi / 2)
        ctx.show_text(ylabel)
        ctx.restore()

    def px(self, x):
        if self.log_x:
            u = (math.log10(x) - math.log10(self.x0)) / (math.log10(self.x1) - math.log10(self.x0))
        else:
            u = (x - self.x0) / (self.x1 - self.x0)
        return LEFT + u * (W - LEFT - RIGHT)

    def py(self, y):
        v = (y - self.y0) / (self.y1 - self.y0)
        return H - BOTTOM - v * (H - TOP - BOTTOM)

    def grid(self, xticks, yticks, xfmt, yfmt):
        ctx = self.ctx
        ctx.set_line_width(1)
        ctx.set_font_size(12)
        for x in xticks:
            ctx.set_source_rgb(0.85, 0.85, 0.85)
            ctx.move_to(self.px(x), TOP)
            ctx.line_to(self.px(x), H - BOTTOM)
            ctx.stroke()
            ctx.set_source_rgb(0.2, 0.2, 0.2)
            ctx.move_to(self.px(x) - 12, H - BOTTOM + 18)
            ctx.show_text(xfmt(x))
        for y in yticks:
            ctx.set_source_rgb(0.85, 0.85, 0.85)
            ctx.move_to(LEFT, self.py(y))
            ctx.line_to(W - RIGHT, self.py(y))
            ctx.stroke()
            ctx.set_source_rgb(0.2, 0.2, 0.2)
            ctx.move_to(LEFT - 45, self.py(y) + 4)
            ctx.show_text(yfmt(y))
        ctx.set_source_rgb(0, 0, 0)
        ctx.rectangle(LEFT, TOP, W - LEFT - RIGHT, H - TOP - BOTTOM)
        ctx.stroke()

    def line(self, xs, ys, colour, width=2.0, dash=None):
        ctx = self.ctx
        ctx.save()
        ctx.rectangle(LEFT, TOP, W - LEFT - RIGHT, H - TOP - BOTTOM)
        ctx.clip()
        ctx.set_source_rgb(*colour)
        ctx.set_line_width(width)
        if dash:
            ctx.set_dash(dash)
        first = True
        for x, y in zip(xs, ys):
            y = min(max(y, self.y0 - 10 * (self.y1 - self.y0)), self.y1 + 10 * (self.y1 - self.y0))
            if first:
                ctx.move_to(self.px(x), self.py(y))
                first = False
            else:
                ctx.line_to(self.px(x), self.py(y))
        ctx.stroke()
        ctx.restore()

    def dots(self, xs, ys, colour, r=3.0):
        ctx = self.ctx
        ctx.set_source_rgb(*colour)
        for x, y in zip(xs, ys):
            ctx.arc(self.px(x), self.py(y), r, 0, 2 * math.pi)
            ctx.fill()

    def legend(self, entries, x=None, y=None):
        ctx = self.ctx
        ctx.set_font_size(13)
        x = W - RIGHT - 330 if x is None else x
        y = TOP + 20 if y is None else y
        for text, colour in entries:
            ctx.set_source_rgb(*colour)
            ctx.rectangle(x, y - 9, 18, 4)
            ctx.fill()
            ctx.set_source_rgb(0, 0, 0)
            ctx.move_to(x + 25, y - 2)
            ctx.show_text(text)
            y += 20

    def save(self):
        self.surface.write_to_png(self.path)
        print(f"wrote {self.path}")


def fmt_hz(x):
    return f"{x / 1000:g}k" if x >= 1000 else f"{x:g}"


def plot_all(ir_dir, report_dir, cabinets):
    os.makedirs(report_dir, exist_ok=True)
    data = {}
    for name in cabinets:
        samples, _ = ircheck.read_wav(os.path.join(ir_dir, name + ".wav"))
        data[name] = (samples, ircheck.measure(samples))

    # Magnitude, as the loader scales it (200 Hz..4 kHz mean at 0 dB), raw and 1/6-octave smoothed.
    ax = Axes(os.path.join(report_dir, "ir-magnitude.png"),
              "Cabinet magnitude responses (scaled as loaded: 200 Hz-4 kHz mean = 0 dB)",
              "frequency (Hz)", "level (dB)", (20.0, 20000.0), (-60.0, 15.0), log_x=True)
    ax.grid([20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000], range(-60, 16, 10), fmt_hz, lambda y: f"{y:+d}")
    legend = []
    for name, (samples, m) in data.items():
        gain = m["loader_gain_db"]
        f, power = ircheck.spectrum_db(samples)
        sel = f >= 20.0
        raw = 10.0 * np.log10(power[sel] + 1e-30) + gain
        colour = COLOURS.get(name, (0, 0, 1))
        light = tuple(0.55 + 0.45 * c for c in colour)
        step = max(1, int(sel.sum() // 6000))
        ax.line(f[sel][::step], raw[::step], light, 1.0)
        centres = np.exp(np.linspace(np.log(20.0), np.log(20000.0), 400))
        smooth = ircheck.smoothed_db(f, power, centres, 6.0) + gain
        ax.line(centres, smooth, colour, 2.5)
        ax.dots([m["resonance_hz"], m["presence_hz"]],
                [float(np.interp(np.log(m["resonance_hz"]), np.log(centres), smooth)),
                 float(np.interp(np.log(m["presence_hz"]), np.log(centres), smooth))], colour, 5)
        legend.append((f"{name}: loader gain {gain:+.1f} dB, resonance {m['resonance_hz']:.0f} Hz, "
                       f"presence peak {m['presence_hz'] / 1000:.2f} kHz", colour))
    ax.legend(legend, LEFT + 15, H - BOTTOM - 60)
    ax.save()

    # Impulse: first 12 ms.
    n = int(0.012 * ircheck.SAMPLE_RATE)
    ax = Axes(os.path.join(report_dir, "ir-impulse.png"), "Impulse responses, first 12 ms (peak = 1.0)",
              "time (ms)", "amplitude", (0.0, 12.0), (-1.05, 1.05))
    ax.grid(range(0, 13), [-1.0, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1.0], lambda x: f"{x:g}", lambda y: f"{y:g}")
    legend = []
    for name, (samples, m) in data.items():
        colour = COLOURS.get(name, (0, 0, 1))
        t = 1000.0 * np.arange(n) / ircheck.SAMPLE_RATE
        ax.line(t, samples[:n], colour, 1.6)
        ax.dots(t[:24], samples[:24], colour, 2.2)
        legend.append((f"{name}: peak 1.0 at frame {m['peak_frame']}", colour))
    ax.legend(legend)
    ax.save()

    # Energy decay over the whole file.
    ax = Axes(os.path.join(report_dir, "ir-decay.png"), "Energy decay (Schroeder backward integration)",
              "time (ms)", "remaining energy (dB)", (0.0, 150.0), (-100.0, 0.0))
    ax.grid(range(0, 151, 10), range(-100, 1, 10), lambda x: f"{x:g}", lambda y: f"{y:d}")
    legend = []
    for name, (samples, m) in data.items():
        colour = COLOURS.get(name, (0, 0, 1))
        e = np.asarray(samples, dtype=np.float64) ** 2
        edc = np.cumsum(e[::-1])[::-1]
        edc_db = 10.0 * np.log10(edc / edc[0] + 1e-30)
        t = 1000.0 * np.arange(samples.size) / ircheck.SAMPLE_RATE
        ax.line(t, edc_db, colour, 2.0)
        legend.append((f"{name}: -60 dB at {m['decay60_ms']:.1f} ms", colour))
    ax.line([0, 150], [-60, -60], (0.4, 0.4, 0.4), 1.0, dash=[6, 4])
    ax.legend(legend)
    ax.save()
