"""Drawing helpers shared by the background, the switch pictures and the reports:
palette, halftone dots, smooth curves, tentacles and comic lettering."""

import math
import random

import cairo

import lettering

INK = 0x151012
TAN = 0xf3dcb3
ORANGE = 0xff5a1c
CREAM = 0xf7e7c9
TAN_DARK = 0xd1bd9a          # tan darkened by 0.16: the eyelid's shadow end
SKIN_SHADE = 0xd9a877
DEEP = 0x2a1719              # night behind the creature
RUST = 0xc8400f


def rgb(value):
    return ((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0


def source(ctx, value, alpha=1.0):
    r, g, b = rgb(value)
    ctx.set_source_rgba(r, g, b, alpha)


def stroke_ink(ctx, width, preserve=False, colour=INK, alpha=1.0):
    source(ctx, colour, alpha)
    ctx.set_line_width(width)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    if preserve:
        ctx.stroke_preserve()
    else:
        ctx.stroke()


def fill(ctx, colour, alpha=1.0, preserve=False):
    source(ctx, colour, alpha)
    if preserve:
        ctx.fill_preserve()
    else:
        ctx.fill()


def rounded_rect(ctx, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def halftone(ctx, box, spacing, radius_at, colour, alpha=1.0, angle=45.0):
    """Fills a screen of dots over `box` (x0, y0, x1, y1); radius_at(x, y) gives each
    dot's radius in pixels (dots below 0.35 px are left out). The caller clips."""
    x0, y0, x1, y1 = box
    a = math.radians(angle)
    ca, sa = math.cos(a), math.sin(a)
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    half = math.hypot(x1 - x0, y1 - y0) / 2 + spacing
    n = int(half / spacing) + 1
    for j in range(-n, n + 1):
        for i in range(-n, n + 1):
            u, v = i * spacing, j * spacing
            x = cx + u * ca - v * sa
            y = cy + u * sa + v * ca
            if x < x0 - spacing or x > x1 + spacing or y < y0 - spacing or y > y1 + spacing:
                continue
            r = radius_at(x, y)
            if r >= 0.35:
                ctx.new_sub_path()
                ctx.arc(x, y, min(r, spacing * 0.72), 0, 2 * math.pi)
    source(ctx, colour, alpha)
    ctx.fill()


def catmull(points, samples=12, closed=False):
    """Points of a uniform Catmull-Rom curve through `points`."""
    pts = list(points)
    n = len(pts)
    out = []
    count = n if closed else n - 1
    for i in range(count):
        p0 = pts[(i - 1) % n] if closed else pts[max(i - 1, 0)]
        p1 = pts[i % n]
        p2 = pts[(i + 1) % n]
        p3 = pts[(i + 2) % n] if closed else pts[min(i + 2, n - 1)]
        for s in range(samples):
            t = s / samples
            t2, t3 = t * t, t * t * t
            out.append(tuple(0.5 * ((2 * p1[k]) + (-p0[k] + p2[k]) * t
                                    + (2 * p0[k] - 5 * p1[k] + 4 * p2[k] - p3[k]) * t2
                                    + (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) * t3)
                             for k in range(2)))
    if not closed:
        out.append(tuple(pts[-1]))
    return out


def smooth_closed(ctx, points):
    """A closed smooth curve through `points` as cubic segments."""
    n = len(points)
    ctx.move_to(*points[0])
    for i in range(n):
        p0, p1, p2, p3 = points[i - 1], points[i], points[(i + 1) % n], points[(i + 2) % n]
        ctx.curve_to(p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6,
                     p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6, p2[0], p2[1])
    ctx.close_path()


def polyline(ctx, points, closed=False):
    ctx.move_to(*points[0])
    for p in points[1:]:
        ctx.line_to(*p)
    if closed:
        ctx.close_path()


def tentacle(ctx, spine, base_width, tip_width, side=1, skin=TAN, shade=SKIN_SHADE,
             sucker=CREAM, sucker_ring=0xf08a5a, suckers=True, outline=7.0):
    """A tapering arm along the Catmull-Rom curve through `spine`, shaded and lined
    on one side (`side` +1 or -1 picks the side of the suckers)."""
    pts = catmull(spine, samples=16)
    # Arc length, for the taper.
    lengths = [0.0]
    for a, b in zip(pts, pts[1:]):
        lengths.append(lengths[-1] + math.hypot(b[0] - a[0], b[1] - a[1]))
    total = lengths[-1]
    left, right, normals, widths = [], [], [], []
    for k, p in enumerate(pts):
        a = pts[max(k - 1, 0)]
        b = pts[min(k + 1, len(pts) - 1)]
        dx, dy = b[0] - a[0], b[1] - a[1]
        d = math.hypot(dx, dy) or 1.0
        nx, ny = -dy / d, dx / d
        t = lengths[k] / total
        w = tip_width + (base_width - tip_width) * (1 - t) ** 0.85
        widths.append(w)
        normals.append((nx, ny))
        left.append((p[0] + nx * w / 2, p[1] + ny * w / 2))
        right.append((p[0] - nx * w / 2, p[1] - ny * w / 2))

    def body():
        polyline(ctx, left)
        tip = pts[-1]
        end_angle = math.atan2(normals[-1][1], normals[-1][0])
        ctx.arc_negative(tip[0], tip[1], widths[-1] / 2, end_angle, end_angle - math.pi)
        for p in reversed(right):
            ctx.line_to(*p)
        ctx.close_path()

    body()
    fill(ctx, skin)
    # Shade along the sucker side.
    ctx.save()
    body()
    ctx.clip()
    edge = left if side > 0 else right
    inner = [(p[0] + side * n[0] * w * 0.05, p[1] + side * n[1] * w * 0.05)
             for p, n, w in zip(pts, normals, widths)]
    polyline(ctx, inner + list(reversed(edge)), closed=True)
    ctx.clip()
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    box = (min(xs) - base_width, min(ys) - base_width, max(xs) + base_width, max(ys) + base_width)
    halftone(ctx, box, 8.0, lambda x, y: 2.7, shade)
    ctx.restore()
    # Highlight stripe on the other side.
    hi = [(p[0] - side * n[0] * w * 0.26, p[1] - side * n[1] * w * 0.26)
          for p, n, w in zip(pts, normals, widths)]
    ctx.save()
    polyline(ctx, hi[: int(len(hi) * 0.85)])
    stroke_ink(ctx, max(2.0, base_width * 0.09), colour=0xfff3e0, alpha=0.85)
    ctx.restore()
    body()
    stroke_ink(ctx, outline)
    if suckers:
        count = int(total / (base_width * 0.55))
        for s in range(1, count):
            t = s / count
            idx = next(i for i, L in enumerate(lengths) if L >= t * total)
            p, n, w = pts[idx], normals[idx], widths[idx]
            r = w * 0.2
            if r < 2.5:
                continue
            cx = p[0] + side * n[0] * (w / 2 - r * 0.35)
            cy = p[1] + side * n[1] * (w / 2 - r * 0.35)
            ctx.save()
            ctx.translate(cx, cy)
            ctx.rotate(math.atan2(n[1], n[0]))
            ctx.scale(0.75, 1.0)
            ctx.arc(0, 0, r, 0, 2 * math.pi)
            ctx.restore()
            fill(ctx, sucker, preserve=True)
            stroke_ink(ctx, max(2.0, outline * 0.5))
            ctx.save()
            ctx.translate(cx, cy)
            ctx.rotate(math.atan2(n[1], n[0]))
            ctx.scale(0.75, 1.0)
            ctx.arc(0, 0, r * 0.45, 0, 2 * math.pi)
            ctx.restore()
            fill(ctx, sucker_ring)
    return pts


def lettering_layers(ctx, text, x, y, size, weight, fill_colour, outline=6.0,
                     extrude=(0.0, 0.0), extrude_colour=INK, rim=0.0, rim_colour=CREAM,
                     shade_colour=None, highlight=None, tracking=0.0, rotate=0.0):
    """Bold comic lettering from the hand-made glyphs: an optional outer rim, an
    extruded ink shadow, the ink outline, the fill with halftone shade toward the
    bottom and a light stripe along the top-left of each stroke."""
    def path(dx=0.0, dy=0.0):
        ctx.new_path()
        ctx.save()
        ctx.translate(x + dx, y + dy)
        ctx.rotate(math.radians(rotate))
        pen = lettering.add_text_path(ctx, text, 0, 0, size, weight, tracking)
        ctx.restore()
        return pen

    pen = weight * size / (1.0 + weight)
    steps = int(math.ceil(max(abs(extrude[0]), abs(extrude[1]))))
    if rim > 0:
        for s in range(steps + 1):
            f = s / steps if steps else 0
            path(extrude[0] * f, extrude[1] * f)
            lettering.set_pen(ctx, pen + 2 * outline + 2 * rim)
            source(ctx, rim_colour)
            ctx.stroke()
    for s in range(steps, 0, -1):
        f = s / steps
        path(extrude[0] * f, extrude[1] * f)
        lettering.set_pen(ctx, pen + 2 * outline)
        source(ctx, extrude_colour)
        ctx.stroke()
    path()
    lettering.set_pen(ctx, pen + 2 * outline)
    source(ctx, INK)
    ctx.stroke()

    # Fill, shade and highlight, masked by the stroke of the letters.
    ctx.push_group()
    path()
    lettering.set_pen(ctx, pen)
    source(ctx, fill_colour)
    ctx.stroke()
    if shade_colour is not None:
        top, bottom = y, y + size
        halftone(ctx, (x - size, y - size * 0.5, x + lettering.measure(text, size, weight, tracking) + size,
                       y + size * 1.5), max(4.0, size * 0.07),
                 lambda px, py: max(0.0, (py - top) / (bottom - top) - 0.35) * size * 0.07,
                 shade_colour)
    if highlight is not None:
        path(-pen * 0.22, -pen * 0.22)
        lettering.set_pen(ctx, pen * 0.2)
        ctx.set_line_cap(cairo.LINE_CAP_BUTT)
        source(ctx, highlight)
        ctx.stroke()
    content = ctx.pop_group()
    ctx.push_group()
    path()
    lettering.set_pen(ctx, pen)
    ctx.set_source_rgb(1, 1, 1)
    ctx.stroke()
    mask = ctx.pop_group()
    ctx.set_source(content)
    ctx.mask(mask)
    ctx.new_path()


def seeded(seed):
    return random.Random(seed)
