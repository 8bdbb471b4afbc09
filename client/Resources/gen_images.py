#!/usr/bin/env python3
"""Draws the client's images and writes vindoro.qrc.

Standard library only. Shapes are drawn as signed distance fields with one
pixel of anti-aliasing. Run from anywhere:

    python3 client/Resources/gen_images.py

Outputs (next to this script): image/*.png, images/*.png, the icons, the
bitmap, the animation and vindoro.qrc. The output is deterministic.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- palette

BLUE = (44, 130, 230)
BLUE_LIGHT = (92, 160, 240)
BLUE_DARK = (28, 98, 184)
RED = (226, 72, 64)
GREEN = (72, 186, 110)
WHITE = (255, 255, 255)
ICON = (206, 208, 214)
GREY = (150, 152, 160)
DARK = (38, 37, 42)


def rgba(c, a=255):
    return (c[0], c[1], c[2], a)


# ---------------------------------------------------------------- canvas

class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(bg) for _ in range(w * h)]

    def blend(self, x, y, color, cov):
        if cov <= 0.0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        r, g, b, a = color
        sa = a / 255.0 * min(cov, 1.0)
        d = self.px[y * self.w + x]
        da = d[3] / 255.0
        oa = sa + da * (1 - sa)
        if oa <= 0:
            return
        for i, s in enumerate((r, g, b)):
            d[i] = (s * sa + d[i] * da * (1 - sa)) / oa
        d[3] = oa * 255.0

    def shape(self, sdf, color, box=None, ox=0, oy=0):
        """Fills where sdf(x, y) < 0; box is (x0, y0, x1, y1) in shape space."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        for y in range(max(0, int(y0 + oy) - 1), min(self.h, int(math.ceil(y1 + oy)) + 1)):
            for x in range(max(0, int(x0 + ox) - 1), min(self.w, int(math.ceil(x1 + ox)) + 1)):
                d = sdf(x + 0.5 - ox, y + 0.5 - oy)
                if d < 0.5:
                    self.blend(x, y, color, 0.5 - d)

    def gradient_v(self, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = [top[i] + (bottom[i] - top[i]) * t for i in range(4)]
            for x in range(self.w):
                self.px[y * self.w + x] = list(c)

    def rows(self):
        out = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                p = self.px[y * self.w + x]
                row += bytes(max(0, min(255, int(round(v)))) for v in p)
            out.append(bytes(row))
        return out


# ---------------------------------------------------------------- distance fields

def sd_rrect(cx, cy, hw, hh, r):
    def f(x, y):
        qx = abs(x - cx) - (hw - r)
        qy = abs(y - cy) - (hh - r)
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return f


def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_ring(cx, cy, r, t):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - t / 2


def sd_seg(ax, ay, bx, by, t):
    def f(x, y):
        px, py = x - ax, y - ay
        dx, dy = bx - ax, by - ay
        L = dx * dx + dy * dy
        h = 0 if L == 0 else max(0, min(1, (px * dx + py * dy) / L))
        return math.hypot(px - dx * h, py - dy * h) - t / 2
    return f


def sd_poly(pts):
    """Convex polygon, points in clockwise screen order."""
    n = len(pts)

    def f(x, y):
        d = -1e9
        for i in range(n):
            ax, ay = pts[i]
            bx, by = pts[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            L = math.hypot(ex, ey)
            d = max(d, ((x - ax) * ey - (y - ay) * ex) / L)
        return d
    return f


def sd_arc(cx, cy, r, t, a0, a1):
    """Ring from angle a0 to a1 (degrees, counter-clockwise, 0 at three o'clock)."""
    def f(x, y):
        ang = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        inside = lo <= ang <= hi if lo <= hi else (ang >= lo or ang <= hi)
        if inside:
            return abs(math.hypot(x - cx, y - cy) - r) - t / 2
        ends = []
        for a in (a0, a1):
            ex = cx + r * math.cos(math.radians(a))
            ey = cy - r * math.sin(math.radians(a))
            ends.append(math.hypot(x - ex, y - ey) - t / 2)
        return min(ends)
    return f


def union(*fs):
    return lambda x, y: min(f(x, y) for f in fs)


def subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


# ---------------------------------------------------------------- glyphs
# Each glyph draws into a square cell of size s at offset (ox, oy).

def g_cross(c, ox, oy, s, color, t=None, k=0.3):
    t = t or max(1.2, s * 0.11)
    a, b = s * k, s * (1 - k)
    c.shape(union(sd_seg(a, a, b, b, t), sd_seg(b, a, a, b, t)), color, (0, 0, s, s), ox, oy)


def g_check(c, ox, oy, w, h, color, t):
    cx, cy = w / 2, h / 2
    u = h * 0.3
    f = union(sd_seg(cx - u * 1.1, cy, cx - u * 0.2, cy + u * 0.8, t), sd_seg(cx - u * 0.2, cy + u * 0.8, cx + u * 1.3, cy - u * 0.9, t))
    c.shape(f, color, (0, 0, w, h), ox, oy)


def g_slash(c, ox, oy, s, color):
    c.shape(sd_seg(s * 0.22, s * 0.2, s * 0.78, s * 0.8, max(1.5, s * 0.07)), color, (0, 0, s, s), ox, oy)


def g_person(c, ox, oy, s, color, dx=0.0, scale=1.0):
    cx = s / 2 + dx * s
    head = sd_circle(cx, s * (0.5 - 0.14 * scale), s * 0.12 * scale)
    body = sd_rrect(cx, s * (0.5 + 0.2 * scale), s * 0.2 * scale, s * 0.11 * scale, s * 0.1 * scale)
    c.shape(union(head, body), color, (0, 0, s, s), ox, oy)


def g_camera(c, ox, oy, s, color):
    body = sd_rrect(s * 0.44, s * 0.5, s * 0.24, s * 0.17, s * 0.05)
    lens = sd_poly([(s * 0.7, s * 0.45), (s * 0.84, s * 0.36), (s * 0.84, s * 0.64), (s * 0.7, s * 0.55)])
    c.shape(union(body, lens), color, (0, 0, s, s), ox, oy)


def g_mic(c, ox, oy, s, color):
    t = max(1.2, s * 0.06)
    capsule = sd_rrect(s * 0.5, s * 0.38, s * 0.1, s * 0.18, s * 0.1)
    cup = sd_arc(s * 0.5, s * 0.44, s * 0.19, t, 190, 350)
    stem = sd_seg(s * 0.5, s * 0.63, s * 0.5, s * 0.76, t)
    foot = sd_seg(s * 0.38, s * 0.77, s * 0.62, s * 0.77, t)
    c.shape(union(capsule, cup, stem, foot), color, (0, 0, s, s), ox, oy)


def g_monitor(c, ox, oy, s, color):
    t = max(1.2, s * 0.06)
    outer = sd_rrect(s * 0.5, s * 0.44, s * 0.3, s * 0.2, s * 0.04)
    inner = sd_rrect(s * 0.5, s * 0.44, s * 0.3 - t, s * 0.2 - t, s * 0.02)
    stand = union(sd_seg(s * 0.5, s * 0.64, s * 0.5, s * 0.74, t), sd_seg(s * 0.36, s * 0.75, s * 0.64, s * 0.75, t))
    c.shape(union(subtract(outer, inner), stand), color, (0, 0, s, s), ox, oy)


def g_pencil(c, ox, oy, s, color):
    body = sd_seg(s * 0.34, s * 0.66, s * 0.68, s * 0.32, s * 0.13)
    tip = sd_poly([(s * 0.25, s * 0.75), (s * 0.27, s * 0.62), (s * 0.38, s * 0.73)])
    c.shape(union(body, tip), color, (0, 0, s, s), ox, oy)


def g_bubble(c, ox, oy, s, color):
    box = sd_rrect(s * 0.5, s * 0.45, s * 0.28, s * 0.2, s * 0.07)
    tail = sd_poly([(s * 0.34, s * 0.6), (s * 0.46, s * 0.6), (s * 0.32, s * 0.76)])
    c.shape(union(box, tail), color, (0, 0, s, s), ox, oy)
    for k in (-1, 0, 1):
        c.shape(sd_circle(s * (0.5 + 0.11 * k), s * 0.45, s * 0.035), rgba(DARK), (0, 0, s, s), ox, oy)


def g_question(c, ox, oy, s, color):
    t = max(1.5, s * 0.08)
    hook = sd_arc(s * 0.5, s * 0.38, s * 0.13, t, -60, 180)
    stem = sd_seg(s * 0.5 + s * 0.13 * math.cos(math.radians(-60)), s * 0.38 + s * 0.13 * math.sin(math.radians(60)),
                  s * 0.5, s * 0.6, t)
    dot = sd_circle(s * 0.5, s * 0.72, t * 0.65)
    c.shape(union(hook, stem, dot), color, (0, 0, s, s), ox, oy)


def g_plus(c, ox, oy, s, color, cx, cy, r):
    t = max(1.2, s * 0.06)
    c.shape(union(sd_seg(cx - r, cy, cx + r, cy, t), sd_seg(cx, cy - r, cx, cy + r, t)), color, (0, 0, s, s), ox, oy)


def g_dot(c, ox, oy, s, color, r=0.16):
    c.shape(sd_circle(s / 2, s / 2, s * r), color, (0, 0, s, s), ox, oy)


def g_waves(c, ox, oy, s, color):
    t = max(1.2, s * 0.06)
    f = union(sd_circle(s / 2, s / 2, s * 0.08),
              sd_arc(s / 2, s / 2, s * 0.2, t, -40, 40), sd_arc(s / 2, s / 2, s * 0.2, t, 140, 220),
              sd_arc(s / 2, s / 2, s * 0.32, t, -40, 40), sd_arc(s / 2, s / 2, s * 0.32, t, 140, 220))
    c.shape(f, color, (0, 0, s, s), ox, oy)


def g_gear(c, ox, oy, s, color):
    t = max(1.2, s * 0.1)
    f = sd_ring(s / 2, s / 2, s * 0.22, t)
    for k in range(8):
        a = math.radians(k * 45)
        f = union(f, sd_seg(s / 2 + math.cos(a) * s * 0.26, s / 2 + math.sin(a) * s * 0.26,
                            s / 2 + math.cos(a) * s * 0.38, s / 2 + math.sin(a) * s * 0.38, t))
    c.shape(f, color, (0, 0, s, s), ox, oy)


def g_chevron(c, ox, oy, w, h, color, left):
    t = w * 0.14
    x0, x1 = (w * 0.62, w * 0.38) if left else (w * 0.38, w * 0.62)
    f = union(sd_seg(x0, h * 0.36, x1, h * 0.5, t), sd_seg(x1, h * 0.5, x0, h * 0.64, t))
    c.shape(f, color, (0, 0, w, h), ox, oy)


def g_triangle(c, ox, oy, w, h, color, up):
    if up:
        pts = [(w * 0.5, h * 0.2), (w * 0.85, h * 0.8), (w * 0.15, h * 0.8)]
    else:
        pts = [(w * 0.15, h * 0.2), (w * 0.85, h * 0.2), (w * 0.5, h * 0.8)]
    c.shape(sd_poly(pts), color, (0, 0, w, h), ox, oy)


def g_mark(c, ox, oy, s):
    """The client's mark: a blue rounded square with a white camera and a bar."""
    c.shape(sd_rrect(s / 2, s / 2, s * 0.46, s * 0.46, s * 0.14), rgba(BLUE), (0, 0, s, s), ox, oy)
    g_camera(c, ox + s * 0.02, oy - s * 0.04, s, rgba(WHITE))
    c.shape(sd_rrect(s * 0.5, s * 0.78, s * 0.24, s * 0.035, s * 0.035), rgba(WHITE, 220), (0, 0, s, s), ox, oy)


# ---------------------------------------------------------------- builders

def strip(frames, fw, fh, draw):
    """One picture of `frames` frames of fw x fh side by side."""
    c = Canvas(fw * frames, fh)
    for i in range(frames):
        draw(c, i * fw, i)
    return c


def title_button(glyph):
    # 13 x 13 frames: normal grey, active white on a soft disc.
    def draw(c, ox, i):
        if i == 1:
            c.shape(sd_rrect(6.5, 6.5, 6.5, 6.5, 2.5), rgba(WHITE, 40), (0, 0, 13, 13), ox, 0)
        glyph(c, ox, 0, 13, rgba(WHITE if i else ICON))
    return strip(2, 13, 13, draw)


def toolbar_button(glyph, off=False):
    # 42 x 42 frames: normal and active; an "off" picture carries a red slash.
    def draw(c, ox, i):
        if i == 1:
            c.shape(sd_circle(21, 21, 19), rgba(WHITE, 36), (0, 0, 42, 42), ox, 0)
        glyph(c, ox, 0, 42, rgba(WHITE if i else ICON))
        if off:
            g_slash(c, ox, 0, 42, rgba(RED))
    return strip(2, 42, 42, draw)


def status_icon(glyph, color, off=False):
    c = Canvas(22, 22)
    glyph(c, 0, 0, 22, rgba(color))
    if off:
        g_slash(c, 0, 0, 22, rgba(RED))
    return c


def audio_level(level):
    c = Canvas(22, 22)
    g_mic(c, -4, 0, 22, rgba(GREEN))
    for k in range(3):
        col = rgba(GREEN) if k < level else rgba(GREY, 120)
        c.shape(sd_rrect(15 + k * 2.6, 15 - k * 2.2, 0.9, 2 + k * 2.2, 0.9), col, (0, 0, 22, 22))
    return c


def pill_button(frames_colors, fw, fh, glyph):
    def draw(c, ox, i):
        c.shape(sd_rrect(fw / 2, fh / 2, fw / 2 - 0.5, fh / 2 - 0.5, fh / 2 - 0.5), rgba(frames_colors[i]), (0, 0, fw, fh), ox, 0)
        glyph(c, ox, i)
    return strip(3, fw, fh, draw)


def avatar(color):
    c = Canvas(30, 30)
    c.shape(sd_circle(15, 15, 14.5), rgba(color), (0, 0, 30, 30))
    g_person(c, 0, 0, 30, rgba(WHITE), scale=1.25)
    return c


def bubble(fill, border):
    c = Canvas(62, 62)
    c.shape(sd_rrect(31, 31, 30.5, 30.5, 8), rgba(border), (0, 0, 62, 62))
    c.shape(sd_rrect(31, 31, 29.5, 29.5, 7), rgba(fill), (0, 0, 62, 62))
    return c


def corner(fill, left):
    c = Canvas(12, 11)
    pts = [(12, 1), (12, 10), (1, 5.5)] if left else [(0, 1), (11, 5.5), (0, 10)]
    c.shape(sd_poly(pts), rgba(fill), (0, 0, 12, 11))
    return c


def text_box(w, h, r=4):
    c = Canvas(w, h)
    c.shape(sd_rrect(w / 2, h / 2, w / 2, h / 2, r), rgba((200, 204, 212)), (0, 0, w, h))
    c.shape(sd_rrect(w / 2, h / 2, w / 2 - 1, h / 2 - 1, r - 1), rgba(WHITE), (0, 0, w, h))
    return c


def wide_button(w, h, frames=1):
    fw = w // frames

    def draw(c, ox, i):
        col = (BLUE, BLUE_LIGHT)[i] if frames > 1 else BLUE
        c.shape(sd_rrect(fw / 2, h / 2, fw / 2 - 0.5, h / 2 - 0.5, min(6, h / 2 - 0.5)), rgba(col), (0, 0, fw, h), ox, 0)
        g_check(c, ox + fw / 2 - h / 2, 0, h, h, rgba(WHITE), max(1.5, h * 0.09))
    return strip(frames, fw, h, draw)


def tile_button(glyph):
    # 32 x 32 frames for the buttons on a video tile.
    def draw(c, ox, i):
        c.shape(sd_circle(16, 16, 14), rgba(DARK, 170 if i == 0 else 220), (0, 0, 32, 32), ox, 0)
        glyph(c, ox, i)
    return strip(2, 32, 32, draw)


def video_header():
    w, h = 589, 531
    c = Canvas(w, h)
    c.gradient_v((52, 54, 60, 255), (30, 31, 35, 255))
    s = 220
    ox, oy = (w - s) / 2, (h - s) / 2 - 10
    c.shape(sd_circle(s / 2, s / 2, s / 2), rgba((70, 72, 80)), (0, 0, s, s), ox, oy)
    g_person(c, ox, oy, s, rgba((130, 134, 144)), scale=1.4)
    return c


def checkbox(checked, variant):
    fill = {"": WHITE, "hover": (236, 243, 253), "pressed": (214, 229, 250)}[variant]
    c = Canvas(16, 16)
    if checked:
        c.shape(sd_rrect(8, 8, 7, 7, 2.5), rgba(BLUE if variant != "pressed" else BLUE_DARK), (0, 0, 16, 16))
        g_check(c, 0, 0, 16, 16, rgba(WHITE), 1.8)
    else:
        c.shape(sd_rrect(8, 8, 7, 7, 2.5), rgba((150, 156, 168)), (0, 0, 16, 16))
        c.shape(sd_rrect(8, 8, 6, 6, 1.8), rgba(fill), (0, 0, 16, 16))
    return c


def radiobutton(checked, variant):
    fill = {"": WHITE, "hover": (236, 243, 253), "pressed": (214, 229, 250)}[variant]
    c = Canvas(16, 16)
    c.shape(sd_circle(8, 8, 7), rgba(BLUE if checked else (150, 156, 168)), (0, 0, 16, 16))
    c.shape(sd_circle(8, 8, 6), rgba(fill), (0, 0, 16, 16))
    if checked:
        c.shape(sd_circle(8, 8, 3.3), rgba(BLUE if variant != "pressed" else BLUE_DARK), (0, 0, 16, 16))
    return c


def arrow(up, color, w=12, h=8):
    c = Canvas(w, h)
    g_triangle(c, 0, 0, w, h, rgba(color), up)
    return c


def pushbutton(col):
    c = Canvas(16, 16)
    c.shape(sd_rrect(8, 8, 8, 8, 3), rgba(col), (0, 0, 16, 16))
    return c


def generic_images():
    out = {}
    for checked, name in ((True, "checked"), (False, "unchecked")):
        for variant in ("", "hover", "pressed"):
            suffix = "_" + variant if variant else ""
            out["checkbox_%s%s" % (name, suffix)] = checkbox(checked, variant)
            out["radiobutton_%s%s" % (name, suffix)] = radiobutton(checked, variant)
    out["down_arrow"] = arrow(False, (90, 94, 104))
    out["down_arrow_disabled"] = arrow(False, (190, 192, 198))
    out["up_arrow"] = arrow(True, (90, 94, 104))
    out["up_arrow_disabled"] = arrow(True, (190, 192, 198))
    frame = Canvas(16, 16)
    frame.shape(subtract(sd_rrect(8, 8, 8, 8, 3), sd_rrect(8, 8, 7, 7, 2)), rgba((150, 156, 168)), (0, 0, 16, 16))
    out["frame"] = frame
    fold = Canvas(16, 16)
    fold.shape(sd_poly([(1, 1), (10, 1), (15, 6), (15, 15), (1, 15)]), rgba(WHITE), (0, 0, 16, 16))
    fold.shape(sd_poly([(10, 1), (15, 6), (10, 6)]), rgba((200, 204, 212)), (0, 0, 16, 16))
    out["pagefold"] = fold
    out["pushbutton"] = pushbutton(BLUE)
    out["pushbutton_hover"] = pushbutton(BLUE_LIGHT)
    out["pushbutton_pressed"] = pushbutton(BLUE_DARK)
    grip = Canvas(13, 13)
    for i in range(3):
        for j in range(3 - i):
            grip.shape(sd_circle(11 - j * 4, 11 - i * 4, 1.1), rgba((150, 156, 168)), (0, 0, 13, 13))
    out["sizegrip"] = grip
    for up, name in ((True, "spinup"), (False, "spindown")):
        out[name] = arrow(up, (90, 94, 104), 10, 7)
        out[name + "_hover"] = arrow(up, BLUE, 10, 7)
        out[name + "_pressed"] = arrow(up, BLUE_DARK, 10, 7)
        out[name + "_off"] = arrow(up, (190, 192, 198), 10, 7)
    return out


def app_images():
    out = {}

    logo = Canvas(153, 82)
    g_mark(logo, 4, 9, 64)
    for k, (wid, col) in enumerate(((70, BLUE), (52, GREY), (60, (190, 194, 204)))):
        logo.shape(sd_rrect(80 + wid / 2, 24 + k * 16, wid / 2, 4, 4), rgba(col), (0, 0, 153, 82))
    out["logo.png"] = logo
    inside = Canvas(44, 22)
    g_mark(inside, 1, 1, 20)
    inside.shape(sd_rrect(32, 11, 9, 2.5, 2.5), rgba(WHITE, 210), (0, 0, 44, 22))
    out["logoinside.png"] = inside

    c1 = Canvas(42, 39)
    g_cross(c1, 1.5, 0, 39, rgba(ICON), t=2.2, k=0.36)
    out["close_btn1.png"] = c1

    def max_glyph(c, ox, oy, s, col):
        c.shape(subtract(sd_rrect(6.5, 6.5, 4, 4, 0.5), sd_rrect(6.5, 6.5, 2.8, 2.8, 0.2)), col, (0, 0, s, s), ox, oy)

    def normal_glyph(c, ox, oy, s, col):
        back = subtract(sd_rrect(7.5, 5.5, 3, 3, 0.3), sd_rrect(7.5, 5.5, 1.9, 1.9, 0.1))
        front = subtract(sd_rrect(5.5, 7.5, 3, 3, 0.3), sd_rrect(5.5, 7.5, 1.9, 1.9, 0.1))
        c.shape(union(back, front), col, (0, 0, s, s), ox, oy)

    def mini_glyph(c, ox, oy, s, col):
        c.shape(sd_seg(3, 7, 10, 7, 1.3), col, (0, 0, s, s), ox, oy)

    out["close_btn.png"] = title_button(lambda c, ox, oy, s, col: g_cross(c, ox, oy, s, col, t=1.4))
    out["window_max.png"] = title_button(max_glyph)
    out["window_normal.png"] = title_button(normal_glyph)
    out["mini_btn.png"] = title_button(mini_glyph)
    out["window_setting.png"] = title_button(g_gear)
    out["close_box_btn.png"] = title_button(lambda c, ox, oy, s, col: g_cross(c, ox, oy, s, col, t=1.4))

    def invite_glyph(c, ox, oy, s, col):
        g_person(c, ox, oy, s, col, dx=-0.06)
        g_plus(c, ox, oy, s, col, s * 0.72, s * 0.38, s * 0.07)

    def attendee_glyph(c, ox, oy, s, col):
        g_person(c, ox, oy, s, (col[0], col[1], col[2], 130), dx=0.14, scale=0.85)
        g_person(c, ox, oy, s, col, dx=-0.08)

    out["help_btn.png"] = toolbar_button(g_question)
    out["invite_btn.png"] = toolbar_button(invite_glyph)
    out["attendee_btn.png"] = toolbar_button(attendee_glyph)
    out["chat_btn.png"] = toolbar_button(g_bubble)
    for name, glyph in (("video", g_camera), ("audio", g_mic), ("screen", g_monitor), ("annotation", g_pencil)):
        out["%s_open_btn.png" % name] = toolbar_button(glyph)
        out["%s_close_btn.png" % name] = toolbar_button(glyph, off=True)
    out["record_open_btn.png"] = toolbar_button(lambda c, ox, oy, s, col: g_dot(c, ox, oy, s, rgba(RED), 0.2))
    out["record_close_btn.png"] = toolbar_button(lambda c, ox, oy, s, col: g_dot(c, ox, oy, s, col, 0.2), off=True)

    badge = Canvas(21, 20)
    badge.shape(sd_rrect(10.5, 10, 10, 9.5, 9.5), rgba(RED), (0, 0, 21, 20))
    out["chat_notice_num_bg.png"] = badge

    out["user_header_self.png"] = avatar(BLUE)
    out["user_header_other.png"] = avatar((120, 126, 140))
    out["self_bubbule.png"] = bubble((216, 231, 251), (190, 212, 244))
    out["other_bubbule.png"] = bubble(WHITE, (222, 224, 230))
    out["left_sharp_corner.png"] = corner(WHITE, True)
    out["right_sharp_corner.png"] = corner((216, 231, 251), False)

    for level in (1, 2, 3):
        out["icon_audio_level_%d.png" % level] = audio_level(level)
    out["icon_audio_status.png"] = status_icon(g_mic, GREEN)
    out["icon_audio_status_close.png"] = status_icon(g_mic, GREY, off=True)
    out["icon_screen_status.png"] = status_icon(g_monitor, GREEN)
    out["icon_video_status.png"] = status_icon(g_camera, GREEN)
    out["icon_video_status_close.png"] = status_icon(g_camera, GREY, off=True)
    allow = Canvas(22, 22)
    allow.shape(sd_circle(11, 11, 10), rgba(GREEN), (0, 0, 22, 22))
    g_check(allow, 0, 0, 22, 22, rgba(WHITE), 2)
    out["attendee_allow.png"] = allow
    out["attendee_open_audio.png"] = status_icon(g_mic, BLUE)
    out["attendee_open_video.png"] = status_icon(g_camera, BLUE)
    out["attendee_close_audio.png"] = status_icon(g_mic, GREY, off=True)
    out["attendee_close_video.png"] = status_icon(g_camera, GREY, off=True)

    out["repor_text_bg.png"] = text_box(312, 27)
    send = Canvas(36, 26)
    send.shape(sd_rrect(18, 13, 18, 13, 4), rgba(BLUE), (0, 0, 36, 26))
    send.shape(sd_poly([(11, 6), (27, 13), (11, 20), (14, 13)]), rgba(WHITE), (0, 0, 36, 26))
    out["report_send_btn.png"] = send

    for left, name in ((True, "arrow_left.png"), (False, "arrow_right.png")):
        a = Canvas(31, 53)
        a.shape(sd_rrect(15.5, 26.5, 15.5, 26.5, 6), rgba(DARK, 150), (0, 0, 31, 53))
        g_chevron(a, 0, 0, 31, 53, rgba(WHITE), left)
        out[name] = a

    def record_glyph(on):
        def draw(c, ox, i):
            c.shape(sd_ring(16, 16, 8, 1.6), rgba(WHITE if i else ICON), (0, 0, 32, 32), ox, 0)
            c.shape(sd_circle(16, 16, 5), rgba(RED if on else GREY), (0, 0, 32, 32), ox, 0)
        return draw

    def live_glyph(on):
        def draw(c, ox, i):
            g_waves(c, ox, 0, 32, rgba((RED if on else (WHITE if i else ICON))))
        return draw

    out["record_open.png"] = tile_button(record_glyph(True))
    out["record_close.png"] = tile_button(record_glyph(False))
    out["live_open.png"] = tile_button(live_glyph(True))
    out["live_close.png"] = tile_button(live_glyph(False))

    def close_frame(c, ox, i):
        if i == 1:
            c.shape(sd_circle(10, 10, 8), rgba(RED), (0, 0, 20, 20), ox, 0)
        g_cross(c, ox, 0, 20, rgba(WHITE if i else ICON), t=1.6, k=0.33)

    out["frame_button_closed.png"] = strip(2, 20, 20, close_frame)
    out["frame_button_bottom_Define.png"] = pill_button(
        (BLUE, BLUE_LIGHT, BLUE_DARK), 62, 17,
        lambda c, ox, i: g_check(c, ox + 31 - 8.5, 0, 17, 17, rgba(WHITE), 1.8))
    out["frame_button_bottom_Cancel.png"] = pill_button(
        ((112, 114, 122), (136, 138, 146), (88, 90, 98)), 55, 17,
        lambda c, ox, i: g_cross(c, ox + 27.5 - 8.5, 0, 17, rgba(WHITE), t=1.8, k=0.3))

    for name, col in (("close_single_normal.png", ICON), ("close_single_pressed.png", WHITE)):
        cs = Canvas(13, 13)
        if col == WHITE:
            cs.shape(sd_circle(6.5, 6.5, 6.5), rgba(RED), (0, 0, 13, 13))
        g_cross(cs, 0, 0, 13, rgba(col), t=1.4)
        out[name] = cs

    out["video_header.png"] = video_header()
    out["enter_room_btn.png"] = wide_button(510, 50)
    out["copy_link_btn.png"] = wide_button(246, 38)
    bg = Canvas(9, 986)
    bg.gradient_v((44, 46, 52, 255), (26, 27, 31, 255))
    out["main_bg.png"] = bg
    ib = Canvas(9, 50, (245, 246, 248, 255))
    for x in range(9):
        ib.px[x] = [220, 222, 228, 255]
    out["chat_input_bg.png"] = ib
    out["chat_input_edit_bg.png"] = text_box(240, 32, 6)
    return out


# ---------------------------------------------------------------- writers

def png_bytes(c):
    raw = b"".join(b"\x00" + row for row in c.rows())

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", c.w, c.h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(c):
    # One 32-bit DIB image with its (empty) AND mask.
    rows = c.rows()
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(c.w):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((c.w + 31) // 32) * 4
    mask = bytes(mask_stride * c.h)
    header = struct.pack("<IiiHHIIiiII", 40, c.w, 2 * c.h, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + mask
    entry = struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def bmp_bytes(c, bg):
    # 24-bit bitmap, the picture composed over a solid background.
    stride = (c.w * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(c.rows()):
        line = bytearray()
        for x in range(c.w):
            r, g, b, a = row[4 * x:4 * x + 4]
            t = a / 255.0
            line += bytes(int(round(v * t + bg[i] * (1 - t))) for i, v in ((2, b), (1, g), (0, r)))
        data += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, c.w, c.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    return head + info + bytes(data)


def lzw_gif(indices, min_size):
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    acc = 0
    nbits = 0
    size = min_size + 1

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, eoi + 1

    table, nxt = reset()
    emit(clear)
    w = b""
    for k in indices:
        wk = w + bytes([k])
        if wk in table:
            w = wk
            continue
        emit(table[w])
        if nxt >= (1 << size) and size < 12:
            size += 1
        if nxt < 4096:
            table[wk] = nxt
            nxt += 1
        else:
            emit(clear)
            table, nxt = reset()
            size = min_size + 1
        w = bytes([k])
    if w:
        emit(table[w])
        if nxt >= (1 << size) and size < 12:
            size += 1
    emit(eoi)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif_bytes(frames, w, h, palette, delay_cs):
    """Looping animation; palette index 0 is transparent."""
    bits = max(1, (len(palette) - 1).bit_length())
    pal = b"".join(bytes(p) for p in palette) + bytes(3 * ((1 << bits) - len(palette)))
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | 0x70 | (bits - 1), 0, 0) + pal)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for indices in frames:
        out += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        min_size = max(2, bits)
        data = lzw_gif(indices, min_size)
        out.append(min_size)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out.append(0)
    out += b"\x3B"
    return bytes(out)


def spinner_gif():
    s = 128
    shades = 8
    palette = [(0, 0, 0)] + [tuple(int(round(BLUE[i] + (235 - BLUE[i]) * (k / (shades - 1)))) for i in range(3))
                             for k in range(shades)]
    frames = []
    for f in range(8):
        c = Canvas(s, s)
        for k in range(8):
            a = math.radians(90 - 45 * k)
            shade = (k - f) % 8
            color = rgba(palette[1 + shade])
            c.shape(sd_circle(64 + 40 * math.cos(a), 64 - 40 * math.sin(a), 11 - shade * 0.8), color,
                    (64 + 40 * math.cos(a) - 13, 64 - 40 * math.sin(a) - 13,
                     64 + 40 * math.cos(a) + 13, 64 - 40 * math.sin(a) + 13))
        indices = bytearray()
        for p in c.px:
            if p[3] < 128:
                indices.append(0)
                continue
            best = min(range(1, len(palette)),
                       key=lambda i: sum((palette[i][j] - p[j]) ** 2 for j in range(3)))
            indices.append(best)
        frames.append(bytes(indices))
    return gif_bytes(frames, s, s, palette, 10)


# ---------------------------------------------------------------- main

def write(rel, data):
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return rel


def main():
    files = []  # (file relative to this folder, alias under the /vindoro prefix)
    for name, c in sorted(generic_images().items()):
        rel = write("images/%s.png" % name, png_bytes(c))
        files.append((rel, "images/%s.png" % name))
    for name, c in sorted(app_images().items()):
        rel = write("image/" + name, png_bytes(c))
        files.append((rel, "Resources/image/" + name))

    icon64 = Canvas(64, 64)
    g_mark(icon64, 0, 0, 64)
    files.append((write("image/app_icon.ico", ico_bytes(icon64)), "Resources/image/app_icon.ico"))
    files.append((write("image/load.gif", spinner_gif()), "Resources/image/load.gif"))
    icon128 = Canvas(128, 128)
    g_mark(icon128, 0, 0, 128)
    files.append((write("temp.ico", ico_bytes(icon128)), "Resources/temp.ico"))
    mark48 = Canvas(48, 48)
    g_mark(mark48, 0, 0, 48)
    files.append((write("tavrix.bmp", bmp_bytes(mark48, WHITE)), "Resources/tavrix.bmp"))

    lines = ["<!DOCTYPE RCC>", "<!-- Written by gen_images.py. -->", '<RCC version="1.0">',
             '<qresource prefix="/vindoro">']
    for rel, alias in sorted(files, key=lambda f: f[1]):
        lines.append('    <file alias="%s">%s</file>' % (alias, rel))
    lines += ["</qresource>", "</RCC>", ""]
    with open(os.path.join(HERE, "vindoro.qrc"), "w") as f:
        f.write("\n".join(lines))
    print("wrote %d files" % len(files))


if __name__ == "__main__":
    main()
