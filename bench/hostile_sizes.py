#!/usr/bin/env python3
"""Times the hostile indexes and sizes: how long tovaconv takes to answer,
and its peak RSS, for the sparse files of the fault suite's HostileSizes
(tests/fault/hostile_size_test.py makes them):

  frames.chr    221 MB, a base image and 15.8 million frames declared over zeros
  empty_v2.pak  146 MB, 16.3 million empty version 2 records
  empty_v1.pak  651 MB, 16.3 million version 1 records of zeros
  rle.pak       4.2 MB, one RLE8 bitmap declaring 32000 x 32000 (-f bmp and -f png)
  many.pak      2.4 MB, sixteen 148 KB RLE8 bitmaps of 4096 x 4096 (16 MiB each expanded),
                listed (-t) at -j 1, 4 and 64: the workers share one memory budget
  large.pak     2.4 MB, one plain 1-bit bitmap of 4400 x 4400, converted (-f png and -f bmp):
                only its index rows are held, never a 32-bit form (77 MB)

Usage: bench/hostile_sizes.py [-r ROUNDS] TOVACONV [BASELINE]

With BASELINE (another tovaconv binary, say one built from an earlier
commit) both run in every round, in alternating order, and the report sets
them side by side. The files are sparse: they take no disk and no time to
write. Prints a Markdown table: median wall time and the largest peak RSS of
the rounds (GNU time).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fault"))
import hostile_size_test as hostile  # noqa: E402

TIME = "/usr/bin/time"


def measure(program, args, work):
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    rss_file = os.path.join(work, "rss")
    started = time.monotonic()
    subprocess.run([TIME, "-f", "%M", "-o", rss_file, program, "-q", "-o", out] + args,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - started
    with open(rss_file) as f:
        figures = [word for word in f.read().split() if word.isdigit()]
    shutil.rmtree(out, ignore_errors=True)
    return seconds, int(figures[-1]) * 1024 if figures else 0


def many_large_images(path, copies=16, side=4096):
    """A version 1 archive of `copies` RLE8 bitmaps of side x side pixels,
    runs of 255 (about 148 KB each)."""
    import struct
    rows = bytearray()
    for y in range(side):
        for x in range(0, side, 255):
            rows += bytes((min(255, side - x), (y // 64) & 0xFF))
        rows += b"\0\1" if y + 1 == side else b"\0\0"
    off_bits = 14 + 40 + 1024
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 8, 1, len(rows), 0, 0, 0, 0)
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    bitmap = (b"BM" + struct.pack("<IHHI", off_bits + len(rows), 0, 0, off_bits) + info + palette
              + bytes(rows))
    index, start = b"", 12 + 40 * copies
    for i in range(copies):
        name = (b"i%02d.bmp" % i).ljust(32, b"\0")
        index += (bytes((~b) & 0xFF for b in name) + struct.pack("<II", len(bitmap),
                                                                 start + i * len(bitmap)))
    with open(path, "wb") as f:
        f.write(b"FilePack" + struct.pack("<I", copies) + index + bitmap * copies)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-r", "--rounds", type=int, default=3)
    parser.add_argument("tovaconv")
    parser.add_argument("baseline", nargs="?")
    options = parser.parse_args()
    tools = [("tovaconv", os.path.abspath(options.tovaconv))]
    if options.baseline:
        tools.append(("baseline", os.path.abspath(options.baseline)))

    work = tempfile.mkdtemp(prefix="tovaconv-hostile-",
                            dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    try:
        chr_path = hostile.hostile_sheet(os.path.join(work, "frames.chr"))[0]
        v2_path = hostile.hostile_pak_v2(os.path.join(work, "empty_v2.pak"))[0]
        v1_path = hostile.hostile_pak_v1(os.path.join(work, "empty_v1.pak"))[0]
        rle_path = hostile.run_length_bomb(os.path.join(work, "rle.pak"))[0]
        many_path = many_large_images(os.path.join(work, "many.pak"))
        large_path = hostile.large_one_bit(os.path.join(work, "large.pak"))[0]
        cases = [("frames.chr", [chr_path]), ("empty_v2.pak", [v2_path]),
                 ("empty_v1.pak", [v1_path]), ("rle.pak -f bmp", ["-f", "bmp", rle_path]),
                 ("rle.pak -f png", ["-f", "png", rle_path])]
        cases += [("many.pak -t -j %d" % jobs, ["-t", "-j", str(jobs), many_path])
                  for jobs in (1, 4, 64)]
        cases += [("large.pak -f png", ["-f", "png", large_path]),
                  ("large.pak -f bmp", ["-f", "bmp", large_path])]
        print("| case | file | tool | median s | peak RSS MiB |")
        print("|---|---:|---|---:|---:|")
        for label, args in cases:
            size = os.path.getsize(args[-1])
            runs = {name: [] for name, _ in tools}
            for round_number in range(options.rounds):
                order = tools if round_number % 2 == 0 else list(reversed(tools))
                for name, program in order:
                    runs[name].append(measure(program, args, work))
            for name, _ in tools:
                seconds = statistics.median(s for s, _ in runs[name])
                rss = max(r for _, r in runs[name])
                print("| %s | %.1f MB | %s | %.2f | %.1f |"
                      % (label, size / 1e6, name, seconds, rss / (1 << 20)))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
