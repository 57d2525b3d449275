#!/usr/bin/env python3
"""Draws the program's own small pictures as PNG files (no image library needed)."""
import math
import struct
import sys
import zlib


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def app_icon(x, y, n=64):
    # A blue disk with a white circular arrow: recovery.
    cx = cy = (n - 1) / 2
    r = math.hypot(x - cx, y - cy)
    if r > n / 2 - 1:
        return (0, 0, 0, 0)
    angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
    if 13 <= r <= 19 and not (300 <= angle <= 345):
        return (255, 255, 255, 255)
    if 300 <= angle <= 345 and 9 <= r <= 23 and abs(r - 16) <= (345 - angle) / 4:
        return (255, 255, 255, 255)
    return (38, 110, 220, 255)


def file_icon(x, y, n=32):
    # A plain sheet with a folded corner.
    left, right, top, bottom, fold = 6, 25, 3, 28, 7
    if not (left <= x <= right and top <= y <= bottom):
        return (0, 0, 0, 0)
    if x > right - fold and y < top + fold:
        if (x - (right - fold)) > (y - top):
            return (0, 0, 0, 0)
        return (190, 196, 206, 255)
    edge = x in (left, right) or y in (top, bottom) or (x - (right - fold)) == (y - top)
    return (120, 128, 140, 255) if edge else (246, 247, 250, 255)


if __name__ == "__main__":
    out = sys.argv[1]
    with open(f"{out}/app_icon.png", "wb") as f:
        f.write(png(64, 64, app_icon))
    with open(f"{out}/filetype.png", "wb") as f:
        f.write(png(32, 32, file_icon))
