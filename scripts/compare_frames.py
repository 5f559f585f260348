#!/usr/bin/env python3
"""Compares two folders of BMP frames of the same span (same names and sizes):
prints the mean absolute difference of the colour values, per frame at
worst and over all frames, and fails when the worst frame's exceeds LIMIT.
Usage: compare_frames.py FOLDER_A FOLDER_B LIMIT"""
import os
import struct
import sys


def pixels(path):
    data = open(path, "rb").read()
    offset = struct.unpack("<I", data[10:14])[0]
    width, height = struct.unpack("<ii", data[18:26])
    bits = struct.unpack("<H", data[28:30])[0]
    if bits != 24:
        sys.exit("%s: not a 24-bit BMP" % path)
    stride = (width * 3 + 3) // 4 * 4
    rows = [data[offset + y * stride:offset + y * stride + width * 3] for y in range(abs(height))]
    return (width, abs(height)), b"".join(rows)


def main():
    a, b, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
    names = sorted(n for n in os.listdir(a) if n.lower().endswith(".bmp"))
    other = sorted(n for n in os.listdir(b) if n.lower().endswith(".bmp"))
    if not names or names != other:
        sys.exit("compare_frames: the folders hold different frames (%d and %d)" % (len(names), len(other)))
    worst, worst_name, total = 0.0, "", 0.0
    for name in names:
        size_a, pa = pixels(os.path.join(a, name))
        size_b, pb = pixels(os.path.join(b, name))
        if size_a != size_b:
            sys.exit("compare_frames: %s differs in size" % name)
        diff = sum(abs(x - y) for x, y in zip(pa, pb)) / len(pa)
        total += diff
        if diff >= worst:
            worst, worst_name = diff, name
    print("compare_frames: %d frames, mean difference %.3f levels, worst %.3f (%s), limit %.1f"
          % (len(names), total / len(names), worst, worst_name, limit))
    if worst > limit:
        sys.exit(1)


main()
