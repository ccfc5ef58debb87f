#!/usr/bin/env python3
"""Animated PNG frames as Pillow composes them, and animations written by Pillow.

  apng_frames.py check              Pillow's version; exit status 0 when Pillow can be imported
  apng_frames.py compose FILE       the composed frames, on standard output:
                                      frames N default_left_out 0|1 width W height H
                                      then one line per frame: W * H * 4 bytes of RGBA, in hex
  apng_frames.py write FILE         an animation from standard input, written with Pillow:
                                      W H MODE LOOP (MODE RGBA or LA)
                                      then one line per frame: duration disposal blend RGBA-hex
  apng_frames.py compare A B        composed frames of A and B side by side:
                                      frames_a frames_b mismatched_pixels
                                    a pixel mismatches unless both are fully transparent, or
                                    their four samples are equal

Pillow reads 16-bit samples as their high byte. When the IDAT image is left out of the animation,
Pillow shows it as frame 0; it is skipped here, as it is no frame. Pillow then draws the first
frame over it rather than over a transparent canvas, which shows only when that frame blends over.
"""
import sys

try:
    from PIL import Image
except ImportError as error:
    print(f"no Pillow: {error}", file=sys.stderr)
    sys.exit(3)


def composed_frames(path):
    """(default image left out, canvas size, [RGBA bytes per frame])."""
    with Image.open(path) as image:
        left_out = bool(getattr(image, "default_image", False)) and getattr(image, "is_animated", False)
        frames = []
        for index in range(getattr(image, "n_frames", 1)):
            image.seek(index)
            if left_out and index == 0:
                continue
            frames.append(image.convert("RGBA").tobytes())
        return left_out, image.size, frames


def compose(path):
    left_out, (width, height), frames = composed_frames(path)
    print(f"frames {len(frames)} default_left_out {int(left_out)} width {width} height {height}")
    for frame in frames:
        print(frame.hex())


def write(path):
    lines = sys.stdin.read().split("\n")
    width, height, mode, loop = lines[0].split()
    size = (int(width), int(height))
    images, durations, disposals, blends = [], [], [], []
    for line in lines[1:]:
        if not line.strip():
            continue
        duration, disposal, blend, pixels = line.split()
        images.append(Image.frombytes("RGBA", size, bytes.fromhex(pixels)).convert(mode))
        durations.append(int(duration))
        disposals.append(int(disposal))
        blends.append(int(blend))
    images[0].save(path, format="PNG", save_all=True, append_images=images[1:], duration=durations,
                   disposal=disposals, blend=blends, loop=int(loop))


def mismatches(a, b):
    count = 0
    for i in range(0, min(len(a), len(b)), 4):
        pa, pb = a[i:i + 4], b[i:i + 4]
        if pa != pb and not (pa[3] == 0 and pb[3] == 0):
            count += 1
    return count + abs(len(a) - len(b)) // 4


def compare(path_a, path_b):
    _, size_a, frames_a = composed_frames(path_a)
    _, size_b, frames_b = composed_frames(path_b)
    count = 0
    for a, b in zip(frames_a, frames_b):
        count += mismatches(a, b) if size_a == size_b else len(a) // 4
    print(len(frames_a), len(frames_b), count)


def main(arguments):
    if arguments[:1] == ["check"]:
        import PIL
        print(PIL.__version__)
    elif arguments[:1] == ["compose"] and len(arguments) == 2:
        compose(arguments[1])
    elif arguments[:1] == ["write"] and len(arguments) == 2:
        write(arguments[1])
    elif arguments[:1] == ["compare"] and len(arguments) == 3:
        compare(arguments[1], arguments[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
