#!/usr/bin/python3
"""Packs PNG pictures into one Windows .ico file, each image stored as its PNG.

    png_to_ico.py OUT.ico IN.png...

The images keep the order given. Windows Vista and later read PNG images inside an
icon; the installer's icon is made from the same renderings of the mark as the
hub's other icons, so there is one picture to keep.
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data, name):
    # The first chunk of every PNG is IHDR: width and height, big-endian.
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"png_to_ico: {name} is not a PNG file")
    width, height = struct.unpack(">II", data[16:24])
    if not (1 <= width <= 256 and 1 <= height <= 256):
        sys.exit(f"png_to_ico: {name} is {width}x{height}; an icon image is at most 256x256")
    return width, height


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: png_to_ico.py OUT.ico IN.png...")
    images = []
    for name in argv[2:]:
        with open(name, "rb") as png:
            data = png.read()
        images.append((png_size(data, name), data))

    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, count
    offset = len(header) + 16 * len(images)
    entries, bodies = b"", b""
    for (width, height), data in images:
        # A width or height of 256 is written as 0; 32 bits per pixel, one plane.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                               len(data), offset)
        bodies += data
        offset += len(data)
    with open(argv[1], "wb") as out:
        out.write(header + entries + bodies)


if __name__ == "__main__":
    main(sys.argv)
