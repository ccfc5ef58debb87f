#!/usr/bin/env python3
"""Writes examples/sample.png: a 48 x 32 RGBA image, a colour gradient with a fully
transparent disc whose hidden colours are not black, and a half-transparent band."""
import struct
import zlib

WIDTH, HEIGHT = 48, 32


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))


rows = bytearray()
for y in range(HEIGHT):
    rows.append(0)  # filter type None
    for x in range(WIDTH):
        red, green, blue = 40 + 4 * x, 60 + 5 * y, 200 - 3 * x
        inside_disc = (x - 30) ** 2 + (y - 14) ** 2 < 81
        alpha = 0 if inside_disc else (128 if 4 <= y < 8 else 255)
        rows += bytes((red, green, blue, alpha))

png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
png += chunk(b"tEXt", b"Comment\x00pngblack sample: the disc is transparent but not black")
png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
png += chunk(b"IEND", b"")
with open("examples/sample.png", "wb") as out:
    out.write(png)
