"""Minimal line plots with pycairo (no plotting library needed)."""

import math

import cairo
import numpy as np

COLORS = [(0.85, 0.33, 0.10), (0.0, 0.45, 0.74), (0.47, 0.67, 0.19), (0.49, 0.18, 0.56),
          (0.93, 0.69, 0.13)]
GREY = (0.55, 0.55, 0.55)


class Figure:
    def __init__(self, width, height, title):
        self.surface = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
        self.ctx = cairo.Context(self.surface)
        self.ctx.set_source_rgb(1, 1, 1)
        self.ctx.paint()
        self.width = width
        self._text(width / 2, 22, title, 17, center=True, bold=True)

    def _text(self, x, y, s, size=12, center=False, right=False, bold=False, color=(0, 0, 0)):
        c = self.ctx
        c.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL,
                           cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
        c.set_font_size(size)
        ext = c.text_extents(s)
        if center:
            x -= ext.width / 2
        elif right:
            x -= ext.width
        c.set_source_rgb(*color)
        c.move_to(x, y)
        c.show_text(s)

    def panel(self, box, series, xlim, ylim, title="", xlabel="", ylabel="", xlog=False,
              xticks=None, yticks=None, legend_pos="right"):
        """series: list of (x, y, color, width, label)."""
        x0, y0, w, h = box
        c = self.ctx
        fx = (lambda v: math.log10(v)) if xlog else (lambda v: v)
        lx0, lx1 = fx(xlim[0]), fx(xlim[1])

        def px(v):
            return x0 + (fx(v) - lx0) / (lx1 - lx0) * w

        def py(v):
            return y0 + h - (v - ylim[0]) / (ylim[1] - ylim[0]) * h

        c.set_source_rgb(0.97, 0.97, 0.97)
        c.rectangle(x0, y0, w, h)
        c.fill()
        c.set_line_width(1)
        for t in (xticks or []):
            c.set_source_rgb(0.85, 0.85, 0.85)
            c.move_to(px(t), y0)
            c.line_to(px(t), y0 + h)
            c.stroke()
            lab = (f"{t / 1000:g}k" if t >= 1000 else f"{t:g}") if xlog else f"{t:g}"
            self._text(px(t), y0 + h + 14, lab, 10, center=True)
        for t in (yticks or []):
            c.set_source_rgb(0.85, 0.85, 0.85)
            c.move_to(x0, py(t))
            c.line_to(x0 + w, py(t))
            c.stroke()
            self._text(x0 - 5, py(t) + 4, f"{t:g}", 10, right=True)
        c.save()
        c.rectangle(x0, y0, w, h)
        c.clip()
        for x, y, color, lw, _ in series:
            x = np.asarray(x, dtype=float)
            y = np.asarray(y, dtype=float)
            keep = (x >= xlim[0]) & (x <= xlim[1])
            x, y = x[keep], np.clip(y[keep], ylim[0] - 1e3, ylim[1] + 1e3)
            if len(x) == 0:
                continue
            c.set_source_rgb(*color)
            c.set_line_width(lw)
            c.move_to(px(x[0]), py(y[0]))
            for a, b in zip(x[1:], y[1:]):
                c.line_to(px(a), py(b))
            c.stroke()
        c.restore()
        c.set_source_rgb(0.3, 0.3, 0.3)
        c.rectangle(x0, y0, w, h)
        c.stroke()
        if title:
            self._text(x0, y0 - 6, title, 12, bold=True)
        if xlabel:
            self._text(x0 + w / 2, y0 + h + 30, xlabel, 11, center=True)
        if ylabel:
            c.save()
            c.translate(x0 - 38, y0 + h / 2)
            c.rotate(-math.pi / 2)
            self._text(0, 0, ylabel, 11, center=True)
            c.restore()
        labels = [(s[2], s[4]) for s in series if s[4]]
        lx = x0 + w - 10 if legend_pos == "right" else x0 + 10
        for i, (color, label) in enumerate(labels):
            yy = y0 + 16 + 15 * i
            c.set_source_rgb(*color)
            c.set_line_width(3)
            if legend_pos == "right":
                self._text(lx, yy + 4, label, 10, right=True)
                c.set_source_rgb(*color)
                ext = c.text_extents(label)
                c.move_to(lx - ext.width - 26, yy)
                c.line_to(lx - ext.width - 6, yy)
            else:
                c.move_to(lx, yy)
                c.line_to(lx + 20, yy)
                c.stroke()
                self._text(lx + 26, yy + 4, label, 10)
            c.stroke()

    def save(self, path):
        self.surface.write_to_png(path)
