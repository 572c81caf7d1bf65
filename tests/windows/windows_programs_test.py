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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fault"))
import fault_test as fault  # noqa: E402  (the archive makers and tree helpers)

EXE = ""
LINUX = ""
MAKE_SAMPLES = ""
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
                linux_tree, windows_tree = fault.tree(linux_out), fault.tree(windows_out)
                self.assertEqual(sorted(windows_tree), sorted(linux_tree))
                self.assertGreater(len(linux_tree), 20)
                for name, data in linux_tree.items():
                    other = windows_tree[name]
                    if other != data and b", x:" in data:
                        # A frame list: the frames' directories are written
                        # with the platform's separator.
                        other = other.replace(b"\\", b"/")
                    self.assertEqual(other, data, name)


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


def main():
    global EXE, LINUX, MAKE_SAMPLES
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linux-tovaconv", required=True)
    parser.add_argument("--make-samples", required=True)
    options, rest = parser.parse_known_args()
    EXE = os.path.abspath(options.exe)
    LINUX = os.path.abspath(options.linux_tovaconv)
    MAKE_SAMPLES = os.path.abspath(options.make_samples)
    print("windows program tests: seed %d" % fault.SEED, file=sys.stderr)
    return 0 if unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
