"""A payload whose one solid block (3 GiB) cannot be held in a 32-bit process: the stub
decodes it in order and writes each entry as its bytes arrive. Made by qvpack from data
that compress well, so the package stays about 25 MB; the extracted files are compared
byte for byte, and a damaged copy of the package leaves no damaged file behind. And a
payload past 4 GiB (a file of 4.6 GiB of zeros, then a small one), whose sizes and offsets
need all 64 bits, in a package of well under 1 MB."""
import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
QVPACK = os.path.join(BUILD, "bin", "qvpack")
SCRATCH = os.path.join(BUILD, "test-packages", "large")
FOLDER = "Varnel 3.2"
MIB = 1 << 20
UNPACKING = "An unexpected error occurred while unpacking file(s). Error code: "


def write_parts(path, chunks, tag, base):
    """chunks MiB, each the same random MiB behind its own numbered line: a shifted or
    repeated piece of the window shows up as a wrong line or wrong bytes."""
    with open(path, "wb") as f:
        for i in range(chunks):
            line = b"%s chunk %08d\n" % (tag, i)
            f.write(line + base[len(line):])


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


class LargePayloadTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        cls.payload = os.path.join(SCRATCH, "payload")
        os.makedirs(cls.payload)
        base = random.Random(20261218).randbytes(MIB)
        # 0.75 GiB, a small file, then 2.25 GiB: the last entry alone is beyond 2^31 bytes.
        cls.parts = {"part1.bin": (768, b"p1"), "notes.txt": None, "part2.bin": (2304, b"p2")}
        for name, shape in cls.parts.items():
            path = os.path.join(cls.payload, name)
            if shape:
                write_parts(path, shape[0], shape[1], base)
            else:
                with open(path, "wb") as f:
                    f.write(b"between the two large parts\n")
        cls.package = os.path.join(SCRATCH, "large.exe")
        subprocess.run([QVPACK, "build", "--payload", cls.payload, "-o", cls.package, "--title", FOLDER],
                       check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)

    def run_silently(self, package, name):
        destination = os.path.join(SCRATCH, name)
        shutil.rmtree(destination, ignore_errors=True)
        os.makedirs(destination)
        temp = self.private_temp_dir()
        run = qvtest.run_package(package, '/s /d "%s"' % qvtest.to_windows_path(destination),
                                 timeout=600, temp_dir=temp, shot_name="large-" + name)
        self.assertNoWorkFolderLeft(temp)
        return run, os.path.join(destination, FOLDER)

    def test_a_block_beyond_the_address_space_extracts_whole(self):
        archive = os.path.join(SCRATCH, "payload.7z")
        with open(archive, "wb") as f:
            f.write(pkgtools.Package.read(self.package).payload)
        listing = subprocess.run(["7zz", "l", "-slt", archive], capture_output=True, text=True, check=True).stdout
        self.assertIn("Blocks = 1", listing)
        run, folder = self.run_silently(self.package, "whole")
        self.assertEqual((0, []), (run.exit_code, run.windows))
        self.assertEqual(sorted(self.parts), sorted(os.listdir(folder)))
        for name in self.parts:
            with self.subTest(name):
                self.assertTrue(same_file(os.path.join(self.payload, name), os.path.join(folder, name)))
                self.assertAlmostEqual(os.stat(os.path.join(self.payload, name)).st_mtime,
                                       os.stat(os.path.join(folder, name)).st_mtime, delta=0.001)

    def test_damage_inside_a_streamed_entry_leaves_no_damaged_file(self):
        package = pkgtools.Package.read(self.package)
        payload = bytearray(package.payload)
        # About 60% into the packed data: inside part2.bin, which begins at a quarter.
        payload[len(payload) * 6 // 10] ^= 0x55
        damaged = os.path.join(SCRATCH, "damaged.exe")
        with open(damaged, "wb") as f:
            f.write(pkgtools.assemble(package.stub, bytes(payload), package.runtime))
        run, folder = self.run_silently(damaged, "damaged")
        texts = [w.text for w in run.windows]
        self.assertEqual(1, run.exit_code)
        self.assertEqual(2, len(texts), texts)
        self.assertIn(texts[0], ("CRC error: corrupted archive", "Unknown error"))
        code = {"CRC error: corrupted archive": "3", "Unknown error": "1"}[texts[0]]
        self.assertEqual(UNPACKING + code, texts[1])
        # The entries before the damage are whole; the damaged one is not left behind.
        self.assertEqual(["notes.txt", "part1.bin"], sorted(os.listdir(folder)))
        for name in ("part1.bin", "notes.txt"):
            self.assertTrue(same_file(os.path.join(self.payload, name), os.path.join(folder, name)), name)


class PayloadPastFourGiBTest(qvtest.QvTestCase):
    SIZE = 4939212800  # 4.6 GiB: the file's size, and every offset after it, past 2^32

    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        cls.scratch = os.path.join(SCRATCH + "-4g")
        shutil.rmtree(cls.scratch, ignore_errors=True)
        cls.payload = os.path.join(cls.scratch, "payload")
        os.makedirs(cls.payload)
        # Sparse: it costs no disk here, only in the folder the package extracts into.
        with open(os.path.join(cls.payload, "disk.img"), "wb") as f:
            f.truncate(cls.SIZE)
        with open(os.path.join(cls.payload, "notes.txt"), "wb") as f:
            f.write(b"behind 4.6 GiB of zeros\n")
        cls.package = os.path.join(cls.scratch, "huge.exe")
        subprocess.run([QVPACK, "build", "--payload", cls.payload, "-o", cls.package, "--title", FOLDER],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_extracts_byte_for_byte(self):
        self.assertLess(os.path.getsize(self.package), 1 << 20)
        destination = os.path.join(self.scratch, "out")
        os.makedirs(destination)
        temp = self.private_temp_dir()
        run = qvtest.run_package(self.package, '/s /d "%s"' % qvtest.to_windows_path(destination),
                                 timeout=900, temp_dir=temp, shot_name="past-4gib")
        self.assertNoWorkFolderLeft(temp)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        folder = os.path.join(destination, FOLDER)
        self.assertEqual(["disk.img", "notes.txt"], sorted(os.listdir(folder)))
        for name in ("disk.img", "notes.txt"):
            with self.subTest(name):
                self.assertEqual(os.path.getsize(os.path.join(self.payload, name)),
                                 os.path.getsize(os.path.join(folder, name)))
                self.assertTrue(same_file(os.path.join(self.payload, name), os.path.join(folder, name)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
