"""Hand-made block capitals drawn as cairo stroke paths.

Every glyph is a set of centre-line strokes on a box one unit tall (y grows downward)
and `width` units wide. Stroked with a thick pen they give bold comic lettering that
does not depend on any installed typeface, so the artwork renders the same wherever
python3-cairo is installed.
"""

import math

D = math.pi / 180.0

# Each glyph: (width, [segments]). A segment is a list of pieces joined into one
# sub-path: ("M", x, y) move, ("L", x, y) line, ("A", cx, cy, rx, ry, a0, a1) arc
# clockwise on screen, ("N", ...) the same arc counter-clockwise, ("Z",) close.
GLYPHS = {
    "A": (0.84, [[("M", 0.0, 1.0), ("L", 0.29, 0.0), ("L", 0.55, 0.0), ("L", 0.84, 1.0)],
                 [("M", 0.17, 0.62), ("L", 0.67, 0.62)]]),
    "B": (0.70, [[("M", 0.0, 1.0), ("L", 0.0, 0.0), ("L", 0.40, 0.0),
                  ("A", 0.40, 0.25, 0.27, 0.25, -90 * D, 90 * D), ("L", 0.0, 0.5),
                  ("L", 0.43, 0.5), ("A", 0.43, 0.75, 0.27, 0.25, -90 * D, 90 * D), ("Z",)]]),
    "C": (0.76, [[("N", 0.40, 0.5, 0.40, 0.5, -42 * D, 42 * D)]]),
    "D": (0.76, [[("M", 0.0, 0.0), ("L", 0.0, 1.0), ("L", 0.30, 1.0),
                  ("N", 0.30, 0.5, 0.46, 0.5, 90 * D, -90 * D), ("Z",)]]),
    "E": (0.62, [[("M", 0.62, 0.0), ("L", 0.0, 0.0), ("L", 0.0, 1.0), ("L", 0.62, 1.0)],
                 [("M", 0.0, 0.5), ("L", 0.50, 0.5)]]),
    "F": (0.60, [[("M", 0.60, 0.0), ("L", 0.0, 0.0), ("L", 0.0, 1.0)],
                 [("M", 0.0, 0.5), ("L", 0.48, 0.5)]]),
    "G": (0.80, [[("N", 0.40, 0.5, 0.40, 0.5, -40 * D, 0.0), ("L", 0.44, 0.5)]]),
    "H": (0.70, [[("M", 0.0, 0.0), ("L", 0.0, 1.0)], [("M", 0.70, 0.0), ("L", 0.70, 1.0)],
                 [("M", 0.0, 0.5), ("L", 0.70, 0.5)]]),
    "I": (0.0, [[("M", 0.0, 0.0), ("L", 0.0, 1.0)]]),
    "K": (0.72, [[("M", 0.0, 0.0), ("L", 0.0, 1.0)], [("M", 0.70, 0.0), ("L", 0.02, 0.62)],
                 [("M", 0.27, 0.40), ("L", 0.74, 1.0)]]),
    "L": (0.58, [[("M", 0.0, 0.0), ("L", 0.0, 1.0), ("L", 0.58, 1.0)]]),
    "M": (0.86, [[("M", 0.0, 1.0), ("L", 0.0, 0.0), ("L", 0.43, 0.62), ("L", 0.86, 0.0),
                  ("L", 0.86, 1.0)]]),
    "N": (0.72, [[("M", 0.0, 1.0), ("L", 0.0, 0.0), ("L", 0.72, 1.0), ("L", 0.72, 0.0)]]),
    "O": (0.80, [[("A", 0.40, 0.5, 0.40, 0.5, 0.0, 2 * math.pi), ("Z",)]]),
    "P": (0.66, [[("M", 0.0, 1.0), ("L", 0.0, 0.0), ("L", 0.38, 0.0),
                  ("A", 0.38, 0.27, 0.28, 0.27, -90 * D, 90 * D), ("L", 0.0, 0.54)]]),
    "R": (0.70, [[("M", 0.0, 1.0), ("L", 0.0, 0.0), ("L", 0.38, 0.0),
                  ("A", 0.38, 0.27, 0.28, 0.27, -90 * D, 90 * D), ("L", 0.0, 0.54)],
                 [("M", 0.30, 0.54), ("L", 0.70, 1.0)]]),
    "S": (0.70, [[("N", 0.35, 0.26, 0.33, 0.26, -25 * D, 90 * D),
                  ("A", 0.35, 0.75, 0.35, 0.25, -90 * D, 155 * D)]]),
    "T": (0.72, [[("M", 0.0, 0.0), ("L", 0.72, 0.0)], [("M", 0.36, 0.0), ("L", 0.36, 1.0)]]),
    "U": (0.70, [[("M", 0.0, 0.0), ("L", 0.0, 0.62),
                  ("N", 0.35, 0.62, 0.35, 0.38, 180 * D, 0.0), ("L", 0.70, 0.0)]]),
    "V": (0.78, [[("M", 0.0, 0.0), ("L", 0.39, 1.0), ("L", 0.78, 0.0)]]),
    "W": (1.04, [[("M", 0.0, 0.0), ("L", 0.24, 1.0), ("L", 0.52, 0.34), ("L", 0.80, 1.0),
                  ("L", 1.04, 0.0)]]),
    "Y": (0.76, [[("M", 0.0, 0.0), ("L", 0.38, 0.52), ("L", 0.76, 0.0)],
                 [("M", 0.38, 0.52), ("L", 0.38, 1.0)]]),
    "Z": (0.66, [[("M", 0.0, 0.0), ("L", 0.66, 0.0), ("L", 0.0, 1.0), ("L", 0.66, 1.0)]]),
    " ": (0.25, []),
}


def add_glyph_path(ctx, ch, x, y, size):
    """Adds the centre lines of glyph `ch` with its top-left corner at (x, y) (the
    pen's outer edge) and cap height `size` to the current path of `ctx`."""
    _, segments = GLYPHS[ch]
    for segment in segments:
        first = True
        for piece in segment:
            kind = piece[0]
            if kind in ("M", "L"):
                px, py = x + piece[1] * size, y + piece[2] * size
                if kind == "M" or first:
                    ctx.move_to(px, py)
                else:
                    ctx.line_to(px, py)
            elif kind in ("A", "N"):
                _, cx, cy, rx, ry, a0, a1 = piece
                sx, sy = x + (cx + rx * math.cos(a0)) * size, y + (cy + ry * math.sin(a0)) * size
                if first:
                    ctx.move_to(sx, sy)
                ctx.save()
                ctx.translate(x + cx * size, y + cy * size)
                ctx.scale(rx * size, ry * size)
                if kind == "A":
                    ctx.arc(0, 0, 1, a0, a1)
                else:
                    ctx.arc_negative(0, 0, 1, a0, a1)
                ctx.restore()
            elif kind == "Z":
                ctx.close_path()
            first = False


def add_text_path(ctx, text, x, y, size, weight, tracking=0.0):
    """Adds the centre lines of `text` whose pen outline starts at (x, y) (top-left)
    with cap height `size` (pen included) to the current path; returns the pen width."""
    pen = weight * size / (1.0 + weight)
    inner = size - pen            # height of the centre-line box
    cx = x + pen / 2
    cy = y + pen / 2
    for ch in text:
        add_glyph_path(ctx, ch, cx, cy, inner)
        cx += (GLYPHS[ch][0] + 0.12 * (1.0 + weight) + weight + tracking) * inner
    return pen


def measure(text, size, weight, tracking=0.0):
    """Outer width of `text` drawn by add_text_path."""
    pen = weight * size / (1.0 + weight)
    inner = size - pen
    width = 0.0
    for ch in text:
        width += (GLYPHS[ch][0] + 0.12 * (1.0 + weight) + weight + tracking) * inner
    width -= (0.12 * (1.0 + weight) + weight + tracking) * inner
    return width + pen


def set_pen(ctx, width):
    import cairo
    ctx.set_line_width(width)
    ctx.set_line_cap(cairo.LINE_CAP_SQUARE)
    ctx.set_line_join(cairo.LINE_JOIN_MITER)
    ctx.set_miter_limit(2.2)
