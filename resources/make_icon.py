#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes orlune.ico, the program's icon group: the logo of the local screens
(pages/assets/config.js, drawn in a 32 x 32 box) at 16, 24, 32, 48, 64, 128 and 256 pixels,
32-bit with alpha, each size drawn at its own scale. Strokes with round caps are drawn as
discs along each curve, which is what a round-capped stroke is. Needs ImageMagick's convert.
Run it again when the logo changes and commit the result."""
import os
import subprocess
import tempfile

SIZES = [16, 24, 32, 48, 64, 128, 256]
WIDTH = 2.4  # stroke width, in logo units
# (colour, list of segments); a segment is a cubic (4 points) or a line (2 points).
STROKES = [
    ("#C9A84C", [[(16, 5), (9.373, 5), (4, 10.373), (4, 17)],
                 [(4, 17), (4, 21.5), (6.5, 25.4), (10.2, 27.5)]]),
    ("#7A6430", [[(16, 10), (12.134, 10), (9, 13.134), (9, 17)],
                 [(9, 17), (9, 19.5), (10.3, 21.7), (12.3, 23)]]),
    ("#C9A84C", [[(16, 17), (22, 17)]]),
    ("#C9A84C", [[(16, 5), (22, 5)]]),
]


def points(segment, steps=400):
    for i in range(steps + 1):
        t = i / steps
        if len(segment) == 2:
            (x0, y0), (x1, y1) = segment
            yield x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
        else:
            (x0, y0), (x1, y1), (x2, y2), (x3, y3) = segment
            u = 1 - t
            yield (u**3 * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t**3 * x3,
                   u**3 * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t**3 * y3)


def mvg(size):
    s = size / 32
    lines = ["fill '#161618' roundrectangle 0,0 %g,%g %g,%g" % (32 * s - 0.01, 32 * s - 0.01, 8 * s, 8 * s)]
    radius = WIDTH / 2 * s
    for colour, segments in STROKES:
        lines.append("fill '%s'" % colour)
        for segment in segments:
            for x, y in points(segment):
                lines.append("circle %.3f,%.3f %.3f,%.3f" % (x * s, y * s, x * s + radius, y * s))
    lines.append("fill '#C9A84C' circle %g,%g %g,%g" % (22 * s, 17 * s, 24 * s, 17 * s))
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        frames = []
        for size in SIZES:
            frame = os.path.join(work, "%d.png" % size)
            subprocess.run(["convert", "-size", "%dx%d" % (size, size), "xc:none", "-stroke", "none",
                            "-draw", mvg(size), "PNG32:" + frame], check=True)
            frames.append(frame)
        subprocess.run(["convert", *frames, os.path.join(here, "orlune.ico")], check=True)
    print("wrote", os.path.join(here, "orlune.ico"))


if __name__ == "__main__":
    main()
