#!/usr/bin/env python3
"""tovaconv.exe under wine, against the Linux build.

The sample files converted by both programs give the same tree: the same
names, and the same bytes for copies, BMP and PNG files (both runs under one
SOURCE_DATE_EPOCH, so the PNG stamps agree too); a CHR frame list names its
frames with the platform's separator. Then the fault cases that wine can
run: several jobs into one output tree at once, jobs killed at random
moments, a stop request (Ctrl-C reaches the program as a console control
event), and a read-only output folder.

Usage: windows_programs_test.py --exe tovaconv.exe --linux-tovaconv PATH
       --make-samples PATH   (WINEPREFIX and WINEDEBUG from the environment)
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fault"))
import fault_test as fault  # noqa: E402  (the archive makers and tree helpers)

EXE = ""
LINUX = ""
MAKE_SAMPLES = ""
ZIP = ""
STAMP = {"SOURCE_DATE_EPOCH": "1700000000"}


def winpath(path):
    """The host path as wine's programs name it (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def start_exe(args, workdir, env=None):
    err = open(os.path.join(workdir, "stderr.%d" % fault.RANDOM.randrange(1 << 30)), "w+b")
    process = subprocess.Popen(["wine", EXE, "-q"] + args, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=err, cwd=workdir,
                               env=dict(os.environ, **env) if env else None)
    return fault.Running(process, err, None)


def run_exe(args, workdir, env=None, timeout=120):
    return fault.finish(start_exe(args, workdir, env), timeout)


def run_exe_output(args, workdir, timeout=120):
    """Runs tovaconv.exe and returns (status, stdout, stderr) as text."""
    done = subprocess.run(["wine", EXE] + args, stdin=subprocess.DEVNULL, capture_output=True,
                          cwd=workdir, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | {"%s%d" % (kind, n) for kind in ("COM", "LPT") for n in range(1, 10)}


def windows_component(component):
    """A component of a game name as Windows keeps it: the first character
    of a device name and a final dot or space in %XX."""
    if component in (".", ".."):
        return component
    if component.split(".", 1)[0].rstrip(" ").upper() in DEVICE_NAMES:
        component = "%%%02X" % ord(component[0]) + component[1:]
    if component.endswith((".", " ")):
        component = component[:-1] + "%%%02X" % ord(component[-1])
    return component


def windows_name(relative):
    """The name under which the Windows build writes what the Linux build
    writes as `relative`."""
    return "/".join(windows_component(part) for part in relative.split("/"))


class WineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tovaconv-wine-")
        self.mounts = []

    def tearDown(self):
        for mount in reversed(self.mounts):
            subprocess.run(["umount", "-l", mount], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)


class SampleTree(WineTest):
    def test_samples_give_the_linux_tree(self):
        samples = self.path("samples")
        subprocess.run([MAKE_SAMPLES, samples], check=True, stdout=subprocess.DEVNULL)
        inputs = sorted(os.path.join(samples, name) for name in os.listdir(samples))
        for image_format in ("bmp", "png", "png-alpha"):
            with self.subTest(format=image_format):
                linux_out = self.path("linux-" + image_format)
                windows_out = self.path("windows-" + image_format)
                linux = subprocess.run([LINUX, "-q", "-f", image_format, "-o", linux_out] + inputs,
                                       env=dict(os.environ, **STAMP), capture_output=True)
                windows = run_exe(["-f", image_format, "-o", winpath(windows_out)] +
                                  [winpath(p) for p in inputs], self.dir, env=STAMP)
                self.assertEqual(windows.status, linux.returncode, repr(windows))
                linux_tree = {windows_name(name): data for name, data in fault.tree(linux_out).items()}
                windows_tree = fault.tree(windows_out)
                self.assertEqual(sorted(windows_tree), sorted(linux_tree))
                self.assertGreater(len(linux_tree), 20)
                for name, data in linux_tree.items():
                    other = windows_tree[name]
                    if other != data and b", x:" in data:
                        # A frame list: the frames' directories are written
                        # with the platform's separator.
                        other = other.replace(b"\\", b"/")
                    self.assertEqual(other, data, name)


class GameNames(WineTest):
    # Names from game data whose code page 932 form holds the byte of the
    # backslash (ソ 83 5C, 表 95 5C, 十 8F 5C, 予 97 5C, 構 8D 5C).
    JAPANESE = [("ソ/十字.txt", "written"), ("表紙/予定構成.txt", "written"),
                ("表紙/../ソース.txt", "refused")]
    FRAMES = ["ソ表", "十予構"]

    def test_japanese_names_show_whole_in_every_text(self):
        members = [(name.encode("cp932"), fault.payload(50, name)) for name, _ in self.JAPANESE]
        members.append(("キャラ/ソ表.chr".encode("cp932"), fault.chr_sheet([f.encode("cp932") for f in self.FRAMES])))
        game = self.write("game.pak", fault.pak_v1(members))
        out, log, log_utf8 = self.path("out"), self.path("log.txt"), self.path("log-utf8.txt")
        status, stdout, stderr = run_exe_output(["--json", "-o", winpath(out), "--log", winpath(log),
                                                 "--log-utf8", winpath(log_utf8), winpath(game)], self.dir)
        self.assertEqual(status, 1, stderr)  # the refused entry is logged
        with open(log, "rb") as f:
            saved = f.read().decode("cp932")
        with open(log_utf8, "rb") as f:
            saved_utf8 = f.read().decode("utf-8")
        tree = fault.tree(out)
        for index, (name, fate) in enumerate(self.JAPANESE):
            with self.subTest(name=name):
                if fate == "written":
                    self.assertEqual(tree["game_pak/" + name], dict(members)[name.encode("cp932")])
                    self.assertIn(name.replace("/", "\\\\"), stdout)  # a JSON string
                else:
                    shown = "#%d:%s" % (index, name)
                    for text, where in ((stderr, "log"), (saved, "saved log"), (saved_utf8, "UTF-8 log"),
                                        (stdout, "JSON")):
                        self.assertIn(shown, text, where)
        listed = tree["game_pak/キャラ/ソ表.txt"].decode("cp932")
        for frame in self.FRAMES:
            self.assertIn("ソ表_chr%s, x:" % frame, listed)
        self.assertNotIn("%", saved + saved_utf8 + stdout + listed)


class DeviceNames(WineTest):
    # Entries that Windows would open as a device or write under another
    # name, beside ordinary ones they could collide with.
    MEMBERS = [b"con/readme.txt", b"nul.ogg", b"CON", b"con.txt", b"PRN.log", b"LPT1.dat", b"com9",
               b"CONIN$", b"conout$.txt", b"dir /y.txt", b"dot.", b"dot", b"space ", b"console.txt"]

    def test_every_entry_is_written_under_the_name_the_listing_gives(self):
        members = [(name, fault.payload(40, name.decode())) for name in self.MEMBERS]
        game = self.write("game.pak", fault.pak_v1(members))
        linux_out = self.path("linux")
        subprocess.run([LINUX, "-q", "-o", linux_out, game], check=True)
        expected = {windows_name(name): data for name, data in fault.tree(linux_out).items()}
        self.assertEqual(len(expected), len(self.MEMBERS))
        self.assertIn("game_pak/%63on/readme.txt", expected)
        # A short base, and one long enough for the \\?\ form.
        for label, out in (("short", self.path("out")), ("long", self.path("d" * 120, "e" * 120, "out"))):
            with self.subTest(base=label):
                status, listing, stderr = run_exe_output(["-t", "-o", winpath(out), winpath(game)], self.dir)
                self.assertEqual(status, 0, stderr)
                listed = sorted(line.split("\t")[-1].replace("\\", "/") for line in listing.splitlines())
                self.assertEqual(listed, sorted(expected))
                result = run_exe(["-o", winpath(out), winpath(game)], self.dir)
                self.assertEqual(result.status, 0, repr(result))
                self.assertEqual(fault.tree(out), expected)
                self.assertEqual(os.listdir(out), ["game_pak"])  # no numbered variants


class Wildcards(WineTest):
    def test_wildcards_are_expanded_against_long_names_in_ordinal_order(self):
        folder = self.path("games")
        os.makedirs(os.path.join(folder, "sub"))
        archive = fault.pak_v1([(b"a.dat", b"data")])
        for name in ("a.pak", "B.PAK", "a_long_archive_name.pak", "sub/c.pak"):
            self.write(os.path.join("games", name), archive)
        cases = [
            ("*.pak", ["B_PAK", "a_pak", "a_long_archive_name_pak"]),  # "." before "_"
            ("?.PAK", ["B_PAK", "a_pak"]),  # without regard to case
            ("*", ["B_PAK", "a_pak", "a_long_archive_name_pak", "sub"]),  # a folder by the folder rule
            ("a*name.p?k", ["a_long_archive_name_pak"]),
            ("*~*", None),  # a short name (A_LONG~1.PAK) never matches
            ("*.zzz", None),
        ]
        for pattern, tops in cases:
            with self.subTest(pattern=pattern):
                argument = winpath(folder) + "\\" + pattern
                status, listing, stderr = run_exe_output(["-j", "1", "-t", "-o", "out", argument], self.dir)
                if tops is None:
                    self.assertEqual(status, 1, stderr)
                    self.assertIn("ファイルが開けませんでした(抽出スレッド最上位)(%s)" % argument, stderr)
                    continue
                self.assertEqual(status, 0, stderr)
                listed = [line.split("\t")[-1].split("\\")[0] for line in listing.splitlines()]
                self.assertEqual(listed, tops)


class Download(unittest.TestCase):
    # Each licence file, and words that show it is the right text.
    LICENCES = {"LICENSE.txt": ["MIT License"],
                "zlib-LICENSE.txt": ["Jean-loup Gailly"],
                "libpng-LICENSE.txt": ["PNG Reference Library"],
                "mingw-w64-LICENSE.txt": ["mingw-w64", "winpthreads"],
                "gcc-runtime-LICENSE.txt": ["GCC RUNTIME LIBRARY EXCEPTION", "No Weakening of GCC Copyleft"]}

    def test_the_zip_carries_every_licence_of_the_static_link(self):
        if not ZIP:
            self.skipTest("no --zip given")
        with zipfile.ZipFile(ZIP) as download:
            names = set(download.namelist())
            readme = download.read("tovaconv/README.txt").decode("utf-8-sig")
            for name, words in self.LICENCES.items():
                with self.subTest(licence=name):
                    self.assertIn("tovaconv/" + name, names)
                    text = download.read("tovaconv/" + name).decode("utf-8")
                    for word in words:
                        self.assertIn(word, text)
                    self.assertNotIn("\n", text.replace("\r\n", ""))  # CR LF for Notepad
                    self.assertIn(name, readme)


class Faults(WineTest):
    def archive(self, name, salt, count, size=300):
        members = [(b"d%03d/e%04d.dat" % (i % 7, i), fault.payload(size + i % 5 * 700, "%s%d" % (salt, i)))
                   for i in range(count)]
        return self.write(name, fault.pak_v1(members)), members

    def expected(self, archives, members):
        expected = {}
        for archive in archives:
            for name, blob in members[archive]:
                expected.setdefault("game_pak/" + name.decode(), []).append(blob)
        return {k: sorted(v) for k, v in expected.items()}

    def test_concurrent_jobs_into_one_base_lose_nothing(self):
        os.makedirs(self.path("one"))
        os.makedirs(self.path("two"))
        a, a_members = self.archive("one/game.pak", "a", 120)
        b, b_members = self.archive("two/game.pak", "b", 120)  # same name, other data
        members = {a: a_members, b: b_members}
        for label, archives in (("one archive twice", [a, a]), ("three jobs", [a, b, a])):
            with self.subTest(case=label):
                out = self.path("out-" + label.replace(" ", "_"))
                jobs = [start_exe(["-o", winpath(out), winpath(archive)], self.dir) for archive in archives]
                for result in [fault.finish(job, 120) for job in jobs]:
                    self.assertEqual(result.status, 0, repr(result))
                self.assertEqual(fault.leftovers(out), [])
                written = {}
                for name, blob in fault.tree(out).items():
                    written.setdefault(fault.plain_name(name), []).append(blob)
                self.assertEqual({k: sorted(v) for k, v in written.items()}, self.expected(archives, members))

    def test_killed_jobs_leave_no_partial_file_and_the_next_run_cleans_up(self):
        game, members = self.archive("game.pak", "kill", 300, size=40_000)
        data = {"game_pak/" + name.decode(): blob for name, blob in members}
        out = self.path("out")
        killed_while_writing = 0
        for attempt in range(4):
            running = start_exe(["-o", winpath(out), winpath(game)], self.dir)
            fault.wait_for(lambda: os.path.isdir(os.path.join(out, "game_pak")) or not running.alive(), 60)
            time.sleep(fault.RANDOM.uniform(0.0, 0.3))
            if running.alive():
                killed_while_writing += 1
            running.signal(signal.SIGKILL)
            fault.finish(running)
            # Every file under a final name is whole.
            for name, blob in fault.tree(out).items():
                if os.path.basename(name).startswith(fault.HIDDEN_PREFIX):
                    continue
                self.assertEqual(blob, data[fault.plain_name(name)], name)
        self.assertGreater(killed_while_writing, 0, "no job was killed while it wrote")
        # A run to the end removes what the killed runs left in the
        # directories it writes into.
        result = run_exe(["-o", winpath(out), winpath(game)], self.dir)
        self.assertEqual(result.status, 0, repr(result))
        self.assertEqual(fault.leftovers(out), [])

    def test_interrupt_stops_in_order(self):
        game, members = self.archive("game.pak", "stop", 400, size=40_000)
        data = {"game_pak/" + name.decode(): blob for name, blob in members}
        out = self.path("out")
        running = start_exe(["-o", winpath(out), winpath(game)], self.dir)
        fault.wait_for(lambda: os.path.isdir(os.path.join(out, "game_pak")) or not running.alive(), 60)
        time.sleep(0.2)
        stopped_early = running.alive()
        running.signal(signal.SIGINT)  # wine hands it on as a console Ctrl-C
        result = fault.finish(running)
        if stopped_early:
            self.assertEqual(result.status, 130, repr(result))
        self.assertEqual(fault.leftovers(out), [])
        files = fault.tree(out)
        for name, blob in files.items():
            self.assertEqual(blob, data[fault.plain_name(name)], name)
        if stopped_early:
            self.assertLess(len(files), len(members))

    def test_read_only_output_directory_is_refused_and_left_alone(self):
        game, _ = self.archive("game.pak", "ro", 3)
        out = self.path("out")
        os.mkdir(out)
        with open(os.path.join(out, "old.txt"), "wb") as f:
            f.write(b"old")
        mounted = subprocess.run(["mount", "--bind", out, out], stderr=subprocess.DEVNULL).returncode == 0
        if mounted:
            self.mounts.append(out)
        if not (mounted and subprocess.run(["mount", "-o", "remount,ro,bind", out],
                                           stderr=subprocess.DEVNULL).returncode == 0):
            self.skipTest("cannot make a read-only bind mount here")
        result = run_exe(["-o", winpath(out), winpath(game)], self.dir)
        self.assertEqual(result.status, 2, repr(result))
        self.assertIn("cannot write into the output directory", result.log)
        self.assertEqual(fault.tree(out), {"old.txt": b"old"})


class FoldersAndLogs(WineTest):
    def setUp(self):
        super().setUp()
        self.game = fault.pak_v1([(b"a.dat", b"a" * 50), (b"sub/b.dat", b"b" * 70)])

    def test_folder_spellings_stay_inside_the_base_and_reruns_convert_the_same(self):
        os.makedirs(self.path("d", "games", "inner"))
        self.write(os.path.join("d", "games", "game.pak"), self.game)
        result = run_exe(["-o", "..\\..\\dest\\out", ".."], self.path("d", "games", "inner"))
        self.assertEqual(result.status, 0, repr(result))
        self.assertEqual(sorted(fault.tree(self.path("d", "dest"))),
                         ["out/games/game_pak/a.dat", "out/games/game_pak/sub/b.dat"])
        # The output inside the folder, and the folder as the output base:
        # a second run finds as many files as the first.
        for folder, args, cwd, out in (("in", ["-o", "in\\out", "in"], self.dir, self.path("in", "out")),
                                       ("g", ["."], self.path("g"), self.path("g", "g"))):
            with self.subTest(folder=folder):
                os.mkdir(self.path(folder))
                self.write(os.path.join(folder, "game.pak"), self.game)
                for round_number in (1, 2):
                    result = run_exe(args, cwd)
                    self.assertEqual(result.status, 0, repr(result))
                    self.assertEqual(len(fault.tree(out)), 2 * round_number, sorted(fault.tree(out)))

    def test_log_file_is_created_new(self):
        game = self.write("game.pak", self.game)
        taken = self.write("taken.log", b"keep")
        result = run_exe(["--log", "taken.log", "-o", "out", winpath(game)], self.dir)
        self.assertEqual(result.status, 2, repr(result))
        self.assertIn("'taken.log' exists: the log never replaces a file", result.log)
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"keep")
        result = run_exe(["--log", "new.log", "-o", "out", winpath(game)], self.dir)
        self.assertEqual(result.status, 0, repr(result))
        self.assertEqual(os.path.getsize(self.path("new.log")), 0)


def main():
    global EXE, LINUX, MAKE_SAMPLES, ZIP
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linux-tovaconv", required=True)
    parser.add_argument("--make-samples", required=True)
    parser.add_argument("--zip", help="the download made by build-windows.sh, whose contents are checked")
    options, rest = parser.parse_known_args()
    EXE = os.path.abspath(options.exe)
    LINUX = os.path.abspath(options.linux_tovaconv)
    MAKE_SAMPLES = os.path.abspath(options.make_samples)
    ZIP = os.path.abspath(options.zip) if options.zip else ""
    print("windows program tests: seed %d" % fault.SEED, file=sys.stderr)
    return 0 if unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
