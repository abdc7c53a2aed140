"""Reports drawn over the finished background: the overlay's geometry, and an
impression of the running editor (switch pictures, pupils, knob pointers, lit meter,
readout, maker label and a few drips) scaled to 960 x 640."""

import math

import cairo
from PIL import Image

import geometry as G
from draw import INK, ORANGE, CREAM, source, stroke_ink, rounded_rect

CYAN = 0x00e5ff
LIME = 0x5cff2b
MAGENTA = 0xff2bd6
YELLOW = 0xffe600


def to_surface(image):
    rgba = image.convert("RGBA")
    data = bytearray(rgba.tobytes("raw", "BGRa"))
    stride = cairo.ImageSurface.format_stride_for_width(cairo.FORMAT_ARGB32, rgba.width)
    assert stride == rgba.width * 4
    return cairo.ImageSurface.create_for_data(data, cairo.FORMAT_ARGB32, rgba.width, rgba.height, stride)


def to_image(surface):
    surface.flush()
    return Image.frombuffer("RGBA", (surface.get_width(), surface.get_height()),
                            bytes(surface.get_data()), "raw", "BGRa",
                            surface.get_stride(), 1).convert("RGB")


def label(ctx, text, x, y, colour, size=15.0):
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(size)
    ctx.move_to(x + 1.5, y + 1.5)
    source(ctx, 0x000000, 0.85)
    ctx.show_text(text)
    ctx.move_to(x, y)
    source(ctx, colour)
    ctx.show_text(text)


def rect(ctx, r, colour, width=2.0, dash=None, alpha=1.0):
    ctx.rectangle(*r)
    source(ctx, colour, alpha)
    ctx.set_line_width(width)
    ctx.set_dash(dash or [])
    ctx.stroke()
    ctx.set_dash([])


def circle(ctx, x, y, r, colour, width=2.0, dash=None, alpha=1.0):
    ctx.new_sub_path()
    ctx.arc(x, y, r, 0, 2 * math.pi)
    source(ctx, colour, alpha)
    ctx.set_line_width(width)
    ctx.set_dash(dash or [])
    ctx.stroke()
    ctx.set_dash([])


def pill_path(ctx, length, width):
    top = -14 - length / 2
    rounded_rect(ctx, -width / 2, top, width, length, width / 2)


def draw_pointer(ctx, knob, angle_deg):
    cx, cy, r, length, width, _ = knob
    top = -14 - length / 2
    ctx.save()
    ctx.translate(cx, cy)
    ctx.rotate(math.radians(angle_deg))
    for scale, dx, dy, alpha in [(1.14, 2.5, 4.5, 31 / 255), (1.0, 3.0, 5.0, 46 / 255)]:
        ctx.save()
        ctx.rotate(-math.radians(angle_deg))
        ctx.translate(dx, dy)
        ctx.rotate(math.radians(angle_deg))
        ctx.scale(scale, scale)
        pill_path(ctx, length, width)
        ctx.restore()
        source(ctx, 0x000000, alpha)
        ctx.fill()
    grad = cairo.LinearGradient(-width / 2, -14, width / 2, -14)
    for stop, colour in [(0, 0x4a4143), (0.45, 0x151113), (1, 0x0b0809)]:
        grad.add_color_stop_rgb(stop, *[c / 255 for c in ((colour >> 16) & 255, (colour >> 8) & 255, colour & 255)])
    pill_path(ctx, length, width)
    ctx.set_source(grad)
    ctx.fill_preserve()
    source(ctx, 0x000000)
    ctx.set_line_width(1.6)
    ctx.stroke()
    rounded_rect(ctx, 4 - width / 2, top + 12, 3, length - 24, 1.5)
    source(ctx, 0xffffff, 33 / 255)
    ctx.fill()
    rounded_rect(ctx, -2.8, top + 5, 5.6, 15, 2.8)
    source(ctx, CREAM)
    ctx.fill()
    ctx.restore()


def drop_paths(x, y, g, s):
    r = (0.65 * g + 0.35) * s
    neck = 15 * g * g + 2
    by = y + neck + r - 3
    segments = [((x - 3.2, y - 5 + 0.6 * neck), (x - r, by - 1.1 * r), (x - r, by)),
                ((x - r, by + 0.55 * r), (x - 0.55 * r, by + r), (x, by + r)),
                ((x + 0.55 * r, by + r), (x + r, by + 0.55 * r), (x + r, by)),
                ((x + r, by - 1.1 * r), (x + 3.2, y - 5 + 0.6 * neck), (x + 3.2, y - 5))]
    return (x - 3.2, y - 5), segments, (x, by), r


def draw_drip(ctx, x, y, g, s):
    start, segments, (bx, by), br = drop_paths(x, y, g, s)

    def outline(closed):
        ctx.move_to(*start)
        for c1, c2, e in segments:
            ctx.curve_to(*c1, *c2, *e)
        if closed:
            ctx.close_path()

    grad = cairo.LinearGradient(x, y, bx, by + br)
    grad.add_color_stop_rgb(0, 1.0, 0x6c / 255, 0x24 / 255)
    grad.add_color_stop_rgb(1, 0xe0 / 255, 0x38 / 255, 0x0c / 255)
    outline(True)
    ctx.set_source(grad)
    ctx.fill()
    outline(False)
    stroke_ink(ctx, 2.6)
    ctx.save()
    ctx.translate(bx - 0.55 * br + 0.21 * br, by - 0.5 * br + 0.31 * br)
    ctx.scale(0.21 * br, 0.31 * br)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    source(ctx, 0xffffff, 0.85)
    ctx.fill()
    return bx, by, br


def meter_colour(t):
    stops = [(0, 0xfda21f), (0.45, 0xfe7a0a), (0.75, 0xfd5a04), (1, 0xfb2200)]
    for k in range(3):
        if stops[k + 1][0] >= t:
            f = (t - stops[k][0]) / (stops[k + 1][0] - stops[k][0])
            a, b = stops[k][1], stops[k + 1][1]
            return tuple(((a >> s & 255) + ((b >> s & 255) - (a >> s & 255)) * f) / 255 for s in (16, 8, 0))
    return tuple((stops[-1][1] >> s & 255) / 255 for s in (16, 8, 0))


def geometry_report(base):
    surface = to_surface(base)
    ctx = cairo.Context(surface)
    # Dim the picture a little so the lines stand out.
    ctx.rectangle(0, 0, G.PICTURE_W, G.PICTURE_H)
    source(ctx, 0x000000, 0.25)
    ctx.fill()
    # Eyes: eyeball circle, lid clip circle, lid reach.
    for i, (cx, cy, r, pr) in enumerate(G.EYES):
        circle(ctx, cx, cy, r, CYAN, 2.5)
        circle(ctx, cx, cy, r + 1, CYAN, 1, [4, 4])
        circle(ctx, cx, cy, pr, CYAN, 1.5)
        k = 0.35 * r
        rect(ctx, (cx - r - 8, cy - r - k - 12, 2 * r + 16, 2 * r + 2 * k + 24), CYAN, 1, [6, 6], 0.7)
        label(ctx, "eye %d r%.1f" % (i, r), cx - r, cy - r - k - 16, CYAN)
    # Knobs: cap circle, bounds, pointer sweep and tip path.
    for i, knob in enumerate(G.KNOBS):
        cx, cy, r, length, width, name = knob
        circle(ctx, cx, cy, r, LIME, 2.5)
        m = r + G.KNOB_BOUNDS_MARGIN
        rect(ctx, (cx - m, cy - m, 2 * m, 2 * m), LIME, 1, [5, 5])
        tip = 14 + length / 2
        ctx.new_sub_path()
        ctx.arc(cx, cy, tip, math.radians(-90 - 135), math.radians(-90 + 135))
        source(ctx, YELLOW)
        ctx.set_line_width(2)
        ctx.stroke()
        for a in (G.KNOB_MIN_DEG, 0.0, G.KNOB_MAX_DEG):
            ctx.save()
            ctx.translate(cx, cy)
            ctx.rotate(math.radians(a))
            pill_path(ctx, length, width)
            ctx.restore()
            source(ctx, YELLOW, 0.9)
            ctx.set_line_width(1.5)
            ctx.stroke()
        label(ctx, "knob %d %s" % (i, name), cx - r, cy - r - 28, LIME)
    # Channel switch: image areas, hot spots, glow reach and repaint areas.
    for name, image, switch in [("clean", G.CLEAN_IMAGE, G.CLEAN_SWITCH),
                                ("heavy", G.HEAVY_IMAGE, G.HEAVY_SWITCH)]:
        rect(ctx, image, MAGENTA, 1.5, [6, 4])
        rect(ctx, switch, MAGENTA, 2.5)
        ctx.new_path()
        for k in (1, 2, 3, 4):
            d = 4 * k + 1
            rounded_rect(ctx, *G.grow(switch, d), 4 * k + 14)
        source(ctx, ORANGE, 0.9)
        ctx.set_line_width(1.2)
        ctx.stroke()
        rect(ctx, G.grow(image, G.PANEL_REPAINT_GROW), MAGENTA, 1, [2, 4])
        label(ctx, name + " switch", switch[0] + 4, switch[1] + 18, MAGENTA)
    # Meter: slots, ticks, readout box, glow ellipse and repaint area.
    rect(ctx, G.METER, YELLOW, 2)
    ctx.save()
    gx, gy, gw, gh = G.METER_GLOW
    ctx.translate(gx + gw / 2, gy + gh / 2)
    ctx.scale(gw / 2, gh / 2)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    source(ctx, ORANGE)
    ctx.set_line_width(1.5)
    ctx.set_dash([8, 5])
    ctx.stroke()
    ctx.set_dash([])
    for i in range(G.METER_SLOTS):
        rect(ctx, G.slot_rect(i), CYAN, 1.5)
        rect(ctx, (G.SLOT_X0 + G.SLOT_DX * i + 8.5, G.TICK_Y, 2, G.TICK_H), CYAN, 1)
    rect(ctx, G.READOUT, LIME, 2)
    label(ctx, "meter", G.METER[0] + 6, G.METER[1] + 18, YELLOW)
    label(ctx, "readout", G.READOUT[0] + 4, G.READOUT[1] + 16, LIME)
    # Maker label and the about hot spot.
    rect(ctx, G.MAKER_LABEL, YELLOW, 2.5)
    rect(ctx, G.ABOUT_SPOT, MAGENTA, 1.5, [5, 4])
    label(ctx, "maker label", G.MAKER_LABEL[0] + 4, G.MAKER_LABEL[1] - 6, YELLOW)
    # Drips: anchor, growing-drip box, fall path and landing range.
    for x, y in G.DRIP_ANCHORS:
        bx, by, bw, bh = G.DRIP_BOX
        rect(ctx, (x + bx, y + by, bw, bh), CYAN, 1, [3, 3])
        ctx.move_to(x, y)
        ctx.line_to(x, y + G.DROP_FALL_MAX)
        source(ctx, LIME)
        ctx.set_line_width(1.5)
        ctx.set_dash([4, 4])
        ctx.stroke()
        ctx.set_dash([])
        ctx.move_to(x - 10, y + G.DROP_FALL_MIN)
        ctx.line_to(x + 10, y + G.DROP_FALL_MIN)
        ctx.move_to(x - 10, y + G.DROP_FALL_MAX)
        ctx.line_to(x + 10, y + G.DROP_FALL_MAX)
        ctx.set_line_width(2)
        ctx.stroke()
        ctx.arc(x, y, 4, 0, 2 * math.pi)
        source(ctx, MAGENTA)
        ctx.fill()
    label(ctx, "drip anchors, fall 45-140 px", 40, 700, LIME)
    return to_image(surface)


def preview(base, clean_on, clean_off, heavy_on, heavy_off):
    surface = to_surface(base)
    ctx = cairo.Context(surface)
    # Heavy active: glow rings around it, then both pictures.
    cx, cy, cw, ch = G.HEAVY_SWITCH
    v = 0.11
    for i in (1, 2, 3, 4):
        k = 5 - i
        rounded_rect(ctx, *G.grow(G.HEAVY_SWITCH, 4 * k + 1), 4 * k + 14)
        source(ctx, ORANGE, i * v * 0.5)
        ctx.set_line_width(6)
        ctx.stroke()
    for picture, area in [(clean_off, G.CLEAN_IMAGE), (heavy_on, G.HEAVY_IMAGE)]:
        ctx.set_source_surface(to_surface(picture), area[0], area[1])
        ctx.paint()
    # Maker label.
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(27 * 0.9)
    text = "BY VANTRELL ZUROZ"
    ext = ctx.text_extents(text)
    mx, my, mw, mh = G.MAKER_LABEL
    ctx.move_to(mx + mw - ext.x_advance, my + mh / 2 + ext.height / 2)
    source(ctx, CREAM, 0.5)
    ctx.show_text(text)
    # Meter: glow, slots, lit bars, readout.
    glow = 0.6
    grad = cairo.RadialGradient(1240, 672, 0, 1240, 672, 205)
    grad.add_color_stop_rgba(0, 1, 0x4a / 255, 0x12 / 255, 0.3 * glow)
    grad.add_color_stop_rgba(1, 1, 0x4a / 255, 0x12 / 255, 0)
    ctx.save()
    gx, gy, gw, gh = G.METER_GLOW
    ctx.translate(gx + gw / 2, gy + gh / 2)
    ctx.scale(gw / 2, gh / 2)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source(grad)
    ctx.fill()
    bars = 7.4
    for i in range(G.METER_SLOTS):
        x, top, w, h = G.slot_rect(i)
        rounded_rect(ctx, x, top, w, h, 2.5)
        ctx.set_source_rgba(0x3a / 255, 0x09 / 255, 0x04 / 255, 0xb2 / 255)
        ctx.fill()
        ctx.rectangle(x + 8.5, G.TICK_Y, 2, G.TICK_H)
        ctx.set_source_rgb(0x5a / 255, 0x14 / 255, 0x08 / 255)
        ctx.fill()
    for i in range(G.METER_SLOTS):
        f = min(max(bars - i, 0), 1)
        if f <= 0:
            break
        x, top, w, h = G.slot_rect(i)
        c = meter_colour(i / 11)
        lt, lh = G.SLOT_BOTTOM - f * h, f * h
        rounded_rect(ctx, x - 10, lt - 10, 39, lh + 20, 10)
        ctx.set_source_rgba(*c, 23 / 255)
        ctx.fill()
        rounded_rect(ctx, x - 4.5, lt - 4.5, 28, lh + 9, 6)
        ctx.set_source_rgba(*c, 41 / 255)
        ctx.fill()
        g = cairo.LinearGradient(x, lt, x, lt + lh)
        g.add_color_stop_rgb(0, *[1 - (1 - v) / 1.3 for v in c])
        g.add_color_stop_rgb(1, *[v / 1.2 for v in c])
        rounded_rect(ctx, x, lt, 19, lh, 2.5)
        ctx.set_source(g)
        ctx.fill()
    ctx.set_font_size(46 * 0.9)
    text = "-6.2 dB"
    ext = ctx.text_extents(text)
    rx, ry, rw, rh = G.READOUT
    for dx, dy, colour in [(2, 3, 0x1c0503), (0, 0, 0xff4d1a)]:
        ctx.move_to(rx + dx + (rw - ext.x_advance) / 2, ry + dy + rh / 2 + ext.height / 2)
        source(ctx, colour)
        ctx.show_text(text)
    # Knob pointers.
    for knob, angle in zip(G.KNOBS, (62.0, -28.0, 20.0)):
        draw_pointer(ctx, knob, angle)
    # Pupils looking down at the panel.
    for (cx, cy, r, pr), (ox, oy) in zip(G.EYES, [(-10.0, 16.0), (-14.0, 22.0)]):
        ctx.save()
        ctx.arc(cx, cy, r + 1, 0, 2 * math.pi)
        ctx.clip()
        px, py = cx + ox, cy + oy
        ctx.arc(px, py, pr, 0, 2 * math.pi)
        source(ctx, INK)
        ctx.fill()
        ctx.arc(px - 0.32 * pr, py - 0.38 * pr, 0.27 * pr, 0, 2 * math.pi)
        source(ctx, 0xfffaf0)
        ctx.fill()
        ctx.arc(px + 0.3 * pr, py + 0.32 * pr, 0.1 * pr, 0, 2 * math.pi)
        source(ctx, 0xfffaf0, 176 / 255)
        ctx.fill()
        ctx.restore()
    # Two growing drips and one drop on its way down.
    draw_drip(ctx, *G.DRIP_ANCHORS[1], 0.7, 8)
    draw_drip(ctx, *G.DRIP_ANCHORS[4], 0.35, 7)
    x, y = G.DRIP_ANCHORS[6]
    draw_drip(ctx, x, y, 0.15, 6)
    ctx.save()
    ctx.translate(x, y + 70)
    ctx.scale(7, 7 * 1.2)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    source(ctx, ORANGE)
    ctx.fill_preserve()
    stroke_ink(ctx, 2.4)
    image = to_image(surface)
    return image.resize((960, 640), Image.BOX)
