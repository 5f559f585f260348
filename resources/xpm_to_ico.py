#!/usr/bin/env python3
"""Turns the program's XPM icon (at most 16 colours, "None" for transparent)
into a Windows .ico file holding one 4-bit image of the same size, for the
Windows resource script. Usage: xpm_to_ico.py ICON.xpm OUT.ico"""
import re
import struct
import sys


def read_xpm(path):
    rows = re.findall(r'"([^"]*)"', open(path).read())
    width, height, colours, per_pixel = (int(v) for v in rows[0].split()[:4])
    palette = {}
    for line in rows[1:1 + colours]:
        key, fields = line[:per_pixel], line[per_pixel:].split()
        value = fields[fields.index("c") + 1]
        palette[key] = None if value.lower() == "none" else int(value[1:], 16)
    pixels = [[row[x * per_pixel:(x + 1) * per_pixel] for x in range(width)]
              for row in rows[1 + colours:1 + colours + height]]
    return width, height, palette, pixels


def main():
    width, height, palette, pixels = read_xpm(sys.argv[1])
    opaque = sorted({v for v in palette.values() if v is not None})
    if len(opaque) > 15:
        sys.exit("xpm_to_ico: more than 15 opaque colours")
    # Entry 0 is black under the transparency mask.
    colours = [0] + opaque + [0] * (15 - len(opaque))
    index = {key: (0 if value is None else colours.index(value, 1)) for key, value in palette.items()}

    xor_stride = ((width * 4 + 31) // 32) * 4
    and_stride = ((width + 31) // 32) * 4
    xor_bits = bytearray()
    and_bits = bytearray()
    for row in reversed(pixels):  # bottom row first
        line = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for x, key in enumerate(row):
            line[x // 2] |= index[key] << (4 if x % 2 == 0 else 0)
            if palette[key] is None:
                mask[x // 8] |= 0x80 >> (x % 8)
        xor_bits += line
        and_bits += mask

    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0,
                         len(xor_bits) + len(and_bits), 0, 0, 16, 0)
    table = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in colours)
    image = header + table + bytes(xor_bits) + bytes(and_bits)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4, len(image), 22)
    with open(sys.argv[2], "wb") as out:
        out.write(directory + image)


main()
