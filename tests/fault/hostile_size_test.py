#!/usr/bin/env python3
"""Hostile sizes against the built tovaconv: indexes that declare millions of
records over zeros, and a run-length bitmap that declares a gigapixel, as
sparse files (no disk, no time to write them). Each run happens under an
address-space limit of 3 x the largest entry + 64 MiB + twice the index's
size in the file (and 64 MiB for the program itself), and its peak RSS must
stay within 3 x the largest entry + 64 MiB: a record that fails its checks
is never kept, and an image whose 32-bit form would outgrow its own bytes is
copied out unchanged, with a line that says so.

The helpers and the environment are those of fault_test.py (TOVACONV,
TOVACONV_SANITIZED: no limit and no RSS bound under the sanitizers, whose
shadow memory makes both meaningless).
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_test  # noqa: E402
from fault_test import MiB, FaultTest, le32, make_png, run  # noqa: E402

UNSUPPORTED = "対応していないファイルです"
KEPT = "ビットマップとして変換できないため、そのまま出力しました(画像出力)"

PAK_MAX_ENTRIES = 16_268_815
CHR_MAX_FRAMES = 15_790_319


def write_sparse(path, head, size, tail=b""):
    """A file of `size` bytes: `head`, a hole of zeros, `tail` at the end."""
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)
        if tail:
            f.seek(size - len(tail))
            f.write(tail)
    return path


def hostile_sheet(path):
    """A real base image, then 15.8 million frames declared over zeros (the
    least the file's size lets pass before the first record is read)."""
    base = make_png(4, 4)[8:]
    head = b"char" + le32(8 + len(base)) + base + le32(CHR_MAX_FRAMES)
    return write_sparse(path, head, len(head) + 14 * CHR_MAX_FRAMES), len(base), 14 * CHR_MAX_FRAMES


def hostile_pak_v2(path):
    """16 million empty version 2 records of 9 zero bytes."""
    head = b"\0PACK2" + le32(PAK_MAX_ENTRIES)
    return write_sparse(path, head, len(head) + 9 * PAK_MAX_ENTRIES), 0, 9 * PAK_MAX_ENTRIES


def hostile_pak_v1(path):
    """16 million version 1 records of 40 zero bytes."""
    head = b"FilePack" + le32(PAK_MAX_ENTRIES)
    return write_sparse(path, head, len(head) + 40 * PAK_MAX_ENTRIES), 0, 40 * PAK_MAX_ENTRIES


def run_length_bomb(path, data_bytes=4_200_000, side=32000):
    """A version 1 archive of one RLE8 bitmap declaring side x side pixels:
    end-of-line codes over zeros, then the end-of-bitmap code, so that it
    decodes. Returns the path and the entry's bytes."""
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 8, 1, data_bytes, 0, 0, 0, 0)
    off_bits = 14 + 40 + 1024
    bitmap_head = b"BM" + struct.pack("<IHHI", off_bits + data_bytes, 0, 0, off_bits) + info + b"\0" * 1024
    entry = off_bits + data_bytes
    name = b"bomb.bmp".ljust(32, b"\0")
    index = bytes((~b) & 0xFF for b in name) + le32(entry) + le32(52)
    write_sparse(path, b"FilePack" + le32(1) + index + bitmap_head, 52 + entry, b"\x00\x01")
    with open(path, "rb") as f:
        f.seek(52)
        return path, f.read()


def large_one_bit(path, side=4400):
    """A version 1 archive of one plain 1-bit bitmap of side x side pixels
    (2.4 MB at 4400): stripes, so that the PNG stays small."""
    stride = (side + 31) // 32 * 4
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 1, 0, stride * side, 0, 0, 0, 0)
    off_bits = 14 + 40 + 8
    rows = b"".join((b"\x0f" if y % 16 < 8 else b"\xf0") * stride for y in range(side))
    bitmap = (b"BM" + struct.pack("<IHHI", off_bits + len(rows), 0, 0, off_bits) + info +
              b"\0\0\0\0\xff\xff\xff\0" + rows)
    name = b"large.bmp".ljust(32, b"\0")
    index = bytes((~b) & 0xFF for b in name) + le32(len(bitmap)) + le32(52)
    with open(path, "wb") as f:
        f.write(b"FilePack" + le32(1) + index + bitmap)
    return path, bitmap


class HostileSizes(FaultTest):
    def setUp(self):
        super().setUp()
        if not os.access(fault_test.TIME, os.X_OK):
            self.skipTest("GNU time (%s) is needed to measure peak memory" % fault_test.TIME)

    def run_bounded(self, path, largest_entry, index_bytes, image_format="png", options=(),
                    address_limit=True):
        """One run under the address-space limit (unless address_limit is
        false: each worker thread reserves a stack and a heap arena of
        address space that it never fills); checks the RSS bound."""
        out = self.path("out-" + image_format + "".join(options))
        wrapper = None
        if address_limit and not fault_test.SANITIZED:
            # Address space is more than memory: the program's code, its
            # stacks and the heap's reserved arenas get 64 MiB of their own.
            limit = 3 * largest_entry + 64 * MiB + 2 * index_bytes + 64 * MiB
            wrapper = "ulimit -v %d;" % (limit // 1024)
        result = run(list(options) + ["-f", image_format, "-o", out, path], self.dir,
                     wrapper=wrapper, measure=True)
        self.assertIsNotNone(result.max_rss)
        if not fault_test.SANITIZED:
            self.assertLessEqual(result.max_rss, 3 * largest_entry + 64 * MiB,
                                 "%s: %r" % (os.path.basename(path), result))
        return result, out

    def test_indexes_of_millions_of_records_over_zeros_are_not_supported(self):
        for name, make in (("frames.chr", hostile_sheet), ("empty_v2.pak", hostile_pak_v2),
                           ("empty_v1.pak", hostile_pak_v1)):
            with self.subTest(name=name):
                path, largest, index_bytes = make(self.path(name))
                result, out = self.run_bounded(path, largest, index_bytes)
                self.assertExit(result, 1)
                self.assertEqual(result.log.strip(), "%s(%s)" % (UNSUPPORTED, path), repr(result))
                self.assertFalse(os.path.exists(out) and os.listdir(out), repr(result))

    def test_run_length_bitmap_declaring_a_gigapixel_is_copied_out_unchanged(self):
        path, entry = run_length_bomb(self.path("rle.pak"))
        for image_format in ("png", "bmp", "png-alpha"):
            with self.subTest(format=image_format):
                result, out = self.run_bounded(path, len(entry), 40, image_format)
                self.assertExit(result, 1)
                copy = os.path.join(out, "rle_pak", "bomb.bmp")
                self.assertEqual(result.log.strip(), "%s: サイズ超過: %s(%s)" % (KEPT, copy, path + "/bomb.bmp"))
                self.assertEqual(os.listdir(os.path.join(out, "rle_pak")), ["bomb.bmp"])
                with open(os.path.join(out, "rle_pak", "bomb.bmp"), "rb") as f:
                    self.assertTrue(f.read() == entry, "the entry was not copied as it is")

    def test_large_palette_bitmap_is_converted_within_the_bound(self):
        # Its 32-bit form (77 MB) would pass 3 x its size + 64 MiB; its
        # index rows, all that either output needs, do not.
        path, entry = large_one_bit(self.path("large.pak"))
        runs = [(f, ("-j", "1"), True) for f in ("png", "bmp", "png-alpha")]
        runs.append(("png", (), False))  # a worker per processor
        for image_format, options, address_limit in runs:
            written = "large.png" if image_format == "png" else "large.bmp"
            with self.subTest(format=image_format, options=options):
                result, out = self.run_bounded(path, len(entry), 40, image_format, options,
                                               address_limit)
                self.assertExit(result, 0)
                self.assertEqual(result.log, "")
                self.assertEqual(os.listdir(os.path.join(out, "large_pak")), [written])
                with open(os.path.join(out, "large_pak", written), "rb") as f:
                    data = f.read()
                if written.endswith(".png"):
                    # IHDR: 4400 x 4400, bit depth 1, palette
                    self.assertEqual(data[16:26], struct.pack(">IIBB", 4400, 4400, 1, 3))
                else:
                    self.assertTrue(data == entry, "the 1-bit bitmap was not written as it is")


if __name__ == "__main__":
    sys.exit(fault_test.main())
