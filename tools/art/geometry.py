"""Where the editor's animated overlay lands on the 1536 x 1024 background, in
picture pixels (x right, y down). The artwork is drawn around these numbers and the
geometry report draws them on top of it. The editor's scene tables
(source/ui/ComicScene.h) are the home of these numbers; tests/ui/SceneGeometryTest.cpp
imports this module and fails when a value here differs from them."""

PICTURE_W, PICTURE_H = 1536, 1024

# (centre x, centre y, eye radius, pupil radius)
EYES = [(848.7, 154.7, 55.6, 19.9), (1035.5, 151.0, 71.3, 27.9)]

# (centre x, centre y, radius, pointer length, pointer width, label)
KNOBS = [(245.0, 686.0, 55.0, 59.8, 29.4, "DRIVE"),
         (562.0, 683.0, 55.0, 60.8, 29.6, "TONE"),
         (870.0, 683.0, 55.0, 60.0, 29.3, "OUTPUT")]
KNOB_MIN_DEG, KNOB_MAX_DEG = -135.0, 135.0
KNOB_BOUNDS_MARGIN = 14.0

# Rectangles (x, y, w, h).
CLEAN_SWITCH = (1147.0, 287.0, 190.0, 79.0)
HEAVY_SWITCH = (1147.0, 398.0, 190.0, 80.0)
CLEAN_IMAGE = (1140, 276, 206, 100)
HEAVY_IMAGE = (1136, 388, 214, 104)
GLOW_REACH = 17.0            # outermost glow ring beyond the switch area
PANEL_REPAINT_GROW = 26.0    # panel repaint area beyond the image area

METER = (1062.0, 588.0, 362.0, 210.0)
METER_GLOW = (1020.0, 547.0, 440.0, 250.0)
READOUT = (1080.0, 738.0, 340.0, 56.0)
METER_SLOTS = 12
SLOT_X0, SLOT_DX, SLOT_W = 1083.8, 26.56, 19.0
SLOT_TOP0, SLOT_RISE, SLOT_BOTTOM = 692.7, 6.52, 715.0
TICK_Y, TICK_H = 719.0, 6.0

MAKER_LABEL = (1130.0, 956.0, 372.0, 50.0)
ABOUT_SPOT = (1250.0, 960.0, 252.0, 42.0)

DRIP_ANCHORS = [(160, 626), (308, 552), (401, 582), (509, 569), (640, 560), (699, 516), (834, 579)]
DRIP_BOX = (-18.0, -8.0, 36.0, 52.0)     # growing drip's box relative to its anchor
DROP_FALL_MIN, DROP_FALL_MAX = 45.0, 140.0


def slot_rect(i):
    top = SLOT_TOP0 - SLOT_RISE * i
    return (SLOT_X0 + SLOT_DX * i, top, SLOT_W, SLOT_BOTTOM - top)


def grow(rect, d):
    x, y, w, h = rect
    return (x - d, y - d, w + 2 * d, h + 2 * d)
