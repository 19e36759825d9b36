"""Checks the layout of a package that qvpack assembles from the build's own stub image,
runtime library and data files: stub image, 18-byte header, payload archive, runtime archive,
zero padding. Also checks that the stub image itself ends with its last section.

Needs QV_BUILD (the build folder with bin/qvpack, bin/qvstub.exe, bin/QVCore.dll and
bin/runtime/); Python 3 standard library and 7zz only.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

SIGNATURE = b"7z\xbc\xaf\x27\x1c"
RUNTIME_DATA_FILES = ["qvdlg.dat", "qvlng.dat", "qvfprop.dat", "qvfinEnglish.rtf", "qvheader.bmp",
                      "qvwaterm.bmp"]


def build_folder():
    build = os.environ.get("QV_BUILD")
    if not build:
        raise AssertionError("QV_BUILD must name the build folder (the one holding bin/)")
    return os.path.abspath(build)


def stub_size_budget():
    """The stub image's size budget in bytes, from stub/size-budget (the benchmark reads it too)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "stub", "size-budget")) as f:
        return int(f.read())


def require(path, what):
    if not os.path.exists(path):
        raise AssertionError(f"{what} is missing: {path} (build it first: make build)")
    return path


def overlay_start(image):
    """The end of the raw data of the section with the greatest PointerToRawData (the
    earlier one on a tie), found the way the stub finds it."""
    if image[:2] != b"MZ":
        raise AssertionError("no MZ header")
    pe = struct.unpack_from("<I", image, 60)[0]
    if pe >= 3848 or image[pe:pe + 4] != b"PE\0\0":
        raise AssertionError("no PE header within the first 4096 bytes")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    if pe + 248 + 40 * sections > 4096:
        raise AssertionError("section table beyond the first 4096 bytes")
    best, end = 0, 0
    for i in range(sections):
        raw_size, raw_pointer = struct.unpack_from("<II", image, pe + 248 + 40 * i + 16)
        if raw_pointer > best:
            best, end = raw_pointer, raw_pointer + raw_size
    return end


def sections(image):
    """The section table: (name, PointerToRawData, SizeOfRawData) of each section."""
    pe = struct.unpack_from("<I", image, 60)[0]
    count = struct.unpack_from("<H", image, pe + 6)[0]
    optional = struct.unpack_from("<H", image, pe + 20)[0]
    table = []
    for i in range(count):
        at = pe + 24 + optional + 40 * i
        raw_size, raw_pointer = struct.unpack_from("<II", image, at + 16)
        table.append((image[at:at + 8].rstrip(b"\0").decode("ascii", "replace"), raw_pointer, raw_size))
    return table


def checksum_offset(image):
    return struct.unpack_from("<I", image, 60)[0] + 24 + 64


def pe_checksum(data):
    """The PE checksum: 16-bit words summed with the carries folded back, the CheckSum
    field counted as zero, plus the file's length."""
    field = checksum_offset(data)
    length = len(data)
    words = data[:field] + b"\0\0\0\0" + data[field + 4:] + b"\0" * (length % 2)
    total = sum(struct.unpack("<%dH" % (len(words) // 2), words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + length


def find_runtime_archive(data, start):
    """The stub's search: the first 7z signature at or behind start whose start-header CRC
    holds."""
    at = data.find(SIGNATURE, start)
    while at >= 0:
        if at + 32 <= len(data) and zlib.crc32(data[at + 12:at + 32]) == struct.unpack_from("<I", data, at + 8)[0]:
            return at
        at = data.find(SIGNATURE, at + 1)
    return -1


def run(arguments, **kwargs):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, TZ="UTC"), **kwargs)


def list_archive(path):
    """`7zz l -slt`: (archive properties, [entry properties]), each a dict."""
    listed = run(["7zz", "l", "-slt", path])
    if listed.returncode != 0:
        raise AssertionError(f"7zz l -slt {path} failed:\n{listed.stdout}{listed.stderr}")
    head, _, body = listed.stdout.partition("\n----------\n")
    def fields(block):
        pairs = (line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        return {key: value for key, value in pairs}
    archive = fields(head.rpartition("\n--\n")[2])
    entries = [fields(block) for block in body.split("\n\n") if " = " in block]
    return archive, entries


class PackageLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bin_folder = os.path.join(build_folder(), "bin")
        cls.qvpack = require(os.path.join(bin_folder, "qvpack"), "qvpack")
        cls.stub = require(os.path.join(bin_folder, "qvstub.exe"), "the stub image qvstub.exe")
        cls.core = require(os.path.join(bin_folder, "QVCore.dll"), "the runtime library QVCore.dll")
        cls.data = os.path.join(bin_folder, "runtime")
        for name in RUNTIME_DATA_FILES:
            require(os.path.join(cls.data, name), f"the runtime data file {name}")
        # The final pages of the other languages go in beside the six.
        cls.data_files = RUNTIME_DATA_FILES + sorted(
            name for name in os.listdir(cls.data)
            if name.startswith("qvfin") and name.endswith(".rtf") and name not in RUNTIME_DATA_FILES)
        cls.scratch = tempfile.mkdtemp(prefix="qvlayout.")
        payload = os.path.join(cls.scratch, "payload")
        os.makedirs(os.path.join(payload, "Varnelpkg"))
        cls.payload_files = {
            "Varnelpkg/Varnelsetup.msi": b"\xd0\xcf\x11\xe0" + bytes(range(256)) * 40,
            "Varnelpkg/Data1.cab": b"MSCF" + os.urandom(30000),
        }
        for name, content in cls.payload_files.items():
            with open(os.path.join(payload, name), "wb") as f:
                f.write(content)
        cls.package = os.path.join(cls.scratch, "Varnel-setup.exe")
        built = run([cls.qvpack, "build", "--payload", payload, "--stub", cls.stub, "--core", cls.core,
                     "--data", cls.data, "-o", cls.package, "--title", "Varnel 3.2", "--version", "3.2.0.0",
                     "--maker", "Varnel Software"])
        if built.returncode != 0:
            raise AssertionError(f"qvpack failed ({built.returncode}):\n{built.stderr}")
        with open(cls.package, "rb") as f:
            cls.bytes = f.read()
        with open(cls.stub, "rb") as f:
            cls.stub_bytes = f.read()
        cls.overlay = overlay_start(cls.bytes)
        cls.payload_size, cls.data_end = struct.unpack_from("<QQ", cls.bytes, cls.overlay + 2)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def extract_range(self, name, start, end):
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as f:
            f.write(self.bytes[start:end])
        return path

    def test_stub_image_then_header(self):
        # The image is the stub's with the package's own resources: its sections before
        # .rsrc (code and data) byte for byte, .rsrc where the stub has it, and the
        # checksum covering the whole package.
        stub_sections, package_sections = sections(self.stub_bytes), sections(self.bytes)
        self.assertEqual([name for name, _, _ in stub_sections], [name for name, _, _ in package_sections])
        resources = [pointer for name, pointer, _ in stub_sections if name == ".rsrc"][0]
        self.assertIn((".rsrc", resources), [(name, pointer) for name, pointer, _ in package_sections])
        for name, pointer, size in stub_sections:
            if pointer < resources:
                self.assertEqual(self.bytes[pointer:pointer + size], self.stub_bytes[pointer:pointer + size], name)
        field = checksum_offset(self.stub_bytes)
        self.assertEqual(struct.unpack_from("<I", self.bytes, field)[0], pe_checksum(self.bytes))
        self.assertEqual(self.bytes[self.overlay:self.overlay + 2], b"QV")
        self.assertGreater(self.payload_size, 0)
        self.assertGreater(self.data_end, self.overlay + 18 + self.payload_size)

    def test_payload_archive(self):
        start = self.overlay + 18
        self.assertEqual(self.bytes[start:start + 6], SIGNATURE)
        path = self.extract_range("payload.7z", start, start + self.payload_size)
        archive, entries = list_archive(path)
        self.assertEqual(int(archive["Physical Size"]), self.payload_size)
        self.assertEqual(archive["Blocks"], "1")
        self.assertTrue(archive["Method"].startswith("LZMA2:"), archive["Method"])
        by_path = {entry["Path"]: entry for entry in entries}
        self.assertEqual(set(by_path), {"Varnelpkg", *self.payload_files})
        self.assertEqual(by_path["Varnelpkg"]["Attributes"], "D")
        for name in self.payload_files:
            self.assertEqual(by_path[name]["Attributes"], "A", name)
            self.assertEqual(by_path[name]["Block"], "0", name)
            self.assertTrue(by_path[name]["Method"].startswith("LZMA2:"), name)
        self.assert_contents(path, self.payload_files)

    def test_runtime_archive(self):
        start = self.overlay + 18 + self.payload_size
        self.assertEqual(find_runtime_archive(self.bytes, start), start,
                         "the stub's signature search must find the runtime archive right behind the payload")
        path = self.extract_range("runtime.7z", start, self.data_end)
        archive, entries = list_archive(path)
        self.assertEqual(int(archive["Physical Size"]), self.data_end - start)
        by_path = {entry["Path"]: entry for entry in entries}
        self.assertIn("qvfinGerman.rtf", self.data_files)
        self.assertEqual(len(entries), 1 + len(self.data_files))
        self.assertEqual(set(by_path), {"QVCore.dll", *self.data_files})
        self.assertTrue(by_path["QVCore.dll"]["Method"].startswith("BCJ2 LZMA"), by_path["QVCore.dll"]["Method"])
        sources = {"QVCore.dll": self.core, **{name: os.path.join(self.data, name) for name in self.data_files}}
        for name, entry in by_path.items():
            self.assertEqual(entry["Attributes"], "A", name)
            when = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(int(os.stat(sources[name]).st_mtime)))
            self.assertTrue(entry["Modified"].startswith(when), f"{name}: {entry['Modified']}, source {when}")
            if name != "QVCore.dll" and entry["Size"] != "0":
                self.assertTrue(entry["Method"].startswith("LZMA:"), f"{name}: {entry['Method']}")
                self.assertNotEqual(entry["Block"], by_path["QVCore.dll"]["Block"], name)
        self.assertEqual(by_path["qvfprop.dat"]["Size"], "0")
        expected = {}
        for name, source in sources.items():
            with open(source, "rb") as f:
                expected[name] = f.read()
        self.assert_contents(path, expected)

    def assert_contents(self, archive, expected):
        tested = run(["7zz", "t", archive])
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)
        out = os.path.join(self.scratch, "x-" + os.path.basename(archive))
        extracted = run(["7zz", "x", "-o" + out, archive])
        self.assertEqual(extracted.returncode, 0, extracted.stdout + extracted.stderr)
        for name, content in expected.items():
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), content, name)

    def test_zero_padding_to_multiple_of_8(self):
        self.assertEqual(len(self.bytes) % 8, 0)
        self.assertLess(len(self.bytes) - self.data_end, 8)
        self.assertEqual(self.bytes[self.data_end:], b"\0" * (len(self.bytes) - self.data_end))

    def test_package_refused_as_stub(self):
        again = os.path.join(self.scratch, "again.exe")
        refused = run([self.qvpack, "build", "--payload", os.path.join(self.scratch, "payload"),
                       "--stub", self.package, "--core", self.core, "--data", self.data, "-o", again,
                       "--title", "Again"])
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("overlay", refused.stderr)
        self.assertIn(self.package, refused.stderr)
        self.assertFalse(os.path.exists(again))
        self.assertFalse(os.path.exists(again + ".tmp"))


class StubImage(unittest.TestCase):
    def test_checksum_as_the_linker_computes_it(self):
        """The checksum above is the linker's: the stub's own field says so."""
        stub = require(os.path.join(build_folder(), "bin", "qvstub.exe"), "the stub image qvstub.exe")
        with open(stub, "rb") as f:
            image = f.read()
        self.assertEqual(struct.unpack_from("<I", image, checksum_offset(image))[0], pe_checksum(image))

    def test_stub_has_no_overlay(self):
        stub = require(os.path.join(build_folder(), "bin", "qvstub.exe"), "the stub image qvstub.exe")
        with open(stub, "rb") as f:
            image = f.read()
        end = overlay_start(image)
        self.assertGreater(end, 0, "no section with raw data")
        self.assertEqual(len(image), end,
                         f"qvstub.exe is {len(image)} bytes but its last section's raw data ends at {end}: "
                         "data behind it (a symbol or string table?) would be taken for the package header")

    def test_stub_fits_its_size_budget(self):
        """The stub image, resources included, is within its budget: every package carries it."""
        stub = require(os.path.join(build_folder(), "bin", "qvstub.exe"), "the stub image qvstub.exe")
        with open(stub, "rb") as f:
            image = f.read()
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        count = struct.unpack_from("<H", image, pe + 6)[0]
        optional = struct.unpack_from("<H", image, pe + 20)[0]
        sections = []
        for i in range(count):
            at = pe + 24 + optional + 40 * i
            name = image[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            sections.append("%s %d" % (name, struct.unpack_from("<I", image, at + 16)[0]))
        budget = stub_size_budget()
        self.assertLessEqual(len(image), budget, "qvstub.exe is %d bytes, its budget %d; sections: %s"
                             % (len(image), budget, ", ".join(sections)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
