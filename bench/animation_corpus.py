#!/usr/bin/env python3
"""Animations for bench/animations.sh, cut from icon sheets of frames laid out in rows.

  animation_corpus.py OUT_FOLDER SHEET...

Each SHEET's frames are squares as tall as the name of its size folder says (".../32x32/...");
they are read left to right, top to bottom. Three animations per sheet:
  NAME-rgba8.png        apngasm's, its colour type kept (-kc): frames cut to what changed, its own
                        dispose and blend choices. Not Pillow's writer: version 9.4 finds changes by
                        the colours alone and merges frames that differ only in alpha, as these do.
  NAME-rgba8-white.png  written here, every frame whole, fully transparent pixels white, as some
                        editors leave them (the sheets' own are black).
  NAME-rgba16.png       written here, 16-bit RGBA (v * 257, as a widening converter writes).
The files written here keep each frame's data in fdAT chunks of at most 8 KiB, so that a reader
must join them.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

DELAY_MS = 50


def frames_of(sheet_path):
    size = int(re.search(r"/(\d+)x\d+/", sheet_path).group(1))
    with Image.open(sheet_path) as sheet:
        sheet = sheet.convert("RGBA")
        frames = []
        for top in range(0, sheet.height - size + 1, size):
            for left in range(0, sheet.width - size + 1, size):
                frames.append(sheet.crop((left, top, left + size, top + size)))
    return frames


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))


def write_apng(frames, path, depth, under_transparent=None):
    width, height = frames[0].size
    out = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 6, 0, 0, 0)),
           chunk(b"acTL", struct.pack(">II", len(frames), 0))]
    sequence = 0
    for index, frame in enumerate(frames):
        out.append(chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, DELAY_MS, 1000, 0, 0)))
        sequence += 1
        pixels = bytearray(frame.tobytes())
        if under_transparent is not None:
            for at in range(0, len(pixels), 4):
                if pixels[at + 3] == 0:
                    pixels[at:at + 3] = under_transparent
        raw = bytearray()
        for y in range(height):
            raw.append(0)  # filter None: the tools are to find better
            row = pixels[y * width * 4:(y + 1) * width * 4]
            raw += row if depth == 8 else bytes(b for byte in row for b in (byte, byte))
        stream = zlib.compress(bytes(raw), 9)
        for start in range(0, len(stream), 8192):
            piece = stream[start:start + 8192]
            if index == 0:
                out.append(chunk(b"IDAT", piece))
            else:
                out.append(chunk(b"fdAT", struct.pack(">I", sequence) + piece))
                sequence += 1
    out.append(chunk(b"IEND", b""))
    with open(path, "wb") as file:
        file.write(b"".join(out))


def with_apngasm(frames, path):
    with tempfile.TemporaryDirectory() as folder:
        names = []
        for index, frame in enumerate(frames):
            names.append(os.path.join(folder, f"frame{index:03d}.png"))
            frame.save(names[-1])
        subprocess.run(["apngasm", path, *names, "1", str(1000 // DELAY_MS), "-kc", "-z0"], check=True,
                       stdout=subprocess.DEVNULL)


def main(out_folder, sheets):
    for sheet in sheets:
        frames = frames_of(sheet)
        size = frames[0].size[0]
        name = f"{os.path.splitext(os.path.basename(sheet))[0]}-{size}"
        with_apngasm(frames, os.path.join(out_folder, f"{name}-rgba8.png"))
        write_apng(frames, os.path.join(out_folder, f"{name}-rgba8-white.png"), 8, b"\xff\xff\xff")
        write_apng(frames, os.path.join(out_folder, f"{name}-rgba16.png"), 16)
        print(f"{sheet}: {len(frames)} frames of {size} x {size}")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2:])
