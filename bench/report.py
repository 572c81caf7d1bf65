#!/usr/bin/python3
"""report.py RESULTS.tsv WORKDIR

Turns the measurements of bench/run.sh into Markdown tables with the ratios
against the goals. RESULTS.tsv columns: case scale tool kind level seconds
rss_kb input_bytes output_bytes files status. WORKDIR holds corpus-SCALE.info."""
import collections
import glob
import os
import sys

MIB = 1024 * 1024


def load(path):
    rows = []
    with open(path) as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            if len(c) != 11:
                continue
            rows.append(dict(case=c[0], scale=c[1], tool=c[2], kind=c[3], level=c[4], secs=float(c[5]),
                             rss=int(c[6] or 0), input=int(c[7]), output=int(c[8]), files=int(c[9]),
                             status=int(c[10])))
    return rows


def load_info(work):
    infos = {}
    for path in glob.glob(os.path.join(work, "corpus-*.info")):
        d = {}
        with open(path) as f:
            for line in f:
                k, _, v = line.strip().partition(" ")
                d[k] = v
        infos[d.get("scale", os.path.basename(path)[7:-5])] = d
    return infos


def mb(n):
    return n / 1e6


def ratio(a, b):
    return a / b if b else float("nan")


def mark(ok):
    return "yes" if ok else "**no**"


def failed(r):
    return " (exit %d)" % r["status"] if r["status"] else ""


def scale_key(s):
    try:
        return float(s)
    except ValueError:
        return 0.0


def main():
    rows = load(sys.argv[1])
    infos = load_info(sys.argv[2])
    # Several runs of a case: the median for the I/O-bound extraction, the
    # fastest for the CPU-bound conversion cases.
    groups = collections.defaultdict(list)
    for r in rows:
        groups[(r["case"], r["scale"], r["tool"], r["kind"], r["level"])].append(r)
    by = {}
    for key, runs in groups.items():
        runs.sort(key=lambda r: r["secs"])
        pick = runs[(len(runs) - 1) // 2] if key[0] == "extract" else runs[0]
        pick = dict(pick, rss=max(r["rss"] for r in runs), status=max(r["status"] for r in runs))
        by[key] = pick
    rows = list(by.values())
    scales = sorted({r["scale"] for r in rows if r["scale"] != "big"}, key=scale_key)
    out = []
    p = out.append

    p("### Corpus\n")
    p("| scale | entries | entry data MB | palette bitmaps | 24-bit bitmaps | 32-bit alpha bitmaps | largest entry |")
    p("|---|---|---|---|---|---|---|")
    for s in scales:
        i = infos.get(s, {})
        if not i:
            continue
        kinds = ["%s (%.0f MB)" % (i.get("bitmaps_" + k, "?"), mb(int(i.get("bitmap_bytes_" + k, 0))))
                 for k in ("pal", "rgb", "rgba")]
        p("| %s | %s | %.0f | %s | %s | %s | %s, %.1f MB |" % (
            s, i.get("entries"), mb(int(i.get("bytes", 0))), *kinds, i.get("largest_name"),
            mb(int(i.get("largest", 0)))))

    p("\n### Extraction (`tovaconv -f bmp` vs the fsyncing copy loop vs `tar -x`)\n")
    p("Seconds (MB/s of entry data). copy-fsync -p is the copy loop plus the converter's free-name probe "
      "(lstat, create, close, unlink) before each file.\n")
    p("| scale | files written: tovaconv / copy | tovaconv | copy-fsync | copy-fsync -p | tar -x "
      "| tovaconv / copy-fsync (goal <= 1.25) | tovaconv / copy-fsync -p | tovaconv / tar -x "
      "| ms per file: tovaconv / copy-fsync / tar -x |")
    p("|---|---|---|---|---|---|---|---|---|---|")
    for s in scales:
        t = by.get(("extract", s, "tovaconv", "all", "-"))
        c = by.get(("extract", s, "copy-fsync", "all", "-"))
        q = by.get(("extract", s, "copy-fsync-probe", "all", "-"))
        x = by.get(("extract", s, "tar-x", "all", "-"))
        if not (t and c and q and x):
            continue

        def cell(r):
            return "%.2f (%.0f)%s" % (r["secs"], mb(r["input"]) / r["secs"], failed(r))

        r = ratio(t["secs"], c["secs"])
        p("| %s | %d / %d | %s | %s | %s | %s | %.2f (%s) | %.2f | %.1f | %.2f / %.2f / %.2f |" % (
            s, t["files"], c["files"], cell(t), cell(c), cell(q), cell(x), r, mark(r <= 1.25),
            ratio(t["secs"], q["secs"]), ratio(t["secs"], x["secs"]), 1000 * t["secs"] / max(1, t["files"]),
            1000 * c["secs"] / max(1, c["files"]), 1000 * x["secs"] / max(1, x["files"])))

    conv = [r for r in rows if r["case"] == "convert"]
    if conv:
        cs = conv[0]["scale"]
        p("\n### PNG conversion per image kind and level (scale %s bitmaps)\n" % cs)
        p("Seconds (MB/s of BMP input), output MB. Ratios are tovaconv's time over the other tool's.\n")
        p("| kind | L | tovaconv | libpng floor | Pillow | ImageMagick | vs floor (goal <= 1.10) "
          "| vs Pillow | vs ImageMagick | output MB: tovaconv / floor / Pillow / IM |")
        p("|---|---|---|---|---|---|---|---|---|---|")
        levels = sorted({r["level"] for r in conv}, key=int)
        for kind in ("pal", "rgb", "rgba"):
            for lv in levels:
                g = {tool: by.get(("convert", cs, tool, kind, lv))
                     for tool in ("tovaconv", "libpng-floor", "pillow", "imagemagick")}
                if not all(g.values()):
                    continue
                t = g["tovaconv"]

                def cell(r):
                    return "%.2f (%.1f)%s" % (r["secs"], mb(r["input"]) / r["secs"], failed(r))

                rf = ratio(t["secs"], g["libpng-floor"]["secs"])
                rp = ratio(t["secs"], g["pillow"]["secs"])
                ri = ratio(t["secs"], g["imagemagick"]["secs"])
                truecolour = kind != "pal"
                p("| %s | %s | %s | %s | %s | %s | %.2f (%s) | %.2f%s | %.2f%s | %.1f / %.1f / %.1f / %.1f |" % (
                    kind, lv, cell(t), cell(g["libpng-floor"]), cell(g["pillow"]), cell(g["imagemagick"]),
                    rf, mark(rf <= 1.10), rp, " (%s)" % mark(rp < 1) if truecolour else "",
                    ri, " (%s)" % mark(ri < 1) if truecolour else "",
                    mb(t["output"]), mb(g["libpng-floor"]["output"]), mb(g["pillow"]["output"]),
                    mb(g["imagemagick"]["output"])))
        p("\nPeak resident set size (KB), tovaconv / floor / Pillow / ImageMagick:\n")
        p("| kind | L | tovaconv | libpng floor | Pillow | ImageMagick |")
        p("|---|---|---|---|---|---|")
        for kind in ("pal", "rgb", "rgba"):
            for lv in levels:
                g = [by.get(("convert", cs, tool, kind, lv)) for tool in
                     ("tovaconv", "libpng-floor", "pillow", "imagemagick")]
                if all(g):
                    p("| %s | %s | %s |" % (kind, lv, " | ".join(str(r["rss"]) for r in g)))

    p("\n### Scaling (tovaconv; time and memory against the work)\n")
    p("Memory bound: 3 x largest entry + 64 MiB.\n")
    p("| scale | entries | entry data MB | extract s | s per 100 MB (vs smallest) | copy-fsync s per 100 MB "
      "| extract / copy-fsync | extract peak RSS MB "
      "| archive to PNG s | s per 100 MB (vs smallest) | PNG peak RSS MB | bound MB | within bound |")
    p("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    base_e = base_a = None
    for s in scales:
        e = by.get(("extract", s, "tovaconv", "all", "-"))
        c = by.get(("extract", s, "copy-fsync", "all", "-"))
        a = [r for r in rows if r["case"] == "archive" and r["scale"] == s and r["tool"] == "tovaconv"]
        i = infos.get(s, {})
        if not (e and c and a and i):
            continue
        a = a[0]
        per_e = e["secs"] / (mb(e["input"]) / 100)
        per_a = a["secs"] / (mb(a["input"]) / 100)
        base_e = base_e or per_e
        base_a = base_a or per_a
        bound = 3 * int(i["largest"]) + 64 * MIB
        peak = max(e["rss"], a["rss"]) * 1024
        p("| %s | %s | %.0f | %.2f | %.2f (%.2fx) | %.2f | %.2f | %.1f | %.2f%s | %.2f (%.2fx) | %.1f | %.1f | %s |" % (
            s, i["entries"], mb(e["input"]), e["secs"], per_e, per_e / base_e, c["secs"] / (mb(c["input"]) / 100),
            ratio(e["secs"], c["secs"]), e["rss"] / 1024, a["secs"],
            failed(a), per_a, per_a / base_a, a["rss"] / 1024, bound / MIB, mark(peak < bound)))
    p("\n### Memory against the largest entry\n")
    p("| archive | entries | largest entry MB | extract peak RSS MB | to PNG (L%s) peak RSS MB "
      "| PNG peak / largest entry | bound MB | within bound |" % (
          next((r["level"] for r in rows if r["case"] == "archive"), "?")))
    p("|---|---|---|---|---|---|---|---|")
    for s in scales[-1:] + ["big"]:
        i = infos.get(s, {})
        if s == "big":
            e = by.get(("big", "big", "tovaconv", "all", "-"))
            a = next((r for r in rows if r["case"] == "big" and r["level"] != "-"), None)
            label = "big.pak (one 4096x4096 32-bit bitmap)"
        else:
            e = by.get(("extract", s, "tovaconv", "all", "-"))
            a = next((r for r in rows if r["case"] == "archive" and r["scale"] == s), None)
            label = "game.pak, scale %s" % s
        if not (e and a and i):
            continue
        largest = int(i["largest"])
        bound = 3 * largest + 64 * MIB
        peak = max(e["rss"], a["rss"]) * 1024
        p("| %s | %s | %.1f | %.1f%s | %.1f%s | %.2f | %.1f | %s |" % (
            label, i["entries"], largest / MIB, e["rss"] / 1024, failed(e), a["rss"] / 1024, failed(a),
            a["rss"] * 1024 / largest, bound / MIB, mark(peak < bound)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
