#!/usr/bin/env python3
"""Draws the program's own pictures as PNG files: simple flat pictograms made
of rectangles, circles and polygons, rendered with 4x supersampling.

    python3 tools/make_icons.py main/ui/app/img
    python3 tools/make_icons.py --desktop desktop/icons/hicolor
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # supersampling factor


def png_bytes(w, h, rgba):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw.extend(rgba[y * w * 4:(y + 1) * w * 4])

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def hexc(s, a=255):
    s = s.lstrip("#")
    return (int(s[0:2], 16), int(s[2:4], 16), int(s[4:6], 16), a)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * (w * SS) for _ in range(h * SS)]

    def _fill(self, inside, color, box):
        x0, y0, x1, y1 = [int(v * SS) for v in box]
        for y in range(max(0, y0), min(self.h * SS, y1 + 1)):
            for x in range(max(0, x0), min(self.w * SS, x1 + 1)):
                if inside((x + 0.5) / SS, (y + 0.5) / SS):
                    self.px[y][x] = color

    def rect(self, x, y, w, h, color, r=0):
        def inside(px, py):
            if not (x <= px <= x + w and y <= py <= y + h):
                return False
            if r <= 0:
                return True
            cx = min(max(px, x + r), x + w - r)
            cy = min(max(py, y + r), y + h - r)
            return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
        self._fill(inside, color, (x, y, x + w, y + h))

    def circle(self, cx, cy, r, color, inner=0):
        def inside(px, py):
            d = math.hypot(px - cx, py - cy)
            return inner <= d <= r
        self._fill(inside, color, (cx - r, cy - r, cx + r, cy + r))

    def poly(self, pts, color):
        def inside(px, py):
            c = False
            for i in range(len(pts)):
                (x1, y1), (x2, y2) = pts[i], pts[(i + 1) % len(pts)]
                if (y1 > py) != (y2 > py) and px < (x2 - x1) * (py - y1) / (y2 - y1) + x1:
                    c = not c
            return c
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        self._fill(inside, color, (min(xs), min(ys), max(xs), max(ys)))

    def line(self, x1, y1, x2, y2, width, color):
        dx, dy = x2 - x1, y2 - y1
        n = math.hypot(dx, dy) or 1
        ox, oy = -dy / n * width / 2, dx / n * width / 2
        self.poly([(x1 + ox, y1 + oy), (x2 + ox, y2 + oy), (x2 - ox, y2 - oy), (x1 - ox, y1 - oy)], color)

    def png(self):
        out = bytearray()
        for y in range(self.h):
            for x in range(self.w):
                acc = [0, 0, 0, 0]
                for sy in range(SS):
                    for sx in range(SS):
                        r, g, b, a = self.px[y * SS + sy][x * SS + sx]
                        acc[0] += r * a
                        acc[1] += g * a
                        acc[2] += b * a
                        acc[3] += a
                if acc[3]:
                    out.extend((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], acc[3] // (SS * SS)))
                else:
                    out.extend((0, 0, 0, 0))
        return png_bytes(self.w, self.h, out)


BLUE, DARK, GREY, LIGHT, WHITE = hexc("1B74F9"), hexc("35405A"), hexc("8A94A6"), hexc("DEE4EE"), hexc("FFFFFF")
GREEN, RED, ORANGE, YELLOW = hexc("2BB673"), hexc("E5484D"), hexc("F59E0B"), hexc("F7C948")


def drive(c, s, body, accent):
    c.rect(s * 0.08, s * 0.3, s * 0.84, s * 0.42, body, r=s * 0.08)
    c.rect(s * 0.14, s * 0.6, s * 0.72, s * 0.04, LIGHT)
    c.circle(s * 0.78, s * 0.45, s * 0.05, accent)


def icon_sysdisk(c, s):
    drive(c, s, DARK, GREEN)
    c.rect(s * 0.16, s * 0.38, s * 0.08, s * 0.08, hexc("4FA3FF"))
    c.rect(s * 0.26, s * 0.38, s * 0.08, s * 0.08, hexc("4FA3FF"))
    c.rect(s * 0.16, s * 0.48, s * 0.08, s * 0.08, hexc("4FA3FF"))
    c.rect(s * 0.26, s * 0.48, s * 0.08, s * 0.08, hexc("4FA3FF"))


def icon_disk(c, s):
    drive(c, s, GREY, GREEN)


def icon_usbdisk(c, s):
    c.rect(s * 0.3, s * 0.08, s * 0.4, s * 0.2, LIGHT, r=s * 0.03)
    c.rect(s * 0.38, s * 0.13, s * 0.08, s * 0.06, GREY)
    c.rect(s * 0.54, s * 0.13, s * 0.08, s * 0.06, GREY)
    c.rect(s * 0.22, s * 0.28, s * 0.56, s * 0.64, BLUE, r=s * 0.08)
    c.circle(s * 0.5, s * 0.7, s * 0.08, WHITE)


def icon_bitlocker(c, s):
    drive(c, s, GREY, ORANGE)
    c.rect(s * 0.56, s * 0.5, s * 0.36, s * 0.3, ORANGE, r=s * 0.04)
    c.circle(s * 0.74, s * 0.5, s * 0.12, ORANGE, inner=s * 0.07)
    c.circle(s * 0.74, s * 0.64, s * 0.04, WHITE)


def icon_recycle(c, s):
    c.rect(s * 0.22, s * 0.18, s * 0.56, s * 0.08, GREY, r=s * 0.03)
    c.rect(s * 0.42, s * 0.1, s * 0.16, s * 0.1, GREY, r=s * 0.03)
    c.poly([(s * 0.26, s * 0.3), (s * 0.74, s * 0.3), (s * 0.68, s * 0.9), (s * 0.32, s * 0.9)], BLUE)
    for x in (0.4, 0.5, 0.6):
        c.rect(s * (x - 0.02), s * 0.38, s * 0.04, s * 0.42, WHITE)


def icon_desktop(c, s):
    c.rect(s * 0.08, s * 0.14, s * 0.84, s * 0.56, DARK, r=s * 0.05)
    c.rect(s * 0.13, s * 0.19, s * 0.74, s * 0.46, hexc("4FA3FF"))
    c.rect(s * 0.44, s * 0.7, s * 0.12, s * 0.12, DARK)
    c.rect(s * 0.28, s * 0.82, s * 0.44, s * 0.06, DARK, r=s * 0.02)


def icon_folder(c, s, color=YELLOW):
    c.rect(s * 0.08, s * 0.2, s * 0.36, s * 0.14, hexc("E0A92E"), r=s * 0.04)
    c.rect(s * 0.08, s * 0.28, s * 0.84, s * 0.56, color, r=s * 0.05)


def icon_chat(c, s):
    c.circle(s * 0.42, s * 0.44, s * 0.3, GREEN)
    c.poly([(s * 0.22, s * 0.62), (s * 0.16, s * 0.8), (s * 0.36, s * 0.7)], GREEN)
    c.circle(s * 0.32, s * 0.42, s * 0.04, WHITE)
    c.circle(s * 0.52, s * 0.42, s * 0.04, WHITE)


def icon_office(c, s):
    c.rect(s * 0.18, s * 0.08, s * 0.64, s * 0.84, BLUE, r=s * 0.06)
    for y in (0.26, 0.4, 0.54, 0.68):
        c.rect(s * 0.28, s * y, s * 0.44, s * 0.05, WHITE)


def icon_download(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.42, BLUE)
    c.rect(s * 0.45, s * 0.22, s * 0.1, s * 0.34, WHITE)
    c.poly([(s * 0.3, s * 0.5), (s * 0.7, s * 0.5), (s * 0.5, s * 0.74)], WHITE)


def icon_wholedisk(c, s):
    drive(c, s, DARK, BLUE)
    c.rect(s * 0.12, s * 0.76, s * 0.76, s * 0.08, BLUE, r=s * 0.03)


def icon_udisk_missing(c, s):
    icon_usbdisk(c, s)
    c.line(s * 0.15, s * 0.15, s * 0.85, s * 0.85, s * 0.07, RED)


def icon_stop(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.46, RED)
    c.rect(s * 0.32, s * 0.32, s * 0.36, s * 0.36, WHITE, r=s * 0.04)


def icon_pause(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.46, BLUE)
    c.rect(s * 0.33, s * 0.28, s * 0.11, s * 0.44, WHITE, r=s * 0.03)
    c.rect(s * 0.56, s * 0.28, s * 0.11, s * 0.44, WHITE, r=s * 0.03)


def icon_suspend(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.46, GREEN)
    c.poly([(s * 0.38, s * 0.28), (s * 0.38, s * 0.72), (s * 0.74, s * 0.5)], WHITE)


def icon_complete(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.44, GREEN)
    c.line(s * 0.3, s * 0.52, s * 0.45, s * 0.66, s * 0.08, WHITE)
    c.line(s * 0.43, s * 0.66, s * 0.72, s * 0.36, s * 0.08, WHITE)


def icon_return_home(c, s):
    c.poly([(s * 0.5, s * 0.12), (s * 0.9, s * 0.48), (s * 0.1, s * 0.48)], BLUE)
    c.rect(s * 0.2, s * 0.46, s * 0.6, s * 0.42, BLUE)
    c.rect(s * 0.42, s * 0.62, s * 0.16, s * 0.26, WHITE)


def icon_refresh(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.36, BLUE, inner=s * 0.26)
    c.rect(s * 0.5, s * 0.1, s * 0.4, s * 0.36, (0, 0, 0, 0))
    c.poly([(s * 0.5, s * 0.04), (s * 0.72, s * 0.19), (s * 0.5, s * 0.34)], BLUE)


def icon_tip(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.44, ORANGE)
    c.rect(s * 0.45, s * 0.24, s * 0.1, s * 0.34, WHITE, r=s * 0.03)
    c.circle(s * 0.5, s * 0.7, s * 0.06, WHITE)


def icon_msgbox(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.44, BLUE)
    c.circle(s * 0.5, s * 0.3, s * 0.06, WHITE)
    c.rect(s * 0.45, s * 0.42, s * 0.1, s * 0.32, WHITE, r=s * 0.03)


def icon_arrow_left(c, s):
    c.line(s * 0.3, s * 0.5, s * 0.62, s * 0.2, s * 0.1, DARK)
    c.line(s * 0.3, s * 0.5, s * 0.62, s * 0.8, s * 0.1, DARK)


def icon_close(c, s):
    c.line(s * 0.2, s * 0.2, s * 0.8, s * 0.8, s * 0.1, GREY)
    c.line(s * 0.8, s * 0.2, s * 0.2, s * 0.8, s * 0.1, GREY)


def icon_app(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.48, BLUE)
    c.circle(s * 0.5, s * 0.5, s * 0.28, WHITE, inner=s * 0.19)
    c.poly([(s * 0.62, s * 0.22), (s * 0.82, s * 0.22), (s * 0.82, s * 0.42), (s * 0.62, s * 0.42)], BLUE)
    c.poly([(s * 0.62, s * 0.12), (s * 0.84, s * 0.3), (s * 0.6, s * 0.4)], WHITE)


def icon_filetype(c, s):
    c.poly([(s * 0.2, s * 0.08), (s * 0.62, s * 0.08), (s * 0.8, s * 0.26), (s * 0.8, s * 0.92), (s * 0.2, s * 0.92)], GREY)
    c.poly([(s * 0.24, s * 0.12), (s * 0.6, s * 0.12), (s * 0.76, s * 0.28), (s * 0.76, s * 0.88), (s * 0.24, s * 0.88)], WHITE)
    c.poly([(s * 0.6, s * 0.12), (s * 0.6, s * 0.28), (s * 0.76, s * 0.28)], LIGHT)


def folder_with(mark):
    def draw(c, s):
        icon_folder(c, s)
        mark(c, s)
    return draw


def mark_clock(c, s):
    c.circle(s * 0.68, s * 0.64, s * 0.2, BLUE)
    c.circle(s * 0.68, s * 0.64, s * 0.14, WHITE)
    c.rect(s * 0.66, s * 0.52, s * 0.04, s * 0.13, DARK)
    c.rect(s * 0.66, s * 0.62, s * 0.11, s * 0.04, DARK)


def mark_cross(c, s):
    c.circle(s * 0.68, s * 0.64, s * 0.2, RED)
    c.line(s * 0.6, s * 0.56, s * 0.76, s * 0.72, s * 0.05, WHITE)
    c.line(s * 0.76, s * 0.56, s * 0.6, s * 0.72, s * 0.05, WHITE)


def mark_question(c, s):
    c.circle(s * 0.68, s * 0.64, s * 0.2, ORANGE)
    c.circle(s * 0.68, s * 0.6, s * 0.09, WHITE, inner=s * 0.05)
    c.rect(s * 0.58, s * 0.52, s * 0.1, s * 0.08, ORANGE)
    c.rect(s * 0.66, s * 0.64, s * 0.04, s * 0.06, WHITE)
    c.circle(s * 0.68, s * 0.76, s * 0.025, WHITE)


def mark_tag(c, s):
    c.poly([(s * 0.52, s * 0.5), (s * 0.74, s * 0.5), (s * 0.86, s * 0.64), (s * 0.74, s * 0.78), (s * 0.52, s * 0.78)], GREEN)
    c.circle(s * 0.6, s * 0.64, s * 0.03, WHITE)


def mark_raw(c, s):
    c.rect(s * 0.5, s * 0.46, s * 0.36, s * 0.36, DARK, r=s * 0.04)
    for y in (0.54, 0.62, 0.7):
        c.rect(s * 0.56, s * y, s * 0.24, s * 0.03, hexc("4FA3FF"))


def mark_bin(c, s):
    c.poly([(s * 0.54, s * 0.5), (s * 0.82, s * 0.5), (s * 0.78, s * 0.84), (s * 0.58, s * 0.84)], BLUE)
    c.rect(s * 0.52, s * 0.45, s * 0.32, s * 0.05, DARK)


def catalog(color, mark):
    def draw(c, s):
        c.rect(s * 0.1, s * 0.1, s * 0.8, s * 0.8, color, r=s * 0.18)
        mark(c, s)
    return draw


def glyph_all(c, s):
    for x in (0.28, 0.52):
        for y in (0.28, 0.52):
            c.rect(s * x, s * y, s * 0.2, s * 0.2, WHITE, r=s * 0.03)


def glyph_camera(c, s):
    c.rect(s * 0.24, s * 0.36, s * 0.52, s * 0.36, WHITE, r=s * 0.05)
    c.rect(s * 0.38, s * 0.28, s * 0.2, s * 0.1, WHITE)
    c.circle(s * 0.5, s * 0.54, s * 0.11, DARK, inner=s * 0.05)


def glyph_image(c, s):
    c.rect(s * 0.24, s * 0.28, s * 0.52, s * 0.44, WHITE, r=s * 0.04)
    c.poly([(s * 0.28, s * 0.68), (s * 0.44, s * 0.46), (s * 0.56, s * 0.6), (s * 0.62, s * 0.52), (s * 0.72, s * 0.68)], GREEN)
    c.circle(s * 0.62, s * 0.38, s * 0.05, ORANGE)


def glyph_document(c, s):
    c.rect(s * 0.3, s * 0.22, s * 0.4, s * 0.56, WHITE, r=s * 0.04)
    for y in (0.34, 0.44, 0.54, 0.64):
        c.rect(s * 0.36, s * y, s * 0.28, s * 0.04, BLUE)


def glyph_audio(c, s):
    c.rect(s * 0.5, s * 0.26, s * 0.06, s * 0.38, WHITE)
    c.rect(s * 0.5, s * 0.26, s * 0.18, s * 0.08, WHITE)
    c.circle(s * 0.44, s * 0.66, s * 0.1, WHITE)


def glyph_video(c, s):
    c.rect(s * 0.22, s * 0.34, s * 0.38, s * 0.32, WHITE, r=s * 0.04)
    c.poly([(s * 0.6, s * 0.46), (s * 0.78, s * 0.36), (s * 0.78, s * 0.64), (s * 0.6, s * 0.54)], WHITE)


def glyph_archive(c, s):
    c.rect(s * 0.28, s * 0.24, s * 0.44, s * 0.52, WHITE, r=s * 0.04)
    for y in (0.28, 0.38, 0.48):
        c.rect(s * 0.46, s * y, s * 0.08, s * 0.05, DARK)
    c.rect(s * 0.44, s * 0.56, s * 0.12, s * 0.1, DARK, r=s * 0.02)


def glyph_executable(c, s):
    c.rect(s * 0.22, s * 0.26, s * 0.56, s * 0.48, WHITE, r=s * 0.04)
    c.rect(s * 0.22, s * 0.26, s * 0.56, s * 0.1, DARK)
    c.line(s * 0.32, s * 0.46, s * 0.42, s * 0.54, s * 0.04, BLUE)
    c.line(s * 0.42, s * 0.54, s * 0.32, s * 0.62, s * 0.04, BLUE)
    c.rect(s * 0.46, s * 0.6, s * 0.16, s * 0.04, BLUE)


def glyph_other(c, s):
    for x in (0.32, 0.5, 0.68):
        c.circle(s * x, s * 0.5, s * 0.06, WHITE)


def icon_magnifier(c, s):
    c.circle(s * 0.42, s * 0.42, s * 0.28, GREY, inner=s * 0.19)
    c.line(s * 0.62, s * 0.62, s * 0.88, s * 0.88, s * 0.12, GREY)


def icon_loading(c, s):
    for i in range(8):
        a = i * math.pi / 4
        shade = hexc("1B74F9", 60 + i * 24)
        c.circle(s * (0.5 + 0.34 * math.cos(a)), s * (0.5 + 0.34 * math.sin(a)), s * 0.08, shade)


def icon_reset(c, s):
    c.circle(s * 0.5, s * 0.5, s * 0.46, GREY)
    c.line(s * 0.32, s * 0.32, s * 0.68, s * 0.68, s * 0.1, WHITE)
    c.line(s * 0.68, s * 0.32, s * 0.32, s * 0.68, s * 0.1, WHITE)


def icon_arrow_down(c, s):
    c.poly([(s * 0.2, s * 0.36), (s * 0.8, s * 0.36), (s * 0.5, s * 0.7)], GREY)


def icon_arrow_right(c, s):
    c.poly([(s * 0.36, s * 0.2), (s * 0.7, s * 0.5), (s * 0.36, s * 0.8)], GREY)


ICONS = {
    "app_icon.png": (64, icon_app),
    "filetype.png": (32, icon_filetype),
    "home/sysdisk.png": (48, icon_sysdisk),
    "home/disk.png": (48, icon_disk),
    "home/usbdisk.png": (48, icon_usbdisk),
    "home/bitlocker_disk.png": (48, icon_bitlocker),
    "left_menu_sdisk.png": (48, icon_disk),
    "right_menu_disk.png": (48, icon_disk),
    "home/recycle.png": (48, icon_recycle),
    "home/desktop.png": (48, icon_desktop),
    "home/folder.png": (48, icon_folder),
    "home/wechat2.png": (48, icon_chat),
    "home/WPS.png": (48, icon_office),
    "home/download5.png": (48, icon_download),
    "home/udisk2.png": (48, icon_usbdisk),
    "home/wholedisk.png": (48, icon_wholedisk),
    "udisk_not_found.png": (96, icon_udisk_missing),
    "scan/disk.png": (32, icon_disk),
    "scan/recycle.png": (32, icon_recycle),
    "scan/stop.png": (24, icon_stop),
    "scan/pause.png": (24, icon_pause),
    "scan/suspend.png": (24, icon_suspend),
    "scan/scan-complete.png": (96, icon_complete),
    "scan/return-home.png": (96, icon_return_home),
    "scan/scan_stop.png": (64, icon_stop),
    "scan/back.png": (16, icon_arrow_left),
    "disk_refresh.png": (48, icon_refresh),
    "tip.png": (64, icon_tip),
    "msgbox.png": (24, icon_msgbox),
    "close.png": (16, icon_close),
    "folder.png": (32, icon_folder),
    "scan/folder_normal.png": (32, icon_folder),
    "scan/folder_recent.png": (32, folder_with(mark_clock)),
    "scan/folder_del_big.png": (32, folder_with(mark_cross)),
    "scan/folder_nopath_big.png": (32, folder_with(mark_question)),
    "scan/folder_tag_big.png": (32, folder_with(mark_tag)),
    "scan/folder_raw_big.png": (32, folder_with(mark_raw)),
    "scan/folder_recycle_big.png": (32, folder_with(mark_bin)),
    "scan/catalog_all.png": (32, catalog(BLUE, glyph_all)),
    "scan/catalog_camera.png": (32, catalog(DARK, glyph_camera)),
    "scan/catalog_image.png": (32, catalog(hexc("14B8A6"), glyph_image)),
    "scan/catalog_document.png": (32, catalog(hexc("3B82F6"), glyph_document)),
    "scan/catalog_audio.png": (32, catalog(hexc("EC4899"), glyph_audio)),
    "scan/catalog_video.png": (32, catalog(hexc("8B5CF6"), glyph_video)),
    "scan/catalog_archive.png": (32, catalog(ORANGE, glyph_archive)),
    "scan/catalog_executable.png": (32, catalog(GREY, glyph_executable)),
    "scan/catalog_other.png": (32, catalog(hexc("64748B"), glyph_other)),
    "scan/done.png": (96, icon_complete),
    "scan/loading.png": (48, icon_loading),
    "scan/search.png": (16, icon_magnifier),
    "scan/reset.png": (14, icon_reset),
    "scan/arrow_down.png": (12, icon_arrow_down),
    "scan/arrow_right.png": (12, icon_arrow_right),
}


# Preview pictures: a page with a coloured band and a kind mark.
def page_of(color, mark=None):
    def draw(c, s):
        icon_filetype(c, s)
        c.rect(s * 0.24, s * 0.62, s * 0.52, s * 0.2, color, r=s * 0.03)
        if mark:
            mark(c, s)
    return draw


def mark_lines(c, s):
    for y in (0.34, 0.44, 0.54):
        c.rect(s * 0.3, s * y, s * 0.4, s * 0.04, GREY)


def icon_warning(c, s):
    c.poly([(s * 0.5, s * 0.08), (s * 0.94, s * 0.88), (s * 0.06, s * 0.88)], ORANGE)
    c.rect(s * 0.46, s * 0.34, s * 0.08, s * 0.32, WHITE, r=s * 0.03)
    c.circle(s * 0.5, s * 0.76, s * 0.05, WHITE)


ICONS.update({
    "scan/ukn_file3.png": (96, icon_filetype),
    "scan/folder_prev.png": (96, icon_folder),
    "scan/pdf.png": (64, page_of(hexc("E5484D"), mark_lines)),
    "scan/word.png": (64, page_of(hexc("2B6CD8"), mark_lines)),
    "scan/excel.png": (64, page_of(hexc("1F9D55"), mark_lines)),
    "scan/ppt.png": (64, page_of(hexc("E8772E"), mark_lines)),
    "scan/document.png": (64, page_of(GREY, mark_lines)),
    "scan/video.png": (64, catalog(hexc("8B5CF6"), glyph_video)),
    "scan/archive.png": (64, catalog(ORANGE, glyph_archive)),
    "scan/warning.png": (48, icon_warning),
})

# The program's icon for the desktop's menus, drawn at each hicolor size.
DESKTOP_ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
DESKTOP_ICON_NAME = "org.restomel.Restomel.png"


def write_desktop_icons(out):
    for size in DESKTOP_ICON_SIZES:
        c = Canvas(size, size)
        icon_app(c, size)
        path = os.path.join(out, "%dx%d" % (size, size), "apps", DESKTOP_ICON_NAME)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(c.png())


if __name__ == "__main__" and sys.argv[1:2] == ["--desktop"]:
    # python3 tools/make_icons.py --desktop desktop/icons/hicolor
    write_desktop_icons(sys.argv[2])
    sys.exit(0)

if __name__ == "__main__":
    out = sys.argv[1]
    only = set(sys.argv[2:])
    for name, (size, draw) in ICONS.items():
        if only and name not in only:
            continue
        c = Canvas(size, size)
        draw(c, size)
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(c.png())
