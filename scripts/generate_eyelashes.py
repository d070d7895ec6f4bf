#!/usr/bin/env python3
"""Draws the eyelash image of the glare simulation: a white square with a dark
fringe of curved lashes hanging from its top edge. Deterministic; only the
standard library. Usage: generate_eyelashes.py OUTPUT.png"""
import math
import random
import struct
import sys
import zlib

SIZE = 512


def png_bytes(pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 0, 0, 0, 0)  # 8-bit grey
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    rng = random.Random(20261215)
    # Coverage per pixel, 0 open to 1 blocked, accumulated from the lashes' stamps.
    cover = [[0.0] * SIZE for _ in range(SIZE)]

    def stamp(cx, cy, radius):
        r = radius + 1.0
        for y in range(max(0, int(cy - r)), min(SIZE, int(cy + r) + 1)):
            for x in range(max(0, int(cx - r)), min(SIZE, int(cx + r) + 1)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                a = min(1.0, max(0.0, radius + 0.5 - d))  # one pixel of soft edge
                if a > cover[y][x]:
                    cover[y][x] = a

    lashes = 70
    for i in range(lashes):
        # Roots along the top edge (the lid's margin bows down a little in the middle).
        rx = (i + rng.uniform(0.2, 0.8)) * SIZE / lashes
        ry = -8.0 + 14.0 * math.sin(math.pi * rx / SIZE)
        length = rng.uniform(70.0, 120.0) * (0.75 + 0.25 * math.sin(math.pi * rx / SIZE))
        # Lashes fan outwards from the middle and curl up at their tips.
        lean = (rx - SIZE / 2) / (SIZE / 2) * 0.6 + rng.uniform(-0.15, 0.15)
        curl = rng.uniform(0.25, 0.45)
        width = rng.uniform(2.6, 3.6)
        steps = int(length * 2)
        for s in range(steps + 1):
            t = s / steps
            x = rx + length * (lean * t + 0.15 * curl * math.copysign(t * t, lean))
            y = ry + length * (t - curl * t * t)
            stamp(x, y, width * (1.0 - 0.8 * t))
    pixels = [[int(round(255 * (1.0 - c))) for c in row] for row in cover]
    with open(sys.argv[1], "wb") as f:
        f.write(png_bytes(pixels))


if __name__ == "__main__":
    main()
