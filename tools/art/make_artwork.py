#!/usr/bin/python3
"""Draws Krakel's editor artwork from code and writes

  resources/images/base.jpg                1536 x 1024 background (baseline JPEG, 4:2:0)
  resources/images/{clean,heavy}_{on,off}.png   channel-switch pictures (RGBA)
  tools/reports/artwork-geometry.png      background with the overlay geometry on top
  tools/reports/artwork-preview.png       960 x 640 impression of the running editor

Run with /usr/bin/python3 (python3-cairo, python3-pil). Everything is drawn from
fixed numbers and fixed seeds, so a run reproduces the committed files byte for byte.
"""

import argparse
import filecmp
import math
import os
import sys
import tempfile

try:
    import cairo
    from PIL import Image
except ImportError as missing:      # python3-cairo / python3-pil not installed
    print("make_artwork: %s" % missing, file=sys.stderr)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import geometry as G                                   # noqa: E402
from draw import (INK, TAN, ORANGE, CREAM, TAN_DARK, SKIN_SHADE, DEEP, RUST,  # noqa: E402
                  source, fill, stroke_ink, rounded_rect, halftone, smooth_closed,
                  polyline, tentacle, lettering_layers, seeded)
import lettering                                       # noqa: E402
import overlay                                         # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
W, H = G.PICTURE_W, G.PICTURE_H

# Layout of the amplifier cabinet that carries the controls.
CAB = (24.0, 484.0, 1488.0, 456.0)       # x, y, w, h
FACE_INSET = 18.0
PLINTH_Y = 946.0
SWITCH_PLATE = (1100.0, 226.0, 286.0, 302.0)
PAINT_RIGHT = 1086.0
PAINT_BASE = 500.0         # lower edge of the paint between its tongues


# ----------------------------------------------------------------------------------
# Background: night, sunburst and the glow behind the creature
# ----------------------------------------------------------------------------------
def draw_backdrop(ctx):
    source(ctx, DEEP)
    ctx.paint()
    cx, cy = 945.0, 200.0
    rays = 36
    for i in range(rays):
        if i % 2:
            continue
        a0 = 2 * math.pi * i / rays
        a1 = 2 * math.pi * (i + 1) / rays
        ctx.move_to(cx, cy)
        ctx.line_to(cx + 3000 * math.cos(a0), cy + 3000 * math.sin(a0))
        ctx.line_to(cx + 3000 * math.cos(a1), cy + 3000 * math.sin(a1))
        ctx.close_path()
    fill(ctx, 0x3d2023)
    # Orange halftone glow, strongest behind the head.
    halftone(ctx, (0, 0, W, 560), 12.0,
             lambda x, y: 5.6 * max(0.0, 1.0 - math.hypot((x - cx) / 1.25, y - cy) / 620.0) ** 0.9,
             ORANGE, alpha=0.9)
    # Dark dots creeping in from the corners.
    halftone(ctx, (0, 0, W, 560), 9.0,
             lambda x, y: 3.6 * max(0.0, math.hypot((x - cx) / 1.3, y - cy) / 700.0 - 0.55) * 2.2,
             0x140b0c, alpha=0.9, angle=15.0)
    # Bubbles rising from the deep.
    rng = seeded(23)
    for _ in range(22):
        x = rng.uniform(30, 1500)
        y = rng.uniform(30, 460)
        r = rng.uniform(5, 17)
        if 640 < x < 1240 and y < 440:
            continue                    # hidden behind the head anyway
        ctx.new_sub_path()
        ctx.arc(x, y, r, 0, 2 * math.pi)
        stroke_ink(ctx, 3.0, colour=0xf7c9a3, alpha=0.75)
        ctx.new_sub_path()
        ctx.arc(x - r * 0.35, y - r * 0.35, r * 0.22, 0, 2 * math.pi)
        fill(ctx, 0xfff1de, alpha=0.8)
    # Speed lines behind the lettering.
    rng = seeded(11)
    for _ in range(26):
        y = rng.uniform(40, 300)
        x0 = rng.uniform(-20, 80)
        length = rng.uniform(120, 420)
        ctx.move_to(x0, y)
        ctx.line_to(x0 + length, y - length * 0.06)
        stroke_ink(ctx, rng.uniform(2.0, 5.0), colour=0x5a2a22, alpha=0.8)


# ----------------------------------------------------------------------------------
# The creature: head, face, eyes and arms
# ----------------------------------------------------------------------------------
HEAD = [(700, 470), (684, 330), (676, 215), (698, 118), (758, 52), (850, 20), (960, 12),
        (1070, 26), (1160, 74), (1214, 150), (1228, 250), (1222, 360), (1216, 470)]


def head_path(ctx):
    smooth_closed(ctx, HEAD)


def draw_head(ctx):
    # Hard comic shadow on the night.
    ctx.save()
    ctx.translate(14, 10)
    head_path(ctx)
    fill(ctx, 0x120a0b, alpha=0.75)
    ctx.restore()
    head_path(ctx)
    fill(ctx, TAN)
    ctx.save()
    head_path(ctx)
    ctx.clip()
    # Form shading: dots grow toward the right and the bottom.
    halftone(ctx, (660, 0, 1240, 500), 9.0,
             lambda x, y: 3.4 * max(0.0, (x - 900) / 320.0 + (y - 260) / 420.0),
             SKIN_SHADE)
    # Light on the dome.
    ctx.save()
    ctx.translate(820, 70)
    ctx.rotate(-0.45)
    ctx.scale(110, 32)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    fill(ctx, 0xfff6e4, alpha=0.9)
    # Spots.
    for sx, sy, sr in [(968, 46, 17), (1010, 70, 9), (1122, 80, 14), (1150, 122, 8),
                       (735, 110, 12), (712, 160, 7), (1180, 200, 10), (925, 34, 7),
                       (760, 300, 14), (728, 260, 8), (1176, 300, 12)]:
        ctx.arc(sx, sy, sr, 0, 2 * math.pi)
        fill(ctx, ORANGE, preserve=True)
        stroke_ink(ctx, 4)
        ctx.arc(sx - sr * 0.3, sy - sr * 0.3, sr * 0.3, 0, 2 * math.pi)
        fill(ctx, 0xffb48a)
    ctx.restore()
    head_path(ctx)
    stroke_ink(ctx, 9)


def draw_mouth(ctx):
    # A wide grin under the eyes, fangs down.
    top = [(782, 266), (850, 284), (935, 290), (1015, 283), (1084, 262)]
    ctx.move_to(*top[0])
    for p in top[1:]:
        ctx.line_to(*p)
    ctx.curve_to(1076, 328, 1012, 380, 933, 384)
    ctx.curve_to(854, 384, 792, 330, 782, 266)
    ctx.close_path()
    fill(ctx, 0x3a0b0c, preserve=True)
    ctx.save()
    ctx.clip_preserve()
    ctx.new_path()
    # Tongue.
    ctx.save()
    ctx.translate(936, 390)
    ctx.scale(104, 52)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    fill(ctx, ORANGE, preserve=True)
    stroke_ink(ctx, 5)
    halftone(ctx, (820, 330, 1050, 400), 7.0, lambda x, y: 2.2 * max(0.0, (y - 345) / 40.0),
             RUST)
    ctx.move_to(936, 345)
    ctx.curve_to(934, 360, 938, 372, 936, 390)
    stroke_ink(ctx, 4)
    # Upper fangs.
    for fx, fw, fh in [(818, 22, 34), (862, 18, 24), (902, 20, 30), (970, 20, 30),
                       (1010, 18, 24), (1052, 22, 34)]:
        base = 266 + 24 * math.sin((fx - 782) / 302 * math.pi)
        ctx.move_to(fx - fw / 2, base - 6)
        ctx.line_to(fx + fw / 2, base - 6)
        ctx.line_to(fx + 1, base + fh)
        ctx.close_path()
        fill(ctx, 0xfff8ea, preserve=True)
        stroke_ink(ctx, 3.5)
    # Lower fangs.
    for fx, fh in [(850, 26), (1018, 26)]:
        base = 366 - 0.0018 * (fx - 933) ** 2
        ctx.move_to(fx - 10, base + 20)
        ctx.line_to(fx + 10, base + 20)
        ctx.line_to(fx, base - fh + 14)
        ctx.close_path()
        fill(ctx, 0xfff8ea, preserve=True)
        stroke_ink(ctx, 3.5)
    ctx.restore()
    ctx.move_to(*top[0])
    for p in top[1:]:
        ctx.line_to(*p)
    ctx.curve_to(1076, 328, 1012, 380, 933, 384)
    ctx.curve_to(854, 384, 792, 330, 782, 266)
    ctx.close_path()
    stroke_ink(ctx, 7)
    # Cheek creases.
    for sx, d in [(782, -1), (1084, 1)]:
        ctx.move_to(sx - d * 4, 262)
        ctx.curve_to(sx + d * 14, 252, sx + d * 20, 270, sx + d * 12, 290)
        stroke_ink(ctx, 5)


def draw_eyes(ctx):
    for i, (cx, cy, r, _) in enumerate(G.EYES):
        # Socket: darker skin ring and a heavy under-eye bag line.
        ctx.arc(cx, cy, r + 17, 0, 2 * math.pi)
        fill(ctx, TAN_DARK)
        ctx.save()
        ctx.arc(cx, cy, r + 17, 0, 2 * math.pi)
        ctx.clip()
        halftone(ctx, (cx - r - 20, cy - r - 20, cx + r + 20, cy + r + 20), 6.0,
                 lambda x, y, cx=cx, cy=cy: 1.9 * max(0.0, (y - cy) / (r + 17)) + 0.6, 0xb89f78)
        ctx.restore()
        ctx.arc(cx, cy, r + 17, 0.15 * math.pi, 0.85 * math.pi)
        stroke_ink(ctx, 4.5)
        # The eyeball: pale, shaded toward the lower right, no pupil.
        ctx.arc(cx, cy, r + 1.5, 0, 2 * math.pi)
        fill(ctx, 0xfffcf4)
        ctx.save()
        ctx.arc(cx, cy, r + 1.5, 0, 2 * math.pi)
        ctx.clip()
        halftone(ctx, (cx - r, cy - r, cx + r, cy + r), 6.5,
                 lambda x, y, cx=cx, cy=cy: 2.6 * max(0.0, math.hypot(x - cx + r * 0.35, y - cy + r * 0.4)
                                                        / (1.25 * r) - 0.62) * 2.4,
                 0xe2cdb0)
        # A few red veins from the rim.
        rng = seeded(40 + i)
        for _ in range(5):
            a = rng.uniform(0.1 * math.pi, 0.9 * math.pi) + (0 if rng.random() < 0.6 else math.pi)
            x0, y0 = cx + math.cos(a) * r, cy + math.sin(a) * r
            x1, y1 = cx + math.cos(a) * r * 0.72, cy + math.sin(a) * r * 0.72
            ctx.move_to(x0, y0)
            ctx.curve_to((x0 + x1) / 2 + rng.uniform(-5, 5), (y0 + y1) / 2 + rng.uniform(-5, 5),
                         x1, y1, x1 + rng.uniform(-4, 4), y1 + rng.uniform(-4, 4))
            stroke_ink(ctx, 1.6, colour=0xd2563a, alpha=0.7)
        ctx.restore()
        # Ink rim just outside the eye circle.
        ctx.arc(cx, cy, r + 4.5, 0, 2 * math.pi)
        stroke_ink(ctx, 7)
    # Brows: heavy ink wedges slanting down toward each other.
    for (cx, cy, r, _), d in zip(G.EYES, (1, -1)):
        y0 = cy - r - 26
        pts = [(cx - d * (r + 18), y0 - 20), (cx + d * (r * 0.2), y0 - 10),
               (cx + d * (r + 12), y0 + 16), (cx + d * (r + 6), y0 + 30),
               (cx + d * (r * 0.1), y0 + 8), (cx - d * (r + 12), y0 - 2)]
        polyline(ctx, pts, closed=True)
        fill(ctx, INK)


ARMS_BACK = [
    # Left arm: out of the body, across under the lettering, curling at the end.
    dict(spine=[(740, 440), (600, 436), (470, 420), (350, 396), (240, 366), (150, 330),
                (96, 290), (96, 246), (130, 230), (160, 248), (150, 274), (128, 272)],
         base=74, tip=8, side=1),
    # Right arm: behind the channel plate, up into the top right corner.
    dict(spine=[(1180, 430), (1300, 420), (1410, 380), (1470, 300), (1478, 210), (1440, 146),
                (1384, 132), (1356, 166), (1376, 196), (1404, 190)],
         base=70, tip=8, side=-1),
    # A thin arm rising behind the head on the left.
    dict(spine=[(720, 380), (640, 336), (610, 280), (632, 250), (660, 262)],
         base=40, tip=7, side=1),
]


def draw_creature(ctx):
    for arm in ARMS_BACK:
        tentacle(ctx, arm["spine"], arm["base"], arm["tip"], side=arm["side"])
    draw_head(ctx)
    draw_mouth(ctx)
    draw_eyes(ctx)


# ----------------------------------------------------------------------------------
# Title lettering
# ----------------------------------------------------------------------------------
def draw_title(ctx):
    # "KRAKEL" fitted between the left frame and the creature's head.
    x, y = 50.0, 40.0
    weight = 0.30
    gap = 8.0
    target = 590.0
    size = 150.0 * target / (lettering.measure("KRAKEL", 150.0, weight) + 5 * gap)
    rotations = [-5, 3, -3, 4, -4, 3]
    lifts = [10, -4, 6, -6, 8, 0]
    cursor = x
    pen = weight * size / (1 + weight)
    inner = size - pen
    for ch, rot, lift in zip("KRAKEL", rotations, lifts):
        lettering_layers(ctx, ch, cursor, y + lift, size, weight, ORANGE, outline=7,
                         extrude=(9, 13), extrude_colour=0x2a0d08, rim=6, rim_colour=CREAM,
                         shade_colour=RUST, highlight=0xffc49a, rotate=rot)
        cursor += (lettering.GLYPHS[ch][0] + 0.12 * (1 + weight) + weight) * inner + gap
    # Sub-line on a ribbon.
    text = "SEA MONSTER AMP"
    sz, wt = 30.0, 0.34
    tw = lettering.measure(text, sz, wt, 0.08)
    rx, ry = 640.0 - tw - 20, 236.0
    for dx, dy, colour in [(8, 8, 0x120a0b), (0, 0, CREAM)]:
        ctx.move_to(rx - 30 + dx, ry - 12 + dy)
        ctx.line_to(rx + tw + 30 + dx, ry - 18 + dy)
        ctx.line_to(rx + tw + 18 + dx, ry + sz / 2 + 2 + dy)
        ctx.line_to(rx + tw + 34 + dx, ry + sz + 14 + dy)
        ctx.line_to(rx - 24 + dx, ry + sz + 20 + dy)
        ctx.line_to(rx - 12 + dx, ry + sz / 2 + 4 + dy)
        ctx.close_path()
        if colour == CREAM:
            fill(ctx, colour, preserve=True)
            stroke_ink(ctx, 6)
        else:
            fill(ctx, colour, alpha=0.8)
    lettering_layers(ctx, text, rx, ry, sz, wt, INK, outline=0.5, tracking=0.08)


# ----------------------------------------------------------------------------------
# Channel plate
# ----------------------------------------------------------------------------------
def draw_switch_plate(ctx):
    x, y, w, h = SWITCH_PLATE
    rounded_rect(ctx, x + 12, y + 12, w, h, 24)
    fill(ctx, 0x0d0708, alpha=0.85)
    rounded_rect(ctx, x, y, w, h, 24)
    fill(ctx, 0x2e2224)
    ctx.save()
    rounded_rect(ctx, x, y, w, h, 24)
    ctx.clip()
    halftone(ctx, (x, y, x + w, y + h), 7.0, lambda px, py: 1.2 + 1.4 * (py - y) / h, 0x3d2e30)
    ctx.restore()
    rounded_rect(ctx, x, y, w, h, 24)
    stroke_ink(ctx, 8)
    rounded_rect(ctx, x + 9, y + 9, w - 18, h - 18, 17)
    stroke_ink(ctx, 2.5, colour=0x5a4446)
    # Recesses the switches sit in.
    for area in (G.CLEAN_SWITCH, G.HEAVY_SWITCH):
        ax, ay, aw, ah = G.grow(area, 11)
        rounded_rect(ctx, ax, ay, aw, ah, 22)
        fill(ctx, 0x140c0d, preserve=True)
        stroke_ink(ctx, 3, colour=0x0a0506)
        ctx.move_to(ax + 16, ay + ah + 1.5)
        ctx.line_to(ax + aw - 16, ay + ah + 1.5)
        stroke_ink(ctx, 2.5, colour=0x6a5456)
    # Screws.
    for sx, sy in [(x + 22, y + 22), (x + w - 22, y + 22), (x + 22, y + h - 22),
                   (x + w - 22, y + h - 22)]:
        screw(ctx, sx, sy, 8.5, 0x8a7a70)
    # Tab with the word on top.
    text = "CHANNEL"
    sz, wt = 26.0, 0.32
    tw = lettering.measure(text, sz, wt, 0.1)
    tx = x + (w - tw) / 2
    rounded_rect(ctx, tx - 20, y - 34, tw + 40, 50, 12)
    fill(ctx, CREAM, preserve=True)
    stroke_ink(ctx, 6)
    lettering_layers(ctx, text, tx, y - 22, sz, wt, INK, outline=0.5, tracking=0.1)


def screw(ctx, x, y, r, colour):
    ctx.arc(x, y, r, 0, 2 * math.pi)
    fill(ctx, colour, preserve=True)
    stroke_ink(ctx, 3)
    ctx.move_to(x - r * 0.6, y - r * 0.25)
    ctx.line_to(x + r * 0.6, y + r * 0.25)
    stroke_ink(ctx, 2.5)


# ----------------------------------------------------------------------------------
# Amplifier cabinet: face, knobs, meter, paint and plinth
# ----------------------------------------------------------------------------------
def draw_plinth(ctx):
    ctx.rectangle(0, PLINTH_Y - 20, W, H - PLINTH_Y + 20)
    fill(ctx, 0x1a1113)
    ctx.save()
    ctx.rectangle(0, PLINTH_Y, 1100, H - PLINTH_Y)
    ctx.clip()
    halftone(ctx, (0, PLINTH_Y, 1100, H), 8.0,
             lambda x, y: 1.6 * max(0.0, 1.0 - x / 1100.0), 0x2e2022, angle=30)
    ctx.restore()


def draw_cabinet(ctx):
    x, y, w, h = CAB
    rounded_rect(ctx, x + 14, y + 14, w, h, 28)
    fill(ctx, 0x0b0607, alpha=0.9)
    rounded_rect(ctx, x, y, w, h, 28)
    fill(ctx, 0x3b2a2b)
    rounded_rect(ctx, x, y, w, h, 28)
    stroke_ink(ctx, 9)
    # Face plate.
    fx, fy, fw, fh = x + FACE_INSET, y + FACE_INSET + 6, w - 2 * FACE_INSET, h - 2 * FACE_INSET - 6
    rounded_rect(ctx, fx, fy, fw, fh, 16)
    fill(ctx, CREAM)
    ctx.save()
    rounded_rect(ctx, fx, fy, fw, fh, 16)
    ctx.clip()
    halftone(ctx, (fx, fy, fx + fw, fy + fh), 10.0,
             lambda px, py: 0.9 + 2.4 * max(0.0, (py - fy) / fh - 0.25), 0xecd2a4)
    ctx.restore()
    rounded_rect(ctx, fx, fy, fw, fh, 16)
    stroke_ink(ctx, 6)
    # Grille strip along the bottom of the face.
    gx, gy, gw, gh = fx + 38, 824.0, fw - 76, 80.0
    rounded_rect(ctx, gx, gy, gw, gh, 12)
    fill(ctx, 0x2a1c1e)
    ctx.save()
    rounded_rect(ctx, gx, gy, gw, gh, 12)
    ctx.clip()
    for k in range(-10, int(gw / 14) + 12):
        ctx.move_to(gx + k * 14, gy)
        ctx.line_to(gx + k * 14 + gh, gy + gh)
        ctx.move_to(gx + k * 14 + gh, gy)
        ctx.line_to(gx + k * 14, gy + gh)
    stroke_ink(ctx, 2.2, colour=0x4a3436)
    ctx.restore()
    rounded_rect(ctx, gx, gy, gw, gh, 12)
    stroke_ink(ctx, 6)
    rounded_rect(ctx, gx + 6, gy + 6, gw - 12, gh - 12, 8)
    stroke_ink(ctx, 2.5, colour=0xc9a97a)
    # Name badge riveted to the middle of the grille.
    badge_w, badge_h = 300.0, 58.0
    mid = gx + gw / 2
    bx, by = mid - badge_w / 2, gy + (gh - badge_h) / 2
    rounded_rect(ctx, bx + 6, by + 7, badge_w, badge_h, 29)
    fill(ctx, INK, alpha=0.9)
    rounded_rect(ctx, bx, by, badge_w, badge_h, 29)
    fill(ctx, CREAM, preserve=True)
    stroke_ink(ctx, 6)
    rounded_rect(ctx, bx + 7, by + 7, badge_w - 14, badge_h - 14, 22)
    stroke_ink(ctx, 2.5, colour=ORANGE)
    for rx in (bx + 24, bx + badge_w - 24):
        screw(ctx, rx, by + badge_h / 2, 6.5, 0xbfa98a)
    word, sz, wt = "KRAKEL", 32.0, 0.34
    tw = lettering.measure(word, sz, wt, 0.12)
    lettering_layers(ctx, word, mid - tw / 2, by + (badge_h - sz) / 2, sz, wt, ORANGE,
                     outline=3.5, extrude=(2, 3), extrude_colour=INK, tracking=0.12)
    # Corner screws of the face.
    for sx, sy in [(fx + 18, fy + 48), (fx + fw - 18, fy + 48), (fx + 18, fy + fh - 18),
                   (fx + fw - 18, fy + fh - 18)]:
        screw(ctx, sx, sy, 7.5, 0xbfa98a)


def draw_knob(ctx, cx, cy, r, label):
    # Scale: orange ramp wedge, then ticks from -135 to +135 degrees.
    def polar(a_deg, rad):
        a = math.radians(a_deg)
        return cx + rad * math.sin(a), cy - rad * math.cos(a)

    steps = 60
    outer = []
    inner = []
    for s in range(steps + 1):
        a = G.KNOB_MIN_DEG + (G.KNOB_MAX_DEG - G.KNOB_MIN_DEG) * s / steps
        outer.append(polar(a, 79 + 9 * s / steps))
        inner.append(polar(a, 78))
    polyline(ctx, outer + list(reversed(inner)), closed=True)
    fill(ctx, ORANGE, preserve=True)
    stroke_ink(ctx, 3.5)
    for t in range(31):
        a = G.KNOB_MIN_DEG + (G.KNOB_MAX_DEG - G.KNOB_MIN_DEG) * t / 30
        major = t % 3 == 0
        ctx.move_to(*polar(a, 63))
        ctx.line_to(*polar(a, 74 if major else 69))
        stroke_ink(ctx, 4.5 if major else 2.5)
    # Hard shadow.
    ctx.arc(cx + 7, cy + 9, r + 2, 0, 2 * math.pi)
    fill(ctx, INK, alpha=0.85)
    # Skirt with knurling.
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    fill(ctx, ORANGE)
    for k in range(36):
        a = 2 * math.pi * k / 36
        ctx.move_to(cx + math.cos(a) * (r - 9), cy + math.sin(a) * (r - 9))
        ctx.line_to(cx + math.cos(a) * (r - 1), cy + math.sin(a) * (r - 1))
    stroke_ink(ctx, 3, colour=0x9c2a08)
    # Cap.
    ctx.arc(cx, cy, r - 11, 0, 2 * math.pi)
    fill(ctx, TAN, preserve=True)
    ctx.save()
    ctx.clip()
    halftone(ctx, (cx - r, cy - r, cx + r, cy + r), 6.0,
             lambda x, y: 2.4 * max(0.0, ((x - cx) + (y - cy)) / (1.4 * r) + 0.15), SKIN_SHADE)
    ctx.save()
    ctx.translate(cx - r * 0.3, cy - r * 0.34)
    ctx.rotate(-0.7)
    ctx.scale(r * 0.32, r * 0.14)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    fill(ctx, 0xfffaf0, alpha=0.95)
    ctx.restore()
    ctx.arc(cx, cy, r - 11, 0, 2 * math.pi)
    stroke_ink(ctx, 4)
    ctx.arc(cx, cy, r + 1, 0, 2 * math.pi)
    stroke_ink(ctx, 6)
    # Label under the scale.
    size, weight = 27.0, 0.32
    tw = lettering.measure(label, size, weight, 0.06)
    lettering_layers(ctx, label, cx - tw / 2, cy + 92, size, weight, INK, outline=0.5,
                     tracking=0.06)


def draw_meter(ctx):
    x, y, w, h = G.METER
    # Bezel around the recessed display.
    bx, by, bw, bh = x - 16, y - 16, w + 32, h + 32
    rounded_rect(ctx, bx + 8, by + 10, bw, bh, 22)
    fill(ctx, INK, alpha=0.8)
    rounded_rect(ctx, bx, by, bw, bh, 22)
    fill(ctx, 0x4a3a3b, preserve=True)
    stroke_ink(ctx, 7)
    ctx.save()
    rounded_rect(ctx, bx, by, bw, bh, 22)
    ctx.clip()
    halftone(ctx, (bx, by, bx + bw, by + bh), 6.0, lambda px, py: 1.0 + 1.5 * (py - by) / bh, 0x5e4c4d)
    ctx.restore()
    # The display: near black, darker at the top like a hole, faint scan dots.
    rounded_rect(ctx, x, y, w, h, 12)
    fill(ctx, 0x120a0b)
    ctx.save()
    rounded_rect(ctx, x, y, w, h, 12)
    ctx.clip()
    halftone(ctx, (x, y, x + w, y + h), 6.0, lambda px, py: 0.9, 0x1d1112)
    grad = cairo.LinearGradient(0, y, 0, y + 26)
    grad.add_color_stop_rgba(0, 0, 0, 0, 0.85)
    grad.add_color_stop_rgba(1, 0, 0, 0, 0.0)
    ctx.set_source(grad)
    ctx.rectangle(x, y, w, 26)
    ctx.fill()
    ctx.restore()
    rounded_rect(ctx, x, y, w, h, 12)
    stroke_ink(ctx, 5, colour=0x050203)
    ctx.move_to(x + 14, y + h + 4)
    ctx.line_to(x + w - 14, y + h + 4)
    stroke_ink(ctx, 3, colour=0x8a7576)
    for sx, sy in [(bx + 14, by + 14), (bx + bw - 14, by + 14), (bx + 14, by + bh - 14),
                   (bx + bw - 14, by + bh - 14)]:
        screw(ctx, sx, sy, 5.5, 0x9a8a80)


def paint_path(ctx):
    """Orange paint poured over the cabinet's top edge; its lower edge passes through
    every drip anchor at the bottom of a hanging tongue."""
    x0 = CAB[0] - 4
    top = CAB[1]
    base = PAINT_BASE
    # Lower edge, left to right: (anchor x, anchor y, tongue half-width)
    tongues = [(160, 626, 13), (308, 552, 12), (401, 582, 12), (509, 569, 13),
               (640, 560, 12), (699, 516, 9), (834, 579, 13)]
    bumps = [(70, 514, 22), (235, 518, 24), (460, 512, 16), (578, 514, 20), (768, 520, 24),
             (920, 516, 28), (1000, 510, 18), (1052, 508, 16)]
    # Top edge with blobs above the cabinet edge.
    ctx.move_to(x0, base - 20)
    ctx.line_to(x0, top - 2)
    ctx.curve_to(x0 + 40, top - 12, 120, top - 8, 160, top - 6)
    blobs = [(230, 20, 12), (380, 30, 10), (520, 24, 14), (660, 36, 12), (800, 26, 10),
             (930, 30, 9), (1030, 22, 8)]
    for bx, bw, bh in blobs:
        ctx.line_to(bx - bw, top - 6)
        ctx.curve_to(bx - bw * 0.6, top - 6 - bh * 1.4, bx + bw * 0.6, top - 6 - bh * 1.4, bx + bw, top - 6)
    ctx.line_to(PAINT_RIGHT - 20, top - 6)
    ctx.curve_to(PAINT_RIGHT, top - 6, PAINT_RIGHT + 10, top + 8, PAINT_RIGHT + 2, base - 12)
    ctx.curve_to(PAINT_RIGHT - 4, base + 4, PAINT_RIGHT - 14, base + 2, PAINT_RIGHT - 24, base)
    # Lower edge, right to left.
    features = sorted([("t",) + t for t in tongues] + [("b",) + b for b in bumps],
                      key=lambda f: -f[1])
    for kind, fx, fy, hw in features:
        depth = fy - base
        if kind == "t" and depth > 2 * hw + 14:
            # A hanging tongue whose round end bottoms out at the anchor.
            neck = 10.0
            ctx.line_to(fx + hw + neck, base)
            ctx.curve_to(fx + hw + 2, base, fx + hw, base + 4, fx + hw, base + 14)
            ctx.line_to(fx + hw, fy - hw)
            ctx.arc(fx, fy - hw, hw, 0, math.pi)
            ctx.line_to(fx - hw, base + 14)
            ctx.curve_to(fx - hw, base + 4, fx - hw - 2, base, fx - hw - neck, base)
        else:
            # A shallow lobe: half an ellipse whose lowest point is (fx, fy).
            rx = hw + 8 if kind == "t" else hw
            ctx.line_to(fx + rx, base)
            ctx.save()
            ctx.translate(fx, base)
            ctx.scale(rx, depth)
            ctx.arc(0, 0, 1, 0, math.pi)
            ctx.restore()
    ctx.line_to(x0 + 10, base)
    ctx.curve_to(x0 + 2, base, x0, base - 4, x0, base - 20)
    ctx.close_path()


def draw_paint(ctx):
    paint_path(ctx)
    fill(ctx, ORANGE)
    ctx.save()
    paint_path(ctx)
    ctx.clip()
    halftone(ctx, (0, 440, PAINT_RIGHT + 20, 640), 7.0,
             lambda x, y: 2.6 * max(0.0, (y - 488) / 60.0), 0xd8400f)
    # Gloss: a light streak down each tongue and wet highlights along the top.
    for ax, ay in G.DRIP_ANCHORS:
        if ay - PAINT_BASE > 40:
            ctx.move_to(ax - 5, PAINT_BASE + 4)
            ctx.line_to(ax - 5, ay - 16)
            stroke_ink(ctx, 4, colour=0xffb890, alpha=0.9)
    rng = seeded(5)
    for k in range(15):
        sx = 50 + k * 68 + rng.uniform(-14, 14)
        sw = rng.uniform(8, 22)
        ctx.save()
        ctx.translate(sx, 484 + rng.uniform(-2, 3))
        ctx.rotate(rng.uniform(-0.12, 0.12))
        ctx.scale(sw, 3.2)
        ctx.arc(0, 0, 1, 0, 2 * math.pi)
        ctx.restore()
        fill(ctx, 0xffd2b0, alpha=0.95)
    ctx.restore()
    paint_path(ctx)
    stroke_ink(ctx, 5)


def draw_amp(ctx):
    draw_plinth(ctx)
    draw_cabinet(ctx)
    draw_meter(ctx)
    for cx, cy, r, _, _, label in G.KNOBS:
        draw_knob(ctx, cx, cy, r, label)
    draw_paint(ctx)


ARMS_FRONT = [
    # Left arm clinging to the face's left edge.
    dict(spine=[(10, 470), (56, 540), (84, 640), (86, 740), (92, 820), (122, 870), (150, 858),
                (146, 826), (124, 828)],
         base=56, tip=7, side=-1),
    # Right arm over the cabinet's top right corner, between plate and meter.
    dict(spine=[(1380, 500), (1440, 500), (1492, 530), (1502, 580), (1478, 612), (1452, 596),
                (1462, 572)],
         base=40, tip=6, side=1),
    # Arm tip on the floor at the lower left.
    dict(spine=[(-20, 1000), (120, 986), (280, 996), (400, 980), (450, 956), (430, 936),
                (402, 946)],
         base=50, tip=7, side=-1),
]


def draw_front_arms(ctx):
    for arm in ARMS_FRONT:
        tentacle(ctx, arm["spine"], arm["base"], arm["tip"], side=arm["side"])


def draw_frame(ctx):
    ctx.rectangle(5, 5, W - 10, H - 10)
    stroke_ink(ctx, 10)
    ctx.set_line_join(cairo.LINE_JOIN_MITER)


def draw_base(ctx):
    draw_backdrop(ctx)
    draw_creature(ctx)
    draw_title(ctx)
    draw_switch_plate(ctx)
    draw_amp(ctx)
    draw_front_arms(ctx)
    draw_frame(ctx)


# ----------------------------------------------------------------------------------
# Channel-switch pictures
# ----------------------------------------------------------------------------------
def draw_switch(ctx, size, area, word, lit, heavy):
    """One switch button, at `area` inside a picture of `size`, lit or unlit. Only
    colours differ between lit and unlit; every shape is the same, so both pictures
    get the same alpha."""
    x, y, w, h = area
    shadow = (6.0, 8.0) if heavy else (5.0, 7.0)
    rounded_rect(ctx, x + shadow[0], y + shadow[1], w, h, 20)
    fill(ctx, INK)
    rounded_rect(ctx, x, y, w, h, 20)
    face = ORANGE if lit else 0xeedcb8
    fill(ctx, face)
    ctx.save()
    rounded_rect(ctx, x, y, w, h, 20)
    ctx.clip()
    halftone(ctx, (x, y, x + w, y + h), 6.0,
             lambda px, py: 2.5 * max(0.0, (py - y) / h - 0.3) + 0.3,
             0xd63c0c if lit else 0xcfb68c)
    # Gloss band across the top.
    rounded_rect(ctx, x + 12, y + 8, w - 24, 12, 6)
    fill(ctx, 0xffc59c if lit else 0xfff8ea, alpha=1.0)
    ctx.restore()
    rounded_rect(ctx, x, y, w, h, 20)
    stroke_ink(ctx, 6)
    rounded_rect(ctx, x + 7, y + 7, w - 14, h - 14, 14)
    stroke_ink(ctx, 2, colour=0xffb088 if lit else 0xfffaf0)
    # Lettering.
    # Lettering fitted to leave a margin of face on both sides.
    wt = 0.36 if heavy else 0.32
    sz = min(34.0, 34.0 * (w - 62) / lettering.measure(word, 34.0, wt, 0.06))
    tw = lettering.measure(word, sz, wt, 0.06)
    tx = x + (w - tw) / 2
    ty = y + (h - sz) / 2 + (5 if heavy else 1)
    lettering_layers(ctx, word, tx, ty, sz, wt,
                     CREAM if lit else 0x6a4c3a, outline=4 if lit else 0.5,
                     extrude=(3, 4) if lit else (0, 0), extrude_colour=0x7a1e04,
                     highlight=0xffffff if lit else None, tracking=0.06,
                     rotate=-3 if heavy else 0)


def render_switch(size, area, word, lit, heavy):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, *size)
    ctx = cairo.Context(surface)
    draw_switch(ctx, size, area, word, lit, heavy)
    surface.flush()
    return surface


def surface_to_rgba(surface):
    w, h = surface.get_width(), surface.get_height()
    data = bytes(surface.get_data())
    return Image.frombuffer("RGBA", (w, h), data, "raw", "BGRa", surface.get_stride(), 1).copy()


def surface_to_rgb(surface):
    w, h = surface.get_width(), surface.get_height()
    data = bytes(surface.get_data())
    return Image.frombuffer("RGB", (w, h), data, "raw", "BGRX", surface.get_stride(), 1).copy()


def make_switch_pair(size, area, word, heavy):
    on = surface_to_rgba(render_switch(size, area, word, True, heavy))
    off = surface_to_rgba(render_switch(size, area, word, False, heavy))
    if on.getchannel("A").tobytes() != off.getchannel("A").tobytes():
        # Same shapes, so this should never differ; the editor swaps the two pictures
        # in place, so enforce one outline.
        off.putalpha(on.getchannel("A"))
    return on, off


def local_area(switch, image):
    return (switch[0] - image[0], switch[1] - image[1], switch[2], switch[3])


# ----------------------------------------------------------------------------------
# Output
# ----------------------------------------------------------------------------------
def render_base():
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
    ctx = cairo.Context(surface)
    draw_base(ctx)
    surface.flush()
    return surface


def save_jpeg(image, path):
    image.save(path, "JPEG", quality=90, subsampling=2, progressive=False, optimize=False)


def save_png(image, path):
    image.save(path, "PNG", optimize=False, compress_level=9)


OUTPUTS = ["resources/images/base.jpg", "resources/images/clean_on.png",
           "resources/images/clean_off.png", "resources/images/heavy_on.png",
           "resources/images/heavy_off.png", "tools/reports/artwork-geometry.png",
           "tools/reports/artwork-preview.png"]


def write_all(root):
    images = os.path.join(root, "resources", "images")
    reports = os.path.join(root, "tools", "reports")
    os.makedirs(images, exist_ok=True)
    os.makedirs(reports, exist_ok=True)

    base = surface_to_rgb(render_base())
    save_jpeg(base, os.path.join(images, "base.jpg"))

    clean_on, clean_off = make_switch_pair((G.CLEAN_IMAGE[2], G.CLEAN_IMAGE[3]),
                                           local_area(G.CLEAN_SWITCH, G.CLEAN_IMAGE), "CLEAN", False)
    heavy_on, heavy_off = make_switch_pair((G.HEAVY_IMAGE[2], G.HEAVY_IMAGE[3]),
                                           local_area(G.HEAVY_SWITCH, G.HEAVY_IMAGE), "HEAVY", True)
    for name, image in [("clean_on", clean_on), ("clean_off", clean_off),
                        ("heavy_on", heavy_on), ("heavy_off", heavy_off)]:
        save_png(image, os.path.join(images, name + ".png"))

    # Reports start from the decoded JPEG so they show what the editor will show.
    decoded = Image.open(os.path.join(images, "base.jpg")).convert("RGB")
    save_png(overlay.geometry_report(decoded), os.path.join(reports, "artwork-geometry.png"))
    save_png(overlay.preview(decoded, clean_on, clean_off, heavy_on, heavy_off),
             os.path.join(reports, "artwork-preview.png"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=ROOT, help="work tree to write into")
    parser.add_argument("--check", action="store_true",
                        help="draw into a scratch folder and compare with the committed files")
    args = parser.parse_args()
    if args.check:
        with tempfile.TemporaryDirectory() as scratch:
            write_all(scratch)
            differing = [name for name in OUTPUTS
                         if not os.path.exists(os.path.join(args.root, name))
                         or not filecmp.cmp(os.path.join(scratch, name),
                                            os.path.join(args.root, name), shallow=False)]
        for name in differing:
            print("differs from a fresh drawing: %s" % name)
        print("%d of %d files reproduced exactly" % (len(OUTPUTS) - len(differing), len(OUTPUTS)))
        return 1 if differing else 0
    write_all(args.root)
    for name in OUTPUTS:
        print("%-36s %7d bytes" % (name, os.path.getsize(os.path.join(args.root, name))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
