#!/usr/bin/python3
"""pillow_convert.py LEVEL OUTDIR FILE.bmp...

Pillow's side of the PNG conversion benchmark: each bitmap is opened and
saved as PNG with compress_level=LEVEL. Pillow reads a 32-bit BI_RGB bitmap
as RGB (it drops the fourth byte), so such files are unpacked here with
Pillow's own raw decoder as BGRA, keeping the alpha channel the other tools
write."""
import os
import struct
import sys

from PIL import Image


def open_bitmap(path):
    with open(path, "rb") as f:
        data = f.read()
    off_bits, = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits == 32 and compression == 0:
        stride = width * 4
        rows = abs(height)
        # Bottom-up rows: a negative stride tells the decoder to start at the end.
        return Image.frombuffer("RGBA", (width, rows), data[off_bits:off_bits + stride * rows],
                                "raw", "BGRA", stride, -1 if height > 0 else 1)
    image = Image.open(path)
    image.load()
    return image


def main():
    level = int(sys.argv[1])
    out_dir = sys.argv[2]
    for path in sys.argv[3:]:
        base = os.path.splitext(os.path.basename(path))[0]
        open_bitmap(path).save(os.path.join(out_dir, base + ".png"), "PNG", compress_level=level)


if __name__ == "__main__":
    main()
