#!/usr/bin/python3
"""report.py WORKDIR

Turns the measurements of bench/run.sh (see bench/method.sh for the files in
WORKDIR) into Markdown tables. Times are the median over the rounds; a ratio
is the median of the per-round ratios (the two commands of the same round)
with the smallest and largest in parentheses. A goal is "met" only when the
worst end of that range meets it, "missed" when even the best end does not,
and "within noise" in between."""
import collections
import glob
import os
import statistics
import sys

MIB = 1024 * 1024
KNOWN = ("extract", "archive", "convert", "big")


def read_tsv(path, columns):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            if len(c) == columns:
                rows.append(c)
    return rows


class Results:
    def __init__(self, work):
        # runs[key][tool][round] = row, key = (case, scale, kind, level)
        self.runs = collections.defaultdict(lambda: collections.defaultdict(dict))
        for c in read_tsv(os.path.join(work, "results.tsv"), 12):
            row = dict(tool=c[2], round=int(c[5]), secs=float(c[6]), rss=int(c[7] or 0), input=int(c[8]),
                       output=int(c[9]), files=int(c[10]), status=int(c[11]))
            self.runs[(c[0], c[1], c[3], c[4])][c[2]][row["round"]] = row
        self.comparisons = {}
        for c in read_tsv(os.path.join(work, "comparisons.tsv"), 8):
            self.comparisons[tuple(c[0:4])] = dict(rounds=int(c[4]), before=c[5], after=c[6],
                                                    tools=c[7].split(","))
        # goals[key][against] = [(op, value, inverse), ...]
        self.goals = collections.defaultdict(lambda: collections.defaultdict(list))
        for c in read_tsv(os.path.join(work, "goals.tsv"), 8):
            self.goals[tuple(c[0:4])][c[4]].append((c[5], float(c[6]), c[7] == "1"))
        self.infos = {}
        for path in glob.glob(os.path.join(work, "corpus-*.info")):
            d = {}
            with open(path) as f:
                for line in f:
                    k, _, v = line.strip().partition(" ")
                    d[k] = v
            self.infos[d.get("scale", os.path.basename(path)[7:-5])] = d

    def keys(self, case):
        return [k for k in self.comparisons if k[0] == case]

    def has(self, key, tool):
        return bool(self.runs.get(key, {}).get(tool))

    def median(self, key, tool, field="secs"):
        return statistics.median(r[field] for r in self.runs[key][tool].values())

    def most(self, key, tool, field):
        return max(r[field] for r in self.runs[key][tool].values())

    def status(self, key, tool):
        worst = max(r["status"] for r in self.runs[key][tool].values())
        return " (exit %d)" % worst if worst else ""

    def ratio(self, key, subject, other, inverse=False):
        """(median, smallest, largest, rounds) of subject / other per round."""
        a, b = self.runs[key].get(subject, {}), self.runs[key].get(other, {})
        values = []
        for rnd in sorted(set(a) & set(b)):
            x, y = a[rnd]["secs"], b[rnd]["secs"]
            if inverse:
                x, y = y, x
            if y > 0:
                values.append(x / y)
        if not values:
            return None
        return statistics.median(values), min(values), max(values), len(values)

    def rounds_and_load(self, key):
        c = self.comparisons.get(key)
        return "%d | %s / %s" % (c["rounds"], c["before"], c["after"]) if c else "? | ?"


def verdict(stats, op, value):
    med, lo, hi, _ = stats
    test = {"<=": lambda x: x <= value, "<": lambda x: x < value,
            ">=": lambda x: x >= value, ">": lambda x: x > value}[op]
    worst, best = (hi, lo) if op in ("<=", "<") else (lo, hi)
    if test(worst):
        return "met"
    return "within noise" if test(best) else "**missed**"


def fmt_ratio(stats, digits=2):
    if not stats:
        return "-"
    f = "%%.%df" % digits
    return (f + " (" + f + "–" + f + ")") % stats[:3]


def goal_cell(res, key, subject, other, label=False):
    """The ratio, with the verdict of each goal declared for it (and, with
    label, which ratio and goal it is)."""
    goals = res.goals.get(key, {}).get(other) or [None]
    cells = []
    for goal in goals:
        inverse = bool(goal and goal[2])
        stats = res.ratio(key, subject, other, inverse)
        text = fmt_ratio(stats)
        if stats and goal:
            text += " " + verdict(stats, goal[0], goal[1])
        if label:
            names = (other, subject) if inverse else (subject, other)
            text = "%s / %s%s: %s" % (*names, " (goal %s %g)" % goal[:2] if goal else "", text)
        cells.append(text)
    return "; ".join(cells)


def mb(n):
    return n / 1e6


def scale_key(s):
    try:
        return float(s)
    except ValueError:
        return 0.0


def main():
    res = Results(sys.argv[1])
    scales = sorted({k[1] for k in res.comparisons if k[1] != "big"}, key=scale_key)
    base = "tovaconv-base"
    out = []
    p = out.append
    p("Times are medians over the rounds; a ratio is the median of the per-round ratios "
      "(smallest–largest). A goal is met when the worst end of the range meets it, missed when "
      "the best end does not, otherwise within noise. Load: the 1-minute load average before "
      "the first and after the last round of the row.\n")

    p("### Corpus\n")
    p("| scale | entries | entry data MB | palette bitmaps | 24-bit bitmaps | 32-bit alpha bitmaps | largest entry |")
    p("|---|---|---|---|---|---|---|")
    for s in scales:
        i = res.infos.get(s, {})
        if not i:
            continue
        kinds = ["%s (%.0f MB)" % (i.get("bitmaps_" + k, "?"), mb(int(i.get("bitmap_bytes_" + k, 0))))
                 for k in ("pal", "rgb", "rgba")]
        p("| %s | %s | %.0f | %s | %s | %s | %s, %.1f MB |" % (
            s, i.get("entries"), mb(int(i.get("bytes", 0))), *kinds, i.get("largest_name"),
            mb(int(i.get("largest", 0)))))

    def cell(key, tool, digits=2):
        if not res.has(key, tool):
            return "-"
        secs = res.median(key, tool)
        rate = mb(res.runs[key][tool][next(iter(res.runs[key][tool]))]["input"]) / secs if secs else 0
        return ("%%.2f (%%.%df)%%s" % digits) % (secs, rate, res.status(key, tool))

    extract = [k for k in sorted(res.keys("extract"), key=lambda k: scale_key(k[1]))]
    if extract:
        with_base = any(res.has(k, base) for k in extract)
        p("\n### Extraction (`tovaconv -f bmp` vs the fsyncing copy loop vs `tar -x`)\n")
        p("Seconds (MB/s of entry data). copy-fsync -c is the copy loop writing as the converter does: an "
          "unnamed file in the target directory, fsync, a link under the name, fsync of the directory.\n")
        p("| scale | rounds | load | files written: tovaconv / copy | tovaconv | copy-fsync | copy-fsync -c | tar -x "
          + ("| tovaconv-base " if with_base else "")
          + "| tovaconv / copy-fsync (goal <= 1.25) | tovaconv / copy-fsync -c | tovaconv / tar -x "
          + ("| tovaconv / base " if with_base else "")
          + "| ms per file: tovaconv / copy-fsync / tar -x |")
        p("|---" * (12 + 2 * with_base) + "|")
        for k in extract:
            if not all(res.has(k, t) for t in ("tovaconv", "copy-fsync", "copy-fsync-claim", "tar-x")):
                continue
            files = lambda t: max(1, res.median(k, t, "files"))
            cells = [k[1], res.rounds_and_load(k), "%d / %d" % (res.median(k, "tovaconv", "files"),
                                                                 res.median(k, "copy-fsync", "files"))]
            cells += [cell(k, t, 0) for t in ("tovaconv", "copy-fsync", "copy-fsync-claim", "tar-x")]
            cells += [cell(k, base, 0)] if with_base else []
            cells += [goal_cell(res, k, "tovaconv", "copy-fsync"),
                      fmt_ratio(res.ratio(k, "tovaconv", "copy-fsync-claim")),
                      fmt_ratio(res.ratio(k, "tovaconv", "tar-x"), 1)]
            cells += [fmt_ratio(res.ratio(k, "tovaconv", base), 3)] if with_base else []
            cells.append("%.2f / %.2f / %.2f" % tuple(1000 * res.median(k, t) / files(t)
                                                      for t in ("tovaconv", "copy-fsync", "tar-x")))
            p("| " + " | ".join(cells) + " |")

    conv = res.keys("convert")
    if conv:
        cs = conv[0][1]
        levels = sorted({k[3] for k in conv}, key=int)
        tools = ("tovaconv", "libpng-floor", "pillow", "imagemagick")
        with_base = any(res.has(k, base) for k in conv)
        p("\n### PNG conversion per image kind and level (scale %s bitmaps)\n" % cs)
        p("Seconds (MB/s of BMP input), output MB. Ratios are tovaconv's time over the other tool's.\n")
        p("| kind | L | rounds | load | tovaconv | libpng floor | Pillow | ImageMagick "
          + ("| tovaconv-base " if with_base else "")
          + "| vs floor (goal <= 1.10) | vs Pillow (goal < 1, true colour) | vs ImageMagick (goal < 1, true colour) "
          + ("| vs base " if with_base else "")
          + "| output MB: tovaconv / floor / Pillow / IM |")
        p("|---" * (12 + 2 * with_base) + "|")
        for kind in ("pal", "rgb", "rgba"):
            for lv in levels:
                k = ("convert", cs, kind, lv)
                if not all(res.has(k, t) for t in tools):
                    continue
                cells = [kind, lv, res.rounds_and_load(k)] + [cell(k, t, 1) for t in tools]
                cells += [cell(k, base, 1)] if with_base else []
                cells += [goal_cell(res, k, "tovaconv", t) for t in tools[1:]]
                cells += [fmt_ratio(res.ratio(k, "tovaconv", base), 3)] if with_base else []
                cells.append(" / ".join("%.1f" % mb(res.median(k, t, "output")) for t in tools))
                p("| " + " | ".join(cells) + " |")
        p("\nPeak resident set size (KB, the largest of the rounds):\n")
        p("| kind | L | tovaconv | libpng floor | Pillow | ImageMagick " + ("| tovaconv-base " if with_base else "") + "|")
        p("|---" * (6 + with_base) + "|")
        for kind in ("pal", "rgb", "rgba"):
            for lv in levels:
                k = ("convert", cs, kind, lv)
                shown = tools + ((base,) if with_base else ())
                if all(res.has(k, t) for t in shown):
                    p("| %s | %s | %s |" % (kind, lv, " | ".join(str(res.most(k, t, "rss")) for t in shown)))

    p("\n### Scaling (tovaconv; time and memory against the work)\n")
    p("Memory bound: 3 x largest entry + 64 MiB. The scales are measured one after the other, so the "
      "\"vs smallest\" figures carry the machine's drift between them; the extraction ratio is per round.\n")
    p("| scale | rounds | entries | entry data MB | extract s | s per 100 MB (vs smallest) | copy-fsync s per 100 MB "
      "| extract / copy-fsync | extract peak RSS MB "
      "| archive to PNG s | s per 100 MB (vs smallest) | PNG peak RSS MB | bound MB | within bound |")
    p("|---" * 14 + "|")
    base_e = base_a = None
    for s in scales:
        e = ("extract", s, "all", "-")
        a = next((k for k in res.keys("archive") if k[1] == s), None)
        i = res.infos.get(s, {})
        if not (res.has(e, "tovaconv") and res.has(e, "copy-fsync") and a and i):
            continue
        data = mb(int(i["bytes"])) / 100
        per_e = res.median(e, "tovaconv") / data
        per_a = res.median(a, "tovaconv") / data
        base_e = base_e or per_e
        base_a = base_a or per_a
        bound = 3 * int(i["largest"]) + 64 * MIB
        peak = max(res.most(e, "tovaconv", "rss"), res.most(a, "tovaconv", "rss")) * 1024
        p("| %s | %d | %s | %.0f | %.2f | %.2f (%.2fx) | %.2f | %s | %.1f | %.2f%s | %.2f (%.2fx) | %.1f | %.1f | %s |" % (
            s, res.comparisons[a]["rounds"], i["entries"], data * 100, res.median(e, "tovaconv"), per_e,
            per_e / base_e, res.median(e, "copy-fsync") / data, fmt_ratio(res.ratio(e, "tovaconv", "copy-fsync")),
            res.most(e, "tovaconv", "rss") / 1024, res.median(a, "tovaconv"), res.status(a, "tovaconv"), per_a,
            per_a / base_a, res.most(a, "tovaconv", "rss") / 1024, bound / MIB, "yes" if peak < bound else "**no**"))

    p("\n### Memory against the largest entry\n")
    p("| archive | entries | largest entry MB | extract peak RSS MB | to PNG peak RSS MB "
      "| PNG peak / largest entry | bound MB | within bound |")
    p("|---|---|---|---|---|---|---|---|")
    for s in scales[-1:] + ["big"]:
        i = res.infos.get(s, {})
        if s == "big":
            e = ("big", "big", "all", "-")
            a = next((k for k in res.keys("big") if k[3] != "-"), None)
            label = "big.pak (one 4096x4096 32-bit bitmap)"
        else:
            e = ("extract", s, "all", "-")
            a = next((k for k in res.keys("archive") if k[1] == s), None)
            label = "game.pak, scale %s" % s
        if not (i and a and res.has(e, "tovaconv") and res.has(a, "tovaconv")):
            continue
        largest = int(i["largest"])
        bound = 3 * largest + 64 * MIB
        er, ar = res.most(e, "tovaconv", "rss"), res.most(a, "tovaconv", "rss")
        p("| %s | %s | %.1f | %.1f%s | %.1f%s | %.2f | %.1f | %s |" % (
            label, i["entries"], largest / MIB, er / 1024, res.status(e, "tovaconv"), ar / 1024,
            res.status(a, "tovaconv"), ar * 1024 / largest, bound / MIB,
            "yes" if max(er, ar) * 1024 < bound else "**no**"))

    other = [k for k in res.comparisons if k[0] not in KNOWN]
    if other:
        p("\n### Other comparisons\n")
        p("Ratios are the first tool's time over each other tool's, or the other way round for a "
          "speed-up goal.\n")
        p("| case | scale | kind | L | rounds | load | seconds (median) | ratios |")
        p("|---|---|---|---|---|---|---|---|")
        for k in other:
            tools = [t for t in res.comparisons[k]["tools"] if res.has(k, t)]
            if not tools:
                continue
            subject = tools[0]
            secs = ", ".join("%s %.3f%s" % (t, res.median(k, t), res.status(k, t)) for t in tools)
            ratios = [goal_cell(res, k, subject, t, label=True) for t in tools[1:]]
            p("| %s | %s | %s | %s | %s | %s | %s |" % (*k, res.rounds_and_load(k), secs, "; ".join(ratios) or "-"))
    print("\n".join(out))


if __name__ == "__main__":
    main()
