#!/usr/bin/env python3
"""Fault injection against the built tovaconv, with real files and processes.

The output fills up part-way, the output directory cannot be written, input
files shrink or vanish while the job runs, the job is stopped (SIGINT) and
paused (SIGTSTP) at random moments, hostile files declare huge counts or
sizes, flushes and closes fail, the job is killed with each signal at random
moments, several jobs write into one output tree at once, and a symbolic
link is planted in the tree while a job writes into it. Every case must end with the documented exit status and log line,
leave earlier output intact, and keep peak memory bounded.

Environment: TOVACONV (the program), TOVACONV_SHIM (the preload library of
write_order_shim.c), TOVACONV_JOBS (the -j of every run; none: the default),
TOVACONV_MAKE_SAMPLES (the sample writer), TOVACONV_SANITIZED=1 when it was built
with the sanitizers (their shadow memory makes RSS figures meaningless, so
the memory bounds are not checked there), TOVACONV_FAULT_SEED (random seed).
"""

import hashlib
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

TOVACONV = os.path.abspath(os.environ.get("TOVACONV", "")) if os.environ.get("TOVACONV") else ""
SHIM = os.path.abspath(os.environ["TOVACONV_SHIM"]) if os.environ.get("TOVACONV_SHIM") else ""
SANITIZED = os.environ.get("TOVACONV_SANITIZED") == "1"
SEED = int(os.environ.get("TOVACONV_FAULT_SEED", str(int(time.time()))))
JOBS = os.environ.get("TOVACONV_JOBS", "")  # "-j" for every run; empty: the default
SAMPLES = os.environ.get("TOVACONV_MAKE_SAMPLES", "")
# A wrapper that runs a program with io_uring refused (seccomp), as container
# profiles often do.
REFUSE_IO_URING = os.environ.get("TOVACONV_REFUSE_IO_URING", "")
RANDOM = random.Random(SEED)
MiB = 1 << 20

WRITE_ERROR = "出力ストリームへの書き込みエラー(ファイル出力)"
CREATE_ERROR = "出力ファイル作成エラー(ファイル出力)/"
NAME_ERROR = "出力ファイル名の生成エラー(ファイル出力)"
OPEN_FAILED = "ファイルが開けませんでした(抽出スレッド最上位)"
STOPPED = "ユーザによる中断が発生しました"


# ------------------------------------------------------------ file makers

def le32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def complement(name):
    return bytes((~b) & 0xFF for b in name)


def pak_v1(members):
    """A version 1 archive of (name, data) members, data after the index."""
    offset = 12 + 40 * len(members)
    index, blobs = [], []
    for name, data in members:
        index.append(complement(name.ljust(32, b"\0")[:32]) + le32(len(data)) + le32(offset))
        blobs.append(data)
        offset += len(data)
    return b"FilePack" + le32(len(members)) + b"".join(index) + b"".join(blobs)


def pak_v1_records(records, blob):
    """A version 1 archive whose records (name, offset in blob, size) may overlap."""
    start = 12 + 40 * len(records)
    index = b"".join(complement(name.ljust(32, b"\0")[:32]) + le32(size) + le32(start + offset)
                     for name, offset, size in records)
    return b"FilePack" + le32(len(records)) + index + blob


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def make_png(width, height, level=6):
    """An RGB PNG of a simple pattern; level 0 keeps it as large as its pixels."""
    row = bytes((x * 7) & 0xFF for x in range(width * 3))
    raw = b"".join(b"\0" + row for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, level)) + png_chunk(b"IEND", b""))


def make_pga(png):
    """PGA with an all-zero key: the converter recovers the key from the bytes."""
    return b"PGA" + png[8:]


def make_bmp(bits, width, height, pixels, palette=b"", compression=0, size_image=0):
    header_size = 40 + len(palette) + (12 if compression == 3 else 0)
    masks = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF) if compression == 3 else b""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, size_image, 0, 0, 0, 0)
    off_bits = 14 + header_size
    return (b"BM" + struct.pack("<IHHI", off_bits + len(pixels), 0, 0, off_bits)
            + info + palette + masks + pixels)


def payload(size, salt):
    """Incompressible-looking bytes that none of the sniffers takes for media."""
    block = hashlib.sha256(salt.encode()).digest()
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(block + counter.to_bytes(8, "little")).digest()
        counter += 1
    return bytes(out[:size])


# ------------------------------------------------------------ running

# GNU time measures the peak RSS of a child that it forked itself. The
# rusage of our own child would not do: a child forked from this (large)
# interpreter keeps the interpreter's resident size as its high-water mark.
TIME = "/usr/bin/time"


class Result:
    def __init__(self, status, log, max_rss):
        self.status = status
        self.log = log
        self.max_rss = max_rss  # bytes, None when not measured

    def __repr__(self):
        rss = "%.1f MiB" % (self.max_rss / MiB) if self.max_rss is not None else "not measured"
        return f"status {self.status}, peak RSS {rss}, log:\n{self.log}"


class Running:
    def __init__(self, process, err, rss_file):
        self.process = process
        self.err = err
        self.rss_file = rss_file

    def alive(self):
        # Popen.send_signal polls first and may have reaped the process already.
        if self.process.returncode is not None:
            return False
        # Asks without reaping, so that finish() still gets the status.
        info = os.waitid(os.P_PID, self.process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        return info is None

    def signal(self, number):
        self.process.send_signal(number)


def start(args, workdir, wrapper=None, preexec=None, measure=False, program=None, env=None):
    """Starts tovaconv (optionally through `bash -c wrapper`, or under GNU time
    to measure its peak RSS, with `env` added to the environment); stderr goes
    to a file."""
    tag = RANDOM.randrange(1 << 30)
    err = open(os.path.join(workdir, "stderr.%d" % tag), "w+b")
    command = [program or TOVACONV, "-q"] + (["-j", JOBS] if JOBS and not program else []) + args
    if wrapper:
        command = ["bash", "-c", wrapper + ' exec "$@"', "tovaconv"] + command
    rss_file = None
    if measure:
        rss_file = os.path.join(workdir, "rss.%d" % tag)
        command = [TIME, "-f", "%M", "-o", rss_file] + command
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=err, cwd=workdir, preexec_fn=preexec,
                               env=dict(os.environ, **env) if env else None)
    return Running(process, err, rss_file)


def finish(running, timeout=60):
    """Waits for the process and returns its status, log and peak RSS."""
    try:
        status = running.process.wait(timeout)
    except subprocess.TimeoutExpired:
        running.process.kill()
        running.process.wait()
        raise AssertionError("tovaconv did not finish within %d s" % timeout)
    running.err.seek(0)
    log = running.err.read().decode("utf-8", "replace")
    running.err.close()
    max_rss = None
    if running.rss_file:
        with open(running.rss_file) as f:
            lines = f.read().split()
        # GNU time adds a line about a nonzero status or a signal before the figure.
        if lines and lines[-1].isdigit():
            max_rss = int(lines[-1]) * 1024
        if "signal" in " ".join(lines):
            status = -1
    return Result(status, log, max_rss)


def run(args, workdir, **kwargs):
    return finish(start(args, workdir, **kwargs))


def tree(directory):
    """{relative path: bytes} of every file below the directory."""
    files = {}
    for base, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


def wait_for(predicate, timeout=20):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("condition not reached within %d s" % timeout)
        time.sleep(0.001)


def scratch_parent():
    # Output on a memory file system keeps the many small files cheap.
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tovaconv-fault-", dir=scratch_parent())
        os.chmod(self.dir, 0o755)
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

    def assertExit(self, result, status):
        self.assertEqual(result.status, status, repr(result))

    def try_mount(self, *args):
        done = subprocess.run(["mount"] + list(args), stderr=subprocess.DEVNULL).returncode == 0
        if done:
            self.mounts.append(args[-1])
        return done


# ------------------------------------------------------------ output faults

class OutputFaults(FaultTest):
    MEMBERS = [(b"first.dat", payload(20_000, "first")),
               (b"big.dat", payload(300_000, "big")),
               (b"last.dat", payload(20_000, "last"))]

    def check_part_way(self, result, out):
        """The big entry failed and left nothing under its name (its
        temporary is gone, so its space is free again); the entries before
        and after it are whole, exit 1."""
        self.assertExit(result, 1)
        self.assertIn(WRITE_ERROR + "(" + self.path("game.pak") + "/big.dat)", result.log)
        self.assertEqual(result.log.count("\n"), 1, result.log)
        self.assertEqual(tree(out), {"game_pak/first.dat": self.MEMBERS[0][1],
                                     "game_pak/last.dat": self.MEMBERS[2][1]})

    def test_file_size_limit_fails_one_entry_and_the_job_goes_on(self):
        # A file size limit of 100 KiB with SIGXFSZ ignored (inherited across
        # exec): writes past it fail with EFBIG, as on a full disk.
        game = self.write("game.pak", pak_v1(self.MEMBERS))
        out = self.path("out")
        result = run(["-o", out, game], self.dir, wrapper="trap '' XFSZ; ulimit -f 100;")
        self.check_part_way(result, out)

    def test_image_that_fails_at_its_write_is_not_copied_instead(self):
        # 2 KiB of run-length data that expand to a 160 KB BMP, which fails at
        # the file size limit: a write error, not an image that cannot be
        # converted, so its bytes are not written out in its place.
        row = b"\xc8\x05\xc8\x05"
        rle = (row + b"\x00\x00") * 399 + row + b"\x00\x01"
        bmp = make_bmp(8, 400, 400, rle, palette=bytes(1024), compression=1, size_image=len(rle))
        game = self.write("game.pak", pak_v1([self.MEMBERS[0], (b"rle.bmp", bmp)]))
        out = self.path("out")
        result = run(["-f", "bmp", "-o", out, game], self.dir,
                     wrapper="trap '' XFSZ; ulimit -f 100;")
        self.assertExit(result, 1)
        self.assertIn("ストリームへの出力エラー(画像出力): ", result.log)
        self.assertEqual(result.log.count("\n"), 1, result.log)
        self.assertEqual(tree(out), {"game_pak/first.dat": self.MEMBERS[0][1]})

    def test_full_file_system_fails_one_entry_and_the_job_goes_on(self):
        game = self.write("game.pak", pak_v1(self.MEMBERS))
        out = self.path("out")
        os.mkdir(out)
        if not self.try_mount("-t", "tmpfs", "-o", "size=200k", "tovaconv-fault", out):
            self.skipTest("cannot mount a small file system here")
        result = run(["-o", out, game], self.dir)
        self.check_part_way(result, out)

    def test_file_in_place_of_the_output_directory(self):
        # -o names a directory below a regular file: refused before the job.
        game = self.write("game.pak", pak_v1(self.MEMBERS))
        blocker = self.write("blocker", b"keep me")
        result = run(["-o", os.path.join(blocker, "out"), game], self.dir)
        self.assertRefused(result, os.path.join(blocker, "out"), "Not a directory")
        with open(blocker, "rb") as f:
            self.assertEqual(f.read(), b"keep me")

    def assertRefused(self, result, out, reason):
        """One line naming the output directory and the system's reason, exit 2."""
        self.assertExit(result, 2)
        self.assertEqual(result.log, "tovaconv: cannot write into the output directory '%s': %s\n"
                         % (out, reason))

    def test_file_in_place_of_an_entry_directory(self):
        # An entry's subdirectory is taken by a file: the others are
        # written, the file stays as it was.
        game = self.write("game.pak", pak_v1([(b"sub/a.dat", b"A" * 100), (b"b.dat", b"B" * 100)]))
        out = self.path("out")
        os.makedirs(os.path.join(out, "game_pak"))
        with open(os.path.join(out, "game_pak", "sub"), "wb") as f:
            f.write(b"taken")
        result = run(["-o", out, game], self.dir)
        files = tree(out)
        self.assertEqual(files["game_pak/sub"], b"taken")
        self.assertEqual(files["game_pak/b.dat"], b"B" * 100)
        # The file where the directory should be makes the name taken: the
        # entry lands in the sibling directory.
        self.assertEqual(files["game_pak01/sub/a.dat"], b"A" * 100)
        self.assertExit(result, 0)

    def test_output_directory_replaced_by_a_file_while_the_job_runs(self):
        members = [(b"e%04d.dat" % i, payload(512, "replaced%d" % i)) for i in range(3000)]
        game = self.write("game.pak", pak_v1(members))
        out = self.path("out")
        running = start(["-o", out, game], self.dir)
        archive = os.path.join(out, "game_pak")
        wait_for(lambda: os.path.isdir(archive) or not running.alive())
        running.signal(signal.SIGSTOP)
        shutil.rmtree(archive)
        with open(archive, "wb") as f:
            f.write(b"mine")
        running.signal(signal.SIGCONT)
        result = finish(running)
        # The file is left alone; the remaining entries go to a sibling.
        self.assertIn(result.status, (0, 1), repr(result))
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), b"mine")
        data = dict((name.decode(), blob) for name, blob in members)
        files = tree(out)
        self.assertGreater(len(files), 1)
        for name, blob in files.items():
            if name != "game_pak":
                self.assertEqual(blob, data[os.path.basename(name)], name)

    def unwritable_directory(self, setup, reason):
        game = self.write("game.pak", pak_v1(self.MEMBERS))
        out = self.path("out")
        os.mkdir(out)
        with open(os.path.join(out, "old.txt"), "wb") as f:
            f.write(b"old")
        preexec, program = setup(out)
        result = run(["-o", out, game], self.dir, preexec=preexec, program=program)
        self.assertRefused(result, out, reason)
        self.assertEqual(tree(out), {"old.txt": b"old"})

    def test_read_only_output_directory(self):
        def drop():
            os.setgid(65534)
            os.setuid(65534)

        def setup(out):
            os.chmod(out, 0o555)
            if os.geteuid() != 0:
                return None, None
            # Root ignores permissions: run the program as nobody, from a copy
            # that nobody can reach.
            program = self.path("tovaconv")
            shutil.copy(TOVACONV, program)
            os.chmod(program, 0o755)
            try:
                subprocess.run([program, "--version"], preexec_fn=drop, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except (OSError, subprocess.CalledProcessError):
                self.skipTest("the program cannot be run as nobody here")
            return drop, program
        self.unwritable_directory(setup, "Permission denied")

    def test_read_only_mount_as_output_directory(self):
        def setup(out):
            if not (self.try_mount("--bind", out, out)
                    and subprocess.run(["mount", "-o", "remount,ro,bind", out],
                                       stderr=subprocess.DEVNULL).returncode == 0):
                self.skipTest("cannot make a read-only bind mount here")
            return None, None
        self.unwritable_directory(setup, "Read-only file system")


# ------------------------------------------------------------ input faults

class InputFaults(FaultTest):
    def long_archive(self, name, count=3000, size=512):
        members = [(b"e%05d.dat" % i, payload(size, "%s%d" % (name, i))) for i in range(count)]
        return self.write(name, pak_v1(members)), members

    def test_input_vanishes_or_shrinks_while_the_job_runs(self):
        first, first_members = self.long_archive("first.pak")
        gone = self.write("gone.pak", pak_v1([(b"x.dat", b"x" * 10)]))
        later = self.write("later.pak", pak_v1([(b"y.dat", b"y" * 10)]))
        out = self.path("out")
        running = start(["-o", out, first, gone, later], self.dir)
        # Pause the job as soon as the first archive's output appears, cut that
        # archive in half and delete the next one, then let it go on.
        wait_for(lambda: os.path.isdir(os.path.join(out, "first_pak")) or not running.alive())
        running.signal(signal.SIGSTOP)
        written_before = len(tree(os.path.join(out, "first_pak")))
        with open(first, "r+b") as f:
            f.truncate(os.path.getsize(first) // 2)
        os.remove(gone)
        running.signal(signal.SIGCONT)
        result = finish(running)

        self.assertLess(written_before, len(first_members), "the job ended before it was paused")
        self.assertExit(result, 1)
        # The vanished file is logged by name, and the file after it is still
        # converted.
        self.assertIn(OPEN_FAILED + "(" + gone + ")", result.log)
        self.assertEqual(tree(os.path.join(out, "later_pak")), {"y.dat": b"y" * 10})
        # Entries past the cut are logged, not written; the ones before it are whole.
        files = tree(os.path.join(out, "first_pak"))
        data = dict((name.decode(), blob) for name, blob in first_members)
        for name, blob in files.items():
            self.assertEqual(blob[:len(blob)], data[name][:len(blob)], name)
        whole = sum(1 for name, blob in files.items() if blob == data[name])
        self.assertGreaterEqual(whole, written_before - 1)
        self.assertLess(len(files), len(first_members))

    def test_inputs_that_are_not_regular_files_are_logged_without_blocking(self):
        # A FIFO would block an open for reading until a writer comes; a
        # device never ends. Each is logged as a file that cannot be opened,
        # and the job goes on; a folder of such things gives nothing to convert.
        os.mkfifo(self.path("fifo"))
        os.symlink("loop", self.path("loop"))
        os.symlink("/dev/zero", self.path("zero"))
        os.mkdir(self.path("specials"))
        os.mkfifo(self.path("specials/fifo"))
        os.symlink("/dev/zero", self.path("specials/zero"))
        for name in ("fifo", "loop", "zero", "/dev/zero"):
            with self.subTest(name=name):
                result = finish(start(["-o", self.path("out"), self.path(name)], self.dir),
                                timeout=10)
                self.assertExit(result, 1)
                self.assertEqual(result.log, OPEN_FAILED + "(" + self.path(name) + ")\n")
        result = finish(start(["-o", self.path("out"), self.path("specials")], self.dir),
                        timeout=10)
        self.assertExit(result, 0)
        self.assertEqual(tree(self.path("out")), {})

    def test_input_truncated_before_its_turn(self):
        cut = self.write("cut.pak", pak_v1([(b"a.dat", b"a" * 1000), (b"b.dat", b"b" * 1000)]))
        whole = self.write("whole.pak", pak_v1([(b"c.dat", b"c" * 10)]))
        with open(cut, "r+b") as f:
            f.truncate(30)  # inside the index
        out = self.path("out")
        result = run(["-o", out, cut, whole], self.dir)
        self.assertExit(result, 1)
        self.assertIn("実インデックス読み込みエラー(PAKV1インデックス読み込み)", result.log)
        self.assertEqual(tree(out), {"whole_pak/c.dat": b"c" * 10})


# ------------------------------------------------------------ stop and pause

class StopAndPause(FaultTest):
    COUNT = 6000

    def setUp(self):
        super().setUp()
        self.members = [(b"e%05d.dat" % i, payload(256, "stop%d" % i)) for i in range(self.COUNT)]
        self.game = self.write("game.pak", pak_v1(self.members))
        self.tail = self.write("tail.pak", pak_v1([(b"t.dat", b"t")]))
        self.data = dict((name.decode(), blob) for name, blob in self.members)

    def start_job(self, out):
        running = start(["-o", out, self.game, self.tail], self.dir)
        wait_for(lambda: os.path.isdir(out) or not running.alive())
        return running

    def job_seconds(self):
        """How long the whole job takes here, from its first output on."""
        began = time.monotonic()
        out = self.path("reference")
        result = finish(self.start_job(out))
        self.assertExit(result, 0)
        return time.monotonic() - began

    def test_stop_at_random_moments_then_rerun_beside(self):
        stopped = 0
        window = 0.7 * self.job_seconds()
        for attempt in range(10):
            if stopped == 3:
                break
            with self.subTest(attempt=attempt, seed=SEED):
                out = self.path("out%d" % attempt)
                running = self.start_job(out)
                time.sleep(RANDOM.uniform(0.0, window))
                running.signal(signal.SIGINT)
                result = finish(running)
                first = tree(out)
                if result.status == 0 or STOPPED not in result.log:
                    # The job had finished before the signal came, or the
                    # signal came after its last check point (the exit status
                    # still says 130): everything was converted.
                    self.assertIn(result.status, (0, 130), repr(result))
                    self.assertEqual(first, self.whole_tree())
                    window /= 2
                    continue
                stopped += 1
                # The job ends at the next check point: the archive's remaining
                # entries and the next file are not converted, every file
                # written is a whole entry.
                self.assertExit(result, 130)
                self.assertIn(STOPPED, result.log)
                self.assertLess(len(first), self.COUNT)
                for name, blob in first.items():
                    self.assertEqual(blob, self.data[os.path.basename(name)], name)

                # A second run writes beside the first one, never over it.
                again = run(["-o", out, self.game, self.tail], self.dir)
                self.assertExit(again, 0)
                files = tree(out)
                for name, blob in first.items():
                    self.assertEqual(files.get(name), blob, "first run's %s changed" % name)
                beside = [blob for name, blob in files.items() if name not in first]
                self.assertEqual(sorted(beside), sorted(list(self.data.values()) + [b"t"]))
        self.assertGreater(stopped, 0, "every job finished before it was stopped")

    def whole_tree(self):
        tree = {"game_pak/" + name: blob for name, blob in self.data.items()}
        tree["tail_pak/t.dat"] = b"t"
        return tree

    def test_pause_at_random_moments_changes_nothing(self):
        seconds = self.job_seconds()
        out = self.path("out")
        running = self.start_job(out)
        for _ in range(4):
            time.sleep(RANDOM.uniform(0.0, 0.2 * seconds))
            if not running.alive():
                break
            running.signal(signal.SIGTSTP)
            time.sleep(RANDOM.uniform(0.01, 0.1))
            running.signal(signal.SIGCONT)
        result = finish(running)
        self.assertExit(result, 0)
        self.assertEqual(tree(out), self.whole_tree())

    def test_second_interrupt_ends_at_once(self):
        out = self.path("out")
        running = self.start_job(out)
        running.signal(signal.SIGINT)
        running.signal(signal.SIGINT)
        result = finish(running)
        self.assertIn(result.status, (130, 0), repr(result))


# ------------------------------------------------------------ hostile files

class HostileFiles(FaultTest):
    def setUp(self):
        super().setUp()
        if not os.access(TIME, os.X_OK):
            self.skipTest("GNU time (%s) is needed to measure peak memory" % TIME)

    def check_bounded(self, name, data, largest_entry, formats=("png",), status=(0, 1)):
        """Converts the file in each image format; a clean exit status and,
        outside sanitizer builds, a peak RSS within 3 x the largest entry +
        64 MiB. Returns the output directory of the last run."""
        path = self.write(name, data)
        for image_format in formats:
            out = self.path("out-" + image_format)
            result = run(["-f", image_format, "-o", out, path], self.dir, measure=True)
            self.assertIn(result.status, status, repr(result))
            self.assertIsNotNone(result.max_rss)
            if not SANITIZED:
                bound = 3 * largest_entry + 64 * MiB
                self.assertLessEqual(result.max_rss, bound,
                                     "%s with -f %s: %r" % (name, image_format, result))
        return out

    def test_twenty_bytes_declaring_sixteen_million_entries(self):
        count = 16_268_815
        for name, data in (("v1.pak", b"FilePack" + le32(count) + b"\0" * 8),
                           ("v2.pak", b"\0PACK2" + le32(count) + b"\0" * 10)):
            with self.subTest(name=name):
                self.assertEqual(len(data), 20)
                self.check_bounded(name, data, 20, status=(1,))

    def test_bitmaps_of_wrapping_widths(self):
        # Widths whose stride wraps at 32 bits to a few bytes (2^31 + 1 pixels
        # at 32 bits claims a 4-byte row, so does 2^27 + 1), widths with the
        # top bit set, a height near -2^31 and a run-length bomb.
        members = []
        for width, bits in ((2**31 + 1, 32), (2**27 + 1, 32), (2**31, 24), (2**31 - 1, 16),
                            (2**31 + 1, 8), (2**31 + 1, 1)):
            signed = width - 2**32 if width >= 2**31 else width
            palette = b"\0\0\0\0" * {1: 2, 8: 256}.get(bits, 0)
            members.append((b"w%d_%d.bmp" % (width, bits),
                            make_bmp(bits, signed, 1, b"\xff" * 64, palette=palette)))
        members.append((b"tall.bmp", make_bmp(32, 1, -(2**31) + 1, b"\x80" * 64)))
        members.append((b"rle_bomb.bmp", make_bmp(8, 65535, 65535, b"\x00\x01" * 5,
                                                  palette=b"\0" * 1024, compression=1,
                                                  size_image=10)))
        out = self.check_bounded("wide.pak", pak_v1(members), 2000,
                                 formats=("png", "bmp", "png-alpha"))
        # None of them is an image: each is copied out as it is.
        files = tree(os.path.join(out, "wide_pak"))
        self.assertEqual(files, {name.decode(): data for name, data in members})

    def test_sheet_declaring_a_million_frames(self):
        base = make_png(4, 4)[8:]
        frame_png = make_png(2, 2)[8:]
        frame = b"\x01f" + le32(8 + len(frame_png)) + struct.pack("<HHHH", 1, 2, 3, 4) + frame_png
        data = b"char" + le32(8 + len(base)) + base + le32(1_000_000) + frame * 3
        self.check_bounded("million.chr", data, len(data), status=(1,))

    def test_sheet_with_twenty_thousand_real_frames(self):
        base = make_png(4, 4)[8:]
        frame_png = make_png(1, 1)[8:]
        frame = b"\x00" + le32(8 + len(frame_png)) + struct.pack("<HHHH", 1, 2, 3, 4) + frame_png
        count = 20_000
        data = b"char" + le32(8 + len(base)) + base + le32(count) + frame * count
        out = self.check_bounded("many.chr", data, len(data), status=(0,))
        files = tree(os.path.join(out, "convert"))
        self.assertEqual(len(files), count + 2)
        lines = files["many.txt"].split(b"\r\n")
        self.assertEqual(len(lines), count + 1)
        self.assertEqual(lines[-2], b"many_chr20000, x:1, y:2, width:3, height:4")

    def test_overlapping_entries(self):
        blob = payload(1 * MiB, "overlap")
        records = [(b"o%02d.dat" % i, i * 1024, 1 * MiB - i * 1024) for i in range(40)]
        out = self.check_bounded("overlap.pak", pak_v1_records(records, blob), 1 * MiB,
                                 status=(0,))
        files = tree(os.path.join(out, "overlap_pak"))
        self.assertEqual(len(files), 40)
        for name, offset, size in records:
            self.assertEqual(files[name.decode()], blob[offset:offset + size])

    def test_large_entries_stay_within_three_times_their_size(self):
        # A 12 MiB bitmap converted to PNG, and a 16 MiB PGA image.
        width, height = 2048, 2048
        row = bytes((x * 5) & 0xFF for x in range(width * 3))
        bmp = make_bmp(24, width, height, row * height)
        pga = make_pga(make_png(2048, 2730, level=0))
        largest = max(len(bmp), len(pga))
        self.check_bounded("large.pak", pak_v1([(b"big.bmp", bmp), (b"big.pga", pga)]), largest,
                           formats=("png", "bmp"), status=(0,))


    def test_many_large_images_stay_within_the_run_bound_at_any_worker_count(self):
        # Sixteen 148 KB run-length bitmaps of 4096 x 4096 pixels, 16 MiB each
        # once expanded: the workers share one memory budget, so a run and
        # a listing stay within 3 x the largest entry + 64 MiB however many
        # there are.
        side = 4096
        rows = bytearray()
        for y in range(side):
            for x in range(0, side, 255):
                rows += bytes((min(255, side - x), (y // 64) & 0xFF))
            rows += b"\0\1" if y + 1 == side else b"\0\0"
        palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
        bitmap = make_bmp(8, side, side, bytes(rows), palette, compression=1, size_image=len(rows))
        members = [(b"i%02d.bmp" % i, bitmap) for i in range(16)]
        path = self.write("many.pak", pak_v1(members))
        default = min(len(os.sched_getaffinity(0)), 64)
        for jobs, listing in ((1, False), (4, False), (64, False), (None, False), (4, True),
                              (None, True)):
            with self.subTest(jobs=jobs or "default (%d)" % default, listing=listing):
                out = self.path("out-%s-%d" % (jobs, listing))
                args = (["-j", str(jobs)] if jobs else []) + (["-t"] if listing else [])
                result = run(args + ["-o", out, path], self.dir, measure=True, program=TOVACONV)
                self.assertExit(result, 0)
                self.assertEqual(len(tree(out)), 0 if listing else len(members))
                if not SANITIZED:
                    bound = 3 * len(bitmap) + 64 * MiB
                    self.assertLessEqual(result.max_rss, bound, repr(result))


# ------------------------------------------------------------ durable output

HIDDEN_PREFIX = ".tovaconv-"
IMAGE_WRITE_ERROR = "ストリームへの出力エラー(画像出力): "
IMAGE_OPEN_ERROR = "出力ファイルストリームのオープンエラー(画像出力): "


def leftovers(directory):
    """Hidden temporaries below the directory."""
    return [os.path.join(base, name) for base, _, names in os.walk(directory)
            for name in names if name.startswith(HIDDEN_PREFIX)]


def shim_env(log=None, fail=None, no_tmpfile=False):
    # The preloaded library sees the flushes that threads make; those that
    # go through io_uring never pass through the C library.
    env = {"LD_PRELOAD": SHIM, "TOVACONV_FLUSH": "threads"}
    if log:
        env["TOVACONV_SHIM_LOG"] = log
    if fail:
        env["TOVACONV_SHIM_FAIL"] = fail
    if no_tmpfile:
        env["TOVACONV_SHIM_NO_TMPFILE"] = "1"
    if SANITIZED:
        # The preloaded library comes before the sanitizer's runtime.
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def chr_sheet(frames):
    """A CHR sheet of 2x2 PNG frames named by `frames`."""
    base = make_png(4, 4)[8:]
    data = b"char" + le32(8 + len(base)) + base + le32(len(frames))
    for i, name in enumerate(frames):
        image = make_png(2, 2 + i)[8:]
        data += bytes([len(name)]) + name + le32(8 + len(image)) + struct.pack("<HHHH", i, i, 2, 2 + i) + image
    return data


def plain_name(relative):
    """The member a written file stands for: the leaf without leading
    underscores, below the top directory without its variant digits."""
    parts = relative.split("/")
    top = parts[0]
    if len(top) > 2 and top[-2:].isdigit():
        top = top[:-2]
    return "/".join([top] + parts[1:-1] + [parts[-1].lstrip("_")])


class DurableOutput(FaultTest):
    """Each file is whole and durable before it has its name; a failed flush
    or close is a failed write; a kill at any moment leaves no partial file
    under a final name, and the next run removes what a killed run left."""

    MEMBERS = [(b"a.dat", payload(70_000, "durable-a")),
               (b"sub/b.dat", payload(3_000, "durable-b")),
               (b"pic.bmp", make_bmp(24, 4, 2, b"\x10\x20\x30" * 8)),
               (b"chara/x.chr", chr_sheet([b"face", b"body"]))]

    def setUp(self):
        super().setUp()
        if not SHIM or not os.path.exists(SHIM):
            self.skipTest("the preload library (TOVACONV_SHIM) is needed")

    def events(self, log):
        with open(log) as f:
            return [line.split() for line in f.read().splitlines()]

    def test_every_file_is_flushed_before_its_name_and_its_directory_after(self):
        game = self.write("game.pak", pak_v1(self.MEMBERS))
        for no_tmpfile in (False, True):
            with self.subTest(no_tmpfile=no_tmpfile):
                out = self.path("out%d" % no_tmpfile)
                log = self.path("events%d" % no_tmpfile)
                result = run(["-f", "png", "-o", out, game], self.dir,
                             env=shim_env(log=log, no_tmpfile=no_tmpfile))
                self.assertExit(result, 0)
                files = tree(out)
                self.assertEqual(sorted(files), ["game_pak/a.dat", "game_pak/chara/x.png",
                                                 "game_pak/chara/x.txt", "game_pak/chara/x_chrbody.png",
                                                 "game_pak/chara/x_chrface.png", "game_pak/pic.png",
                                                 "game_pak/sub/b.dat"])
                events = self.events(log)
                for name in files:
                    inode = str(os.stat(os.path.join(out, name)).st_ino)
                    claims = [i for i, e in enumerate(events) if e[0] == "claim" and e[1] == inode]
                    self.assertEqual(len(claims), 1, name)
                    claim = claims[0]
                    mine = [(i, e[0]) for i, e in enumerate(events[:claim]) if len(e) > 1 and e[1] == inode]
                    writes = [i for i, kind in mine if kind == "write"]
                    flushes = [i for i, kind in mine if kind == "fsync"]
                    self.assertTrue(writes and flushes, name)
                    self.assertLess(writes[-1], flushes[-1], name + ": written after its flush")
                    directory = events[claim][2]
                    self.assertIn(["dirsync", directory], events[claim + 1:], name + ": directory not flushed")

    def test_failing_flush_or_close_is_a_failed_write(self):
        game = self.write("game.pak", pak_v1(self.MEMBERS))
        # The error names of the seven outputs (a sheet's entries below the sheet).
        entries = {"a.dat", "sub/b.dat", "pic.bmp", "chara/x.chr/chara/x.chr",
                   "chara/x.chr/chara/x_chrface", "chara/x.chr/chara/x_chrbody",
                   "chara/x.chr/chara/x.txt"}
        # The first flush and close are the output directory's check.
        for call, skip in (("fsync", 1), ("fdatasync", 1), ("syncfs", 1), ("sync_file_range", 1),
                           ("close", 1), ("dirsync", 0)):
            with self.subTest(call=call):
                out = self.path("out-" + call)
                log = self.path("events-" + call)
                result = run(["-f", "png", "-o", out, game], self.dir,
                             env=shim_env(log=log, fail="%s:%d" % (call, skip)))
                used = call in ("close", "dirsync") or ["called", call] in self.events(log)
                if not used:
                    self.assertExit(result, 0)
                    self.assertEqual(len(tree(out)), len(entries))
                    continue
                # Every entry is logged as a failed write (or, when the flush
                # of a directory just made fails, as a file that cannot be
                # made), nothing is counted, nothing is under a final name,
                # no temporary is left.
                self.assertExit(result, 1)
                lines = result.log.splitlines()
                logged = {line[line.index("game.pak/") + 9:-1] for line in lines}
                self.assertEqual(logged, entries, result.log)
                for line in lines:
                    self.assertTrue(line.startswith((WRITE_ERROR, IMAGE_WRITE_ERROR, CREATE_ERROR,
                                                     IMAGE_OPEN_ERROR)), line)
                self.assertEqual(tree(out), {})

    def test_a_file_system_flush_covers_its_files_and_a_failed_one_falls_back_to_theirs(self):
        # Enough files for their groups to be flushed by the file system's
        # flush (syncfs): every file is written before a flush that covers
        # it and before its name, the file system's or its own (a group of a
        # few); when every syncfs fails, each file's own flush, and nothing
        # is lost.
        # The files' own flushes pass through the C library (where the
        # preloaded library sees them) only on threads: io_uring is refused.
        if not REFUSE_IO_URING or not os.path.exists(REFUSE_IO_URING):
            self.skipTest("the io_uring refusing wrapper (TOVACONV_REFUSE_IO_URING) is needed")
        if subprocess.run([REFUSE_IO_URING, "true"]).returncode == 125:
            self.skipTest("seccomp filters cannot be installed here")
        members = [(b"many/%02d.dat" % i, payload(1_500 + i, "many-%d" % i)) for i in range(60)]
        game = self.write("many.pak", pak_v1(members))
        for fail in (None, "syncfs:0"):
            with self.subTest(fail=fail):
                out = self.path("many-%s" % fail)
                log = self.path("events-many-%s" % fail)
                env = shim_env(log=log, fail=fail)
                env["TOVACONV_FLUSH"] = "syncfs"
                result = finish(start(["-j", "4", "-o", out, game], self.dir, env=env,
                                      wrapper="set -- '%s' \"$@\";" % REFUSE_IO_URING))
                self.assertExit(result, 0)
                files = tree(out)
                self.assertEqual(files, {"many_pak/" + name.decode(): data for name, data in members})
                events = self.events(log)
                self.assertIn(["called", "syncfs"], events)
                for name in files:
                    inode = str(os.stat(os.path.join(out, name)).st_ino)
                    claim = next(i for i, e in enumerate(events) if e[0] == "claim" and e[1] == inode)
                    write = max(i for i, e in enumerate(events[:claim]) if e == ["write", inode])
                    between = events[write + 1:claim]
                    own = ["fsync", inode] in between
                    if fail:
                        self.assertTrue(own, name + ": not flushed after the failed syncfs")
                    else:
                        self.assertTrue(own or ["called", "syncfs"] in between, name + ": not flushed")

    def test_paths_in_log_lines_take_the_display_form(self):
        # Japanese names in the input, the entries and the base: every path
        # in a log line shows as the Japanese it is (code page 932 in the
        # log file, UTF-8 on the terminal), never as its UTF-8 bytes taken
        # for code page 932.
        os.mkdir(self.path("入力"))
        good = make_bmp(24, 4, 2, b"\x10\x20\x30" * 8)
        bad = make_bmp(8, 4, 1, bytes([5, 1, 0, 1]), palette=b"\0" * 1024, compression=1, size_image=4)
        game = self.write("入力/ソース.pak", pak_v1([("画像/z.bmp".encode("cp932"), good),
                                                     ("画像/z.dat".encode("cp932"), bad),
                                                     ("背景/a.dat".encode("cp932"), b"a" * 100)]))
        # A bitmap that cannot be converted: the line names its copy.
        out = self.path("出力")
        os.makedirs(os.path.join(out, "ソース_pak", "画像"))
        with open(os.path.join(out, "ソース_pak", "画像", "z.dat"), "wb") as f:
            f.write(b"taken")
        result = run(["-f", "png", "--log", "run.log", "-o", out, game], self.dir)
        self.assertExit(result, 1)
        line = (IMAGE_WRITE_ERROR + os.path.join(out, "ソース_pak", "画像", "_z.dat") +
                "(" + game + "/画像/z.dat)")
        self.assertEqual(result.log, line + "\n")
        with open(self.path("run.log"), "rb") as f:
            self.assertEqual(f.read(), (line + "\r\n").encode("cp932"))
        with open(os.path.join(out, "ソース_pak", "画像", "_z.dat"), "rb") as f:
            self.assertEqual(f.read(), bad)
        # Directories that cannot be made (their flush fails): each line
        # names the output path.
        out = self.path("出力2")
        result = run(["-f", "png", "--log", "run2.log", "-o", out, game], self.dir,
                     env=shim_env(fail="dirsync:1"))
        self.assertExit(result, 1)
        lines = result.log.splitlines()
        self.assertTrue(lines, result.log)
        with open(self.path("run2.log"), "rb") as f:
            self.assertEqual(f.read().decode("cp932").splitlines(), lines)
        with_path = 0
        for line in lines:
            prefix = next((p for p in (CREATE_ERROR, IMAGE_OPEN_ERROR, IMAGE_WRITE_ERROR) if line.startswith(p)), None)
            if prefix:
                with_path += 1
                self.assertTrue(line[len(prefix):].startswith(os.path.join(out, "ソース_pak") + "/"), line)
            else:
                self.assertTrue(line.startswith(WRITE_ERROR + "("), line)  # a message without a path
            self.assertTrue(line.endswith(("(" + game + "/画像/z.bmp)", "(" + game + "/画像/z.dat)",
                                           "(" + game + "/背景/a.dat)")), line)
        self.assertGreater(with_path, 0, result.log)

    def test_taken_names_move_a_written_temporary_to_the_sibling_directory(self):
        # The temporary is made beside the first candidate; when all ten of
        # its names are taken by the time it is written, it is claimed in the
        # numbered sibling, with either kind of temporary.
        game = self.write("game.pak", pak_v1([(b"a.dat", b"A" * 100)]))
        for no_tmpfile in (False, True):
            with self.subTest(no_tmpfile=no_tmpfile):
                out = self.path("out%d" % no_tmpfile)
                os.makedirs(os.path.join(out, "game_pak"))
                for u in range(10):
                    with open(os.path.join(out, "game_pak", "_" * u + "a.dat"), "wb") as f:
                        f.write(b"taken")
                result = run(["-o", out, game], self.dir, env=shim_env(no_tmpfile=no_tmpfile))
                self.assertExit(result, 0)
                files = tree(out)
                self.assertEqual(files["game_pak01/a.dat"], b"A" * 100)
                self.assertEqual(len(files), 11)

    def test_output_directory_that_cannot_flush_is_refused(self):
        game = self.write("game.pak", pak_v1(self.MEMBERS))
        out = self.path("out")
        result = run(["-o", out, game], self.dir, env=shim_env(fail="fsync:0"))
        self.assertExit(result, 2)
        self.assertEqual(result.log, "tovaconv: cannot write into the output directory '%s': "
                                     "Input/output error\n" % out)

    def test_output_directory_that_cannot_be_made_is_refused_with_its_reason(self):
        # ro exists, ro/sub cannot be made there: the reason is the refused
        # creation's, not that of the open that follows it.
        game = self.write("game.pak", pak_v1(self.MEMBERS))
        os.mkdir(self.path("ro"))
        result = run(["-o", "ro/sub", game], self.dir, env=shim_env(fail="mkdir"))
        self.assertExit(result, 2)
        self.assertEqual(result.log, "tovaconv: cannot write into the output directory 'ro/sub': "
                                     "Permission denied\n")
        self.assertEqual(os.listdir(self.path("ro")), [])

    def test_kills_at_random_moments_leave_whole_files_and_the_next_run_cleans_up(self):
        members = [(b"e%05d.dat" % i, payload(2048 + i % 7 * 4096, "kill%d" % i)) for i in range(3000)]
        data = dict((name.decode(), blob) for name, blob in members)
        game = self.write("game.pak", pak_v1(members))
        began = time.monotonic()
        self.assertExit(run(["-o", self.path("reference"), game], self.dir), 0)
        window = time.monotonic() - began
        kills = (("SIGKILL", [signal.SIGKILL], -signal.SIGKILL),
                 ("SIGTERM", [signal.SIGTERM], 128 + signal.SIGTERM),
                 ("SIGHUP", [signal.SIGHUP], 128 + signal.SIGHUP),
                 ("SIGINT", [signal.SIGINT], 128 + signal.SIGINT),
                 ("second SIGINT", [signal.SIGINT, signal.SIGINT], 128 + signal.SIGINT))
        for no_tmpfile in (False, True):
            for label, signals, status in kills:
                with self.subTest(kill=label, no_tmpfile=no_tmpfile, seed=SEED):
                    out = self.path("out-%s-%d" % (label.replace(" ", "_"), no_tmpfile))
                    env = shim_env(no_tmpfile=no_tmpfile)
                    running = start(["-o", out, game], self.dir, env=env)
                    wait_for(lambda: os.path.isdir(os.path.join(out, "game_pak")) or not running.alive())
                    time.sleep(RANDOM.uniform(0.0, 0.6 * window))
                    for number in signals:
                        running.signal(number)
                    result = finish(running)
                    self.assertIn(result.status, (status, 0), repr(result))
                    first = {name: blob for name, blob in tree(out).items()
                             if not os.path.basename(name).startswith(HIDDEN_PREFIX)}
                    for name, blob in first.items():
                        self.assertEqual(blob, data[os.path.basename(name)], name)
                    abrupt = result.status == -signal.SIGKILL or len(signals) > 1
                    if not (no_tmpfile and abrupt):
                        self.assertEqual(leftovers(out), [])
                    # The next run writes beside the first run's files and
                    # removes the hidden leftovers of the killed one.
                    again = run(["-o", out, game], self.dir, env=env)
                    self.assertExit(again, 0)
                    self.assertEqual(leftovers(out), [])
                    files = tree(out)
                    for name, blob in first.items():
                        self.assertEqual(files.get(name), blob, "first run's %s changed" % name)
                    beside = sorted(blob for name, blob in files.items() if name not in first)
                    self.assertEqual(beside, sorted(data.values()))

    def test_long_archive_names_get_distinct_numbered_directories(self):
        # 250 + ".pak": the directory name has 254 bytes, and its numbered
        # sibling must still end in its own digits.
        game = self.write("x" * 250 + ".pak", pak_v1([(b"a.dat", b"A" * 10)]))
        out = self.path("out")
        for _ in range(11):
            self.assertExit(run(["-o", out, game], self.dir), 0)
        directories = sorted(os.listdir(out))
        self.assertEqual(directories, ["x" * 250 + "_pa01", "x" * 250 + "_pak"])
        self.assertEqual(os.listdir(os.path.join(out, directories[0])), ["a.dat"])
        self.assertEqual(len(os.listdir(os.path.join(out, directories[1]))), 10)


# ------------------------------------------------------------ shared output

class SharedOutput(FaultTest):
    """Several jobs write into one output tree at once, and a symbolic link
    is planted in it while a job runs."""

    def archive(self, name, salt, count):
        members = [(b"d%03d/e%04d.dat" % (i % 7, i), payload(300 + i % 5 * 700, "%s%d" % (salt, i)))
                   for i in range(count)]
        members.append((b"sheet.chr", chr_sheet([b"face", b"body", b""])))
        return self.write(name, pak_v1(members)), members

    def test_concurrent_jobs_into_one_base_lose_nothing(self):
        os.makedirs(self.path("one"))
        os.makedirs(self.path("two"))
        a, a_members = self.archive("one/game.pak", "a", 150)
        b, b_members = self.archive("two/game.pak", "b", 150)  # same name, other data
        cases = (("one archive twice", [a, a]),
                 ("two archives of one name", [a, b]),
                 ("four jobs", [a, b, a, b]))
        members = {a: a_members, b: b_members}
        for label, archives in cases:
            for round_number in range(5):
                with self.subTest(case=label, round=round_number):
                    out = self.path("out-%s-%d" % (label.replace(" ", "_"), round_number))
                    jobs = [start(["-o", out, archive], self.dir) for archive in archives]
                    results = [finish(job) for job in jobs]
                    for result in results:
                        self.assertExit(result, 0)
                        self.assertEqual(result.log, "")
                    files = tree(out)
                    self.assertEqual(leftovers(out), [])
                    # Every job's every entry is there, whole: the files of
                    # each plain name are exactly the copies that were written.
                    expected, written = {}, {}
                    for archive in archives:
                        for name, blob in members[archive]:
                            if not name.endswith(b".chr"):
                                expected.setdefault("game_pak/" + name.decode(), []).append(blob)
                    for name, blob in files.items():
                        if "sheet" not in name:
                            written.setdefault(plain_name(name), []).append(blob)
                    self.assertEqual({k: sorted(v) for k, v in written.items()},
                                     {k: sorted(v) for k, v in expected.items()})
                    # Each sheet's list names the frames beside it.
                    lists = [name for name in files if name.endswith(".txt")]
                    self.assertEqual(len(lists), len(archives))
                    for name in lists:
                        directory = os.path.dirname(name)
                        lines = files[name].decode().splitlines()
                        self.assertEqual(len(lines), 3)
                        for line in lines:
                            frame = os.path.join(directory, line.split(",")[0] + ".png")
                            self.assertIn(frame, files, "%s names %s" % (name, line))

    def test_concurrent_sheets_of_one_name_keep_their_lists_with_their_frames(self):
        # Two different sheets named face.chr, with frames of their own (x
        # tells the sheet, the images differ), four jobs at once into one
        # base; once into a base where a frame's name is taken.
        def sheet(number, names):
            base = make_png(4 + number, 4)[8:]
            data = b"char" + le32(8 + len(base)) + base + le32(len(names))
            frames = {}
            for i, name in enumerate(names):
                image = make_png(2 + number, 2 + i)[8:]
                frames[name] = b"\x89PNG\r\n\x1a\n" + image
                data += (bytes([len(name)]) + name + le32(8 + len(image)) +
                         struct.pack("<HHHH", 100 * number + i, 0, 2 + number, 2 + i) + image)
            return data, b"\x89PNG\r\n\x1a\n" + base, frames

        sheets = {}
        for number, names in ((1, [b"a", b"b", b"c"]), (2, [b"a", b"c", b"d", b"e"])):
            os.makedirs(self.path(str(number)), exist_ok=True)
            data, base, frames = sheet(number, names)
            sheets[number] = (self.write("%d/face.chr" % number, data), base, frames)
        for label, taken in (("free", None), ("a frame's name taken", "face_chrc.png")):
            for round_number in range(4):
                with self.subTest(case=label, round=round_number):
                    out = self.path("sheets-%s-%d" % (label[0], round_number))
                    if taken:
                        os.makedirs(os.path.join(out, "convert"))
                        with open(os.path.join(out, "convert", taken), "wb") as f:
                            f.write(b"taken")
                    jobs = [start(["-o", out, sheets[n][0]], self.dir) for n in (1, 2, 1, 2)]
                    for result in [finish(job) for job in jobs]:
                        self.assertExit(result, 0)
                        self.assertEqual(result.log, "")
                    files = tree(out)
                    self.assertEqual(leftovers(out), [])
                    if taken:
                        self.assertEqual(files.pop("convert/" + taken), b"taken")
                    lists = sorted(name for name in files if name.endswith(".txt"))
                    self.assertEqual(len(lists), 4, lists)
                    claimed = set()
                    for name in lists:
                        directory, leaf = os.path.split(name)
                        stem = leaf[:-len("face.txt")]  # the group's underscores
                        lines = files[name].decode().splitlines()
                        number = int(lines[0].split("x:")[1].split(",")[0]) // 100
                        _, base, frames = sheets[number]
                        # The base image and every frame, of this sheet, beside
                        # its list under the list's count; nothing left out.
                        self.assertEqual(files.get(directory + "/" + stem + "face.png"), base, name)
                        claimed.update({name, directory + "/" + stem + "face.png"})
                        self.assertEqual(len(lines), len(frames), name)
                        for line, (frame, blob) in zip(lines, frames.items()):
                            listed = line.split(",")[0]
                            self.assertEqual(listed, stem + "face_chr" + frame.decode(), name)
                            self.assertEqual(files.get(directory + "/" + listed + ".png"), blob,
                                             "%s names %s" % (name, listed))
                            claimed.add(directory + "/" + listed + ".png")
                    self.assertEqual(set(files), claimed)

    def test_planted_link_racing_the_job_is_never_followed(self):
        game, members = self.archive("game.pak", "race", 200)
        data = dict((name.decode(), blob) for name, blob in members)
        outside = self.path("outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "keep.txt"), "wb") as f:
            f.write(b"keep")
        planted = 0
        for attempt in range(40):
            with self.subTest(attempt=attempt):
                base = self.path("deep%d" % attempt, "a", "b", "c")
                running = start(["-o", base, game], self.dir)
                while running.alive():
                    # Swap an entry directory for a link to the outside.
                    for variant in ["", "01", "02", "03"]:
                        target = os.path.join(base, "game_pak" + variant, "d00%d" % RANDOM.randrange(7))
                        if os.path.isdir(target) and not os.path.islink(target):
                            try:
                                os.rename(target, target + ".moved%d" % planted)
                                os.symlink(outside, target)
                                planted += 1
                            except OSError:
                                pass
                result = finish(running)
                self.assertIn(result.status, (0, 1), repr(result))
                self.assertEqual(sorted(os.listdir(outside)), ["keep.txt"])
                with open(os.path.join(outside, "keep.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"keep")
                for name, blob in tree(base).items():
                    if "sheet" in name or os.path.islink(os.path.join(base, os.path.dirname(name))):
                        continue
                    parts = plain_name(name).split("/")
                    key = parts[1].split(".moved")[0] + "/" + parts[-1]
                    self.assertEqual(blob, data[key], name)
        self.assertGreater(planted, 0, "no link was planted while a job ran")


# ------------------------------------------------------------ log files

class LogFiles(FaultTest):
    """--log and --log-utf8 create a new file in one step: a name that is
    taken (a link too, also one planted while the program starts) is
    refused and whatever it names is left alone; a log that cannot be closed
    is reported like one that cannot be flushed."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("empty"))  # an input that logs nothing and writes nothing
        self.target = self.write("target.txt", b"keep")

    def test_planted_link_is_refused_and_its_target_unchanged(self):
        for option in ("--log", "--log-utf8"):
            for link, points_to in (("link.log", self.target), ("dangling.log", self.path("missing.txt"))):
                with self.subTest(option=option, link=link):
                    if not os.path.lexists(self.path(link)):
                        os.symlink(points_to, self.path(link))
                    result = run([option, link, "-o", "out", "empty"], self.dir)
                    self.assertExit(result, 2)
                    self.assertEqual(result.log, "tovaconv: '%s' exists: the log never replaces a file\n" % link)
                    self.assertTrue(os.path.islink(self.path(link)))
                    with open(self.target, "rb") as f:
                        self.assertEqual(f.read(), b"keep")
                    self.assertFalse(os.path.lexists(self.path("missing.txt")))

    def test_link_racing_the_start_never_changes_its_target(self):
        # A racer plants a link to the target under the log's name and
        # removes it again, as fast as it can, while runs start.
        game = self.write("b.bin", b"not a game file")  # one log line per run
        stop = threading.Event()
        link = self.path("race.log")

        def racer():
            while not stop.is_set():
                try:
                    os.symlink(self.target, link)
                except OSError:
                    pass
                try:
                    os.unlink(link)
                except OSError:
                    pass

        thread = threading.Thread(target=racer)
        thread.start()
        statuses = []
        try:
            for _ in range(40):
                statuses.append(run(["--log", "race.log", "-o", "out", game], self.dir).status)
        finally:
            stop.set()
            thread.join()
        with open(self.target, "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertLessEqual(set(statuses), {1, 2}, statuses)

    def test_failed_close_of_the_log_is_a_failed_log(self):
        if not SHIM or not os.path.exists(SHIM):
            self.skipTest("the preload library (TOVACONV_SHIM) is needed")
        # The first close of a written file is the output directory's check,
        # the second the log's.
        clean = run(["--log", "clean.log", "-o", "out", "empty"], self.dir, env=shim_env())
        self.assertExit(clean, 0)
        result = run(["--log", "run.log", "-o", "out", "empty"], self.dir, env=shim_env(fail="close:1"))
        self.assertExit(result, 1)
        self.assertEqual(result.log, "tovaconv: the log file could not be written whole\n")


# ------------------------------------------------------------ worker pool

def bitmap_member(index):
    """A bitmap of one of the kinds the pool converts, of a size that varies
    with the index, so that workers finish out of order."""
    kind = index % 4
    width, height = 8 + (index * 37) % 120, 4 + (index * 53) % 90
    if kind == 0:  # 32-bit with alpha
        pixels = bytes((x * 5 + index) & 0xFF for x in range(width * height * 4))
        return make_bmp(32, width, height, pixels)
    if kind == 1:  # 24-bit, rows padded to four bytes
        stride = (width * 3 + 3) & ~3
        return make_bmp(24, width, height, bytes((x + index) & 0xFF for x in range(stride * height)))
    if kind == 2:  # 8-bit palette
        stride = (width + 3) & ~3
        palette = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(256))
        return make_bmp(8, width, height, bytes((x * 3) & 0xFF for x in range(stride * height)),
                        palette)
    # 8-bit run-length: rows of runs, then the end of the bitmap
    palette = b"".join(bytes((i, i, 255 - i, 0)) for i in range(256))
    rows = b"".join(bytes((width, y & 0xFF, 0, 0)) for y in range(height)) + b"\0\1"
    return make_bmp(8, width, height, rows, palette, compression=1, size_image=len(rows))


def pool_members(count):
    """Bitmaps interleaved with copies, names that collide (an entry twice,
    a bitmap whose PNG name is another entry's), and a run-length bitmap that
    the encoder refuses (no end code), which must be logged in its place."""
    members = []
    for i in range(count):
        members.append((b"img/b%04d.bmp" % i, bitmap_member(i)))
        if i % 9 == 0:
            members.append((b"img/b%04d.png" % i, make_png(4 + i % 5, 3)))
        if i % 13 == 0:
            members.append((b"dat/d%04d.bin" % i, payload(300 + i, "pool%d" % i)))
        if i % 17 == 0:
            members.append((b"img/b%04d.bmp" % i, bitmap_member(i + 1)))
    broken = make_bmp(8, 4, 2, bytes((4, 1, 0, 0)), b"\0" * 1024, compression=1, size_image=4)
    members.insert(len(members) // 2, (b"img/broken.bmp", broken))
    return members


class ParallelOutput(FaultTest):
    """Any number of workers gives the names, bytes and log of one."""

    ENV = {"SOURCE_DATE_EPOCH": "1704438489"}

    def setUp(self):
        super().setUp()
        self.members = pool_members(160)
        self.inputs = [self.write("pool.pak", pak_v1(self.members)),
                       self.write("tail.pak", pak_v1([(b"t.dat", b"t")]))]

    def run_jobs(self, jobs, out, args, inputs):
        return finish(start(args + ["-j", str(jobs), "-o", out] + inputs, self.dir, env=self.ENV,
                            program=TOVACONV))

    def test_a_low_descriptor_limit_keeps_fewer_outputs_waiting_and_loses_none(self):
        # Outputs wait for their group with their files open: under a limit
        # of 256 descriptors (which cannot be raised) fewer wait, and every
        # one of 600 small files is written.
        members = [(b"f%03d.dat" % i, payload(700, "limit-%d" % i)) for i in range(600)]
        game = self.write("limit.pak", pak_v1(members))
        out = self.path("limited")
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
        result = finish(start(["-j", "8", "-o", out, game], self.dir, preexec=limit,
                              program=TOVACONV))
        self.assertExit(result, 0)
        self.assertEqual(tree(out), {"limit_pak/" + name.decode(): data for name, data in members})

    def test_one_and_eight_workers_write_the_same(self):
        inputs = list(self.inputs)
        if SAMPLES:
            samples = self.path("samples")
            subprocess.run([SAMPLES, samples], check=True, stdout=subprocess.DEVNULL)
            inputs += sorted(os.path.join(samples, name) for name in os.listdir(samples))
        for form in ("png", "bmp", "png-alpha"):
            with self.subTest(form=form):
                outputs = {}
                for jobs in (1, 8):
                    out = self.path("%s-%d" % (form, jobs))
                    # Twice into one tree: the second run's names all collide.
                    logs = [self.run_jobs(jobs, out, ["-f", form, "-l", "1"], inputs)
                            for _ in range(2)]
                    outputs[jobs] = (tree(out), [(r.status, r.log.replace(out, "OUT"))
                                                 for r in logs])
                self.assertEqual(sorted(outputs[1][0]), sorted(outputs[8][0]))
                for name, blob in outputs[1][0].items():
                    self.assertEqual(outputs[8][0][name], blob, name)
                self.assertEqual(outputs[1][1], outputs[8][1])
                if form != "bmp":
                    self.assertIn("broken", outputs[8][1][0][1])

    def test_temporaries_that_fail_on_workers_are_logged_as_with_one(self):
        # With a pool, workers make and write the temporaries. Every entry
        # whose temporary cannot be made, or not written, is logged with the
        # message, and in the order, that one worker gives, and nothing is
        # left behind. (The first temporary is the output base's check.)
        for fail, texts in (("tmpfile:1", (CREATE_ERROR, IMAGE_OPEN_ERROR)),
                            ("tmpwrite:0", (WRITE_ERROR, IMAGE_WRITE_ERROR))):
            with self.subTest(fail=fail):
                results = {}
                for jobs in (1, 8):
                    out = self.path("%s-%d" % (fail.split(":")[0], jobs))
                    result = finish(start(["-j", str(jobs), "-f", "png", "-l", "1", "-o", out]
                                          + self.inputs, self.dir,
                                          env=dict(self.ENV, **shim_env(fail=fail)),
                                          program=TOVACONV))
                    self.assertEqual(tree(out), {})
                    results[jobs] = (result.status, result.log.replace(out, "OUT"))
                self.assertEqual(results[1], results[8])
                status, log = results[8]
                self.assertEqual(status, 1)
                lines = log.splitlines()
                self.assertEqual(len(lines), len(self.members) + 1, log)
                for line in lines:
                    self.assertTrue(line.startswith(texts), line)

    def test_a_refused_io_uring_falls_back_to_threads_with_the_same_output(self):
        if not REFUSE_IO_URING or not os.path.exists(REFUSE_IO_URING):
            self.skipTest("the io_uring refusing wrapper (TOVACONV_REFUSE_IO_URING) is needed")
        version = subprocess.run([REFUSE_IO_URING, TOVACONV, "--version"], capture_output=True,
                                 text=True)
        if version.returncode == 125:
            self.skipTest("seccomp filters cannot be installed here")
        # Files flushed one by one go on threads (beside syncfs, when it is used).
        self.assertRegex(version.stdout, r"flushes: (syncfs, else )?threads\n")
        # Even when io_uring is asked for by name.
        forced = subprocess.run([REFUSE_IO_URING, TOVACONV, "--version"], capture_output=True,
                                text=True, env=dict(os.environ, TOVACONV_FLUSH="io_uring"))
        self.assertIn("flushes: threads", forced.stdout)
        trees = []
        for wrapper in (None, "set -- '%s' \"$@\";" % REFUSE_IO_URING):
            out = self.path("refused" if wrapper else "allowed")
            result = finish(start(["-j", "8", "-f", "png", "-l", "1", "-o", out] + self.inputs,
                                  self.dir, wrapper=wrapper, env=self.ENV, program=TOVACONV))
            self.assertExit(result, 1)  # the broken bitmap is logged
            trees.append(tree(out))
        self.assertEqual(sorted(trees[0]), sorted(trees[1]))
        for name, blob in trees[0].items():
            self.assertEqual(trees[1][name], blob, name)

    def walk_order(self):
        """The output names of pool.pak's entries, in walk order, from a run
        with one worker, and their bytes."""
        out = self.path("reference")
        self.assertExit(self.run_jobs(1, out, ["-f", "png", "-l", "9"], self.inputs), 1)
        files = tree(out)
        order = []
        for name, _ in self.members:
            stem = "pool_pak/" + os.path.splitext(name.decode())[0]
            # An entry whose name was taken gets the next free one: fewest
            # underscores first.
            leaf = lambda f: os.path.basename(f)
            found = sorted((f for f in files
                            if os.path.splitext(os.path.dirname(f) + "/" + leaf(f).lstrip("_"))[0]
                            == stem and f not in order),
                           key=lambda f: (len(leaf(f)) - len(leaf(f).lstrip("_")), f))
            if found:
                order.append(found[0])
        return files, order

    def test_stop_and_pause_with_many_workers_keep_files_whole_and_in_order(self):
        reference, order = self.walk_order()
        began = time.monotonic()
        self.run_jobs(8, self.path("timing"), ["-f", "png", "-l", "9"], self.inputs)
        window = time.monotonic() - began
        stopped = 0
        for attempt in range(12):
            out = self.path("stop%d" % attempt)
            running = start(["-j", "16", "-f", "png", "-l", "9", "-o", out] + self.inputs,
                            self.dir, env=self.ENV, program=TOVACONV)
            time.sleep(RANDOM.uniform(0.0, 0.8 * window))
            running.signal(signal.SIGINT)
            result = finish(running)
            files = tree(out)
            with self.subTest(attempt=attempt, seed=SEED):
                for name, blob in files.items():
                    self.assertEqual(blob, reference.get(name), name)
                if result.status == 130 and STOPPED not in result.log:
                    # The signal came after the job's last check point: the
                    # exit status says so, and everything was converted.
                    self.assertEqual(files, reference)
                elif result.status == 130:
                    stopped += 1
                    self.assertIn(STOPPED, result.log)
                    # Files are placed in walk order: what was written is a
                    # beginning of the entries, the images in hand included.
                    written = [name for name in order if name in files]
                    self.assertEqual(written, order[:len(written)])
                    self.assertNotIn("tail_pak/t.dat", files)
        self.assertGreater(stopped, 0, "every job finished before it was stopped")

        out = self.path("paused")
        running = start(["-j", "16", "-f", "png", "-l", "9", "-o", out] + self.inputs, self.dir,
                        env=self.ENV, program=TOVACONV)
        for _ in range(4):
            time.sleep(RANDOM.uniform(0.0, 0.2 * window))
            if not running.alive():
                break
            running.signal(signal.SIGTSTP)
            time.sleep(RANDOM.uniform(0.01, 0.1))
            running.signal(signal.SIGCONT)
        self.assertExit(finish(running), 1)  # the broken bitmap is logged
        self.assertEqual(tree(out), reference)


def main():
    if not TOVACONV or not os.access(TOVACONV, os.X_OK):
        print("TOVACONV must name the built tovaconv", file=sys.stderr)
        return 2
    print("fault tests: seed %d%s" % (SEED, " (sanitized build: memory bounds not checked)"
                                      if SANITIZED else ""), file=sys.stderr)
    return 0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
