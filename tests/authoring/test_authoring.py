"""Packages of their own, made with qvpack from the real stub and runtime library: their
resources read back three ways (Windows under Wine through resread.exe, wrestool, objdump),
the stub's .reloc moved behind a grown or shrunk .rsrc, the package constants reaching the
script, long titles, signed packages run silently, and two builds compared byte for byte.

Run as: python3 test_authoring.py [Suite]. Needs QV_BUILD; wrestool (icoutils),
i686-w64-mingw32-objdump, openssl and osslsigncode.
"""
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "packageruns"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
QVPACK = os.path.join(BIN, "qvpack")
STUB = os.path.join(BIN, "qvstub.exe")
RESREAD = os.path.join(BIN, "tests", "resread.exe")
RECORDCORE = os.path.join(BIN, "tests", "recordcore.dll")
SCRATCH = os.path.join(BUILD, "test-packages", "authoring")
OBJDUMP = "i686-w64-mingw32-objdump"

TITLE = "Värnel Ünïcode — Łódź 4.5"
VERSION = "4.5.6.7"
MAKER = "Ökö Software & Söhne"
DEST_FOLDER = "Värnel Ünïcode 4.5"
FATAL = "This program has got corrupted internal data: it will exit. Please obtain a new copy."


# ---------------------------------------------------------------- inputs

def png(width, height, noise):
    """An RGBA PNG: noise makes it incompressible (a big resource), else one colour."""
    rows = b""
    for y in range(height):
        row = os.urandom(4 * width) if noise else bytes([40, 90, 200, 255]) * width
        rows += b"\0" + row
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def dib(size):
    """A 32-bit icon bitmap: BITMAPINFOHEADER (height doubled for the mask), pixels, mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes([200, 60, 30, 255]) * size * size
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    return header + pixels + mask


def ico(images):
    """images: [(width, bits, data)] -> .ico bytes."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for width, bits, data in images:
        entries += struct.pack("<BBBBHHII", width % 256, width % 256, 0, 0, 1, bits, len(data), offset)
        blobs += data
        offset += len(data)
    return out + entries + blobs


def ico_images(data):
    count = struct.unpack_from("<H", data, 4)[0]
    images = []
    for i in range(count):
        width, height, _, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width, height, bits, data[offset:offset + size]))
    return images


def run(arguments, env=None, **kwargs):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=env or os.environ, **kwargs)


def qvpack_build(payload, output, *options, env=None):
    built = run([QVPACK, "build", "--payload", payload, "-o", output, *options], env=env)
    if built.returncode != 0:
        raise AssertionError("qvpack build failed (%d):\n%s%s" % (built.returncode, built.stdout, built.stderr))
    return built


def make_payload(folder, launch_exe=False):
    """The sample's shape: an installer database and a cabinet in Varnelpkg, plus, when
    asked, a small Windows program to launch."""
    os.makedirs(os.path.join(folder, "Varnelpkg"))
    with open(os.path.join(folder, "Varnelpkg", "Varnelsetup.msi"), "wb") as f:
        f.write(b"\xd0\xcf\x11\xe0" + bytes(range(256)) * 20)
    with open(os.path.join(folder, "Varnelpkg", "Data1.cab"), "wb") as f:
        f.write(b"MSCF" + bytes(range(256)) * 60)
    if launch_exe:
        os.makedirs(os.path.join(folder, "Tools"))
        shutil.copyfile(RESREAD, os.path.join(folder, "Tools", "noop.exe"))
    return folder


def fresh_folder(*parts):
    folder = os.path.join(SCRATCH, *parts)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


# ---------------------------------------------------------------- readers

def section_table(image):
    pe = struct.unpack_from("<I", image, 60)[0]
    count = struct.unpack_from("<H", image, pe + 6)[0]
    sections = []
    for i in range(count):
        name, vsize, va, raw_size, raw_pointer = struct.unpack_from("<8sIIII", image, pe + 248 + 40 * i)
        sections.append(dict(name=name.rstrip(b"\0").decode(), vsize=vsize, va=va, raw_size=raw_size,
                             raw_pointer=raw_pointer))
    return sections


def pe_checksum(data):
    field = struct.unpack_from("<I", data, 60)[0] + 24 + 64
    words = data[:field] + b"\0\0\0\0" + data[field + 4:] + b"\0" * (len(data) % 2)
    total = sum(struct.unpack("<%dH" % (len(words) // 2), words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def resread(package):
    """What Windows reads from the package's resources: {kind: [fields]} from resread.exe."""
    qvtest.ensure_wine()
    done = run(["wine", RESREAD, qvtest.to_windows_path(package)], timeout=120)
    if done.returncode != 0:
        raise AssertionError("resread failed (%d): %s%s" % (done.returncode, done.stdout, done.stderr))
    facts = {"string": {}, "value": {}, "icon": []}
    for line in done.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        rest = re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), rest)
        if kind == "string":
            number, length, text = (rest.split(" ", 2) + [""])[:3]
            facts["string"][int(number)] = (int(length), text)
        elif kind == "value":
            key, _, value = rest.partition(" ")
            facts["value"][key] = value
        elif kind == "icon":
            facts["icon"].append([int(v) for v in rest.split()])
        else:
            facts[kind] = rest
    return facts


def wrestool(package, *selector, raw=True):
    done = subprocess.run(["wrestool", "-x", *(["--raw"] if raw else []), *selector, package],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0 or not done.stdout:
        raise AssertionError("wrestool %s found nothing: %s" % (" ".join(selector), done.stderr.decode()))
    return done.stdout


def string_block(data):
    strings, at = [], 0
    for _ in range(16):
        length = struct.unpack_from("<H", data, at)[0]
        strings.append(data[at + 2:at + 2 + 2 * length].decode("utf-16-le"))
        at += 2 + 2 * length
    return strings


def version_strings(block):
    """The string values of a VS_VERSIONINFO block, walked by its lengths and 4-byte
    alignment, and the VS_FIXEDFILEINFO."""
    values, fixed = {}, None
    def node(at, depth):
        nonlocal fixed
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        end_key = block.index(b"\0\0", at + 6)
        while (end_key - at) % 2:
            end_key = block.index(b"\0\0", end_key + 1)
        key = block[at + 6:end_key].decode("utf-16-le")
        value_at = (end_key + 2 + 3) & ~3
        value_bytes = 2 * value_length if kind == 1 else value_length
        if depth == 0:
            fixed = struct.unpack_from("<13I", block, value_at)
        if depth == 3:
            values[key] = block[value_at:value_at + value_bytes].decode("utf-16-le").rstrip("\0")
            return
        if key == "Translation":
            values["Translation"] = struct.unpack_from("<HH", block, value_at)
        child = (value_at + value_bytes + 3) & ~3
        while child < at + length:
            child_length = struct.unpack_from("<H", block, child)[0]
            node(child, depth + 1)
            child = (child + child_length + 3) & ~3
    node(0, 0)
    return fixed, values


def objdump_headers(package):
    """(private header fields, data directory entries, sections) as objdump prints them."""
    done = run([OBJDUMP, "-p", "-h", package])
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    fields, entries, sections = {}, {}, {}
    lines = done.stdout.splitlines()
    for i, line in enumerate(lines):
        parts = line.split()
        if len(parts) == 2 and parts[0] in ("SizeOfImage", "CheckSum", "SizeOfInitializedData", "ImageBase"):
            fields[parts[0]] = int(parts[1], 16)
        if len(parts) >= 3 and parts[0] == "Entry":
            entries[int(parts[1], 16)] = (int(parts[2], 16), int(parts[3], 16))
        if len(parts) == 7 and parts[0].isdigit() and parts[1].startswith("."):
            sections[parts[1]] = dict(size=int(parts[2], 16), vma=int(parts[3], 16), offset=int(parts[5], 16))
    return fields, entries, sections


class AuthoringCase(qvtest.QvTestCase):
    def assertResourcesReadByWindows(self, package, title, version, maker, dest, launch, icon):
        facts = resread(package)
        self.assertEqual((len(title), title), facts["string"][0])
        self.assertEqual("Fatal Error", facts["string"][1][1])
        self.assertEqual(FATAL, facts["string"][4][1])
        self.assertEqual(dest, facts["string"][5][1])
        self.assertEqual(launch, facts["string"][6][1])
        self.assertEqual(version, facts["string"][7][1])
        self.assertEqual("%s %s 262148 1" % (version, version), facts["fixed"])  # VOS_NT_WINDOWS32, VFT_APP
        self.assertEqual("0 1200", facts["translation"])
        name = os.path.basename(package)
        self.assertEqual({"CompanyName": maker, "FileDescription": title + " Setup", "FileVersion": version,
                          "InternalName": name[:-4], "LegalCopyright": "Copyright (C) " + maker,
                          "OriginalFilename": name, "ProductName": title, "ProductVersion": version},
                         facts["value"])
        self.assertIn('name="qvsfx.package" version="%s" processorArchitecture="x86"' % version, facts["manifest"])
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', facts["manifest"])
        self.assertIn('requestedExecutionLevel level="asInvoker" uiAccess="false"', facts["manifest"])
        # Windows picks the 16-pixel image for a small icon and the largest for 256 pixels.
        ids = {width or 256: entry[0] for (width, _, _, _), entry in zip(icon, facts["icon"])}
        self.assertEqual("%d best16 %d best256 %d" % (len(icon), ids[16], ids[max(ids)]), facts["icongroup"])
        self.assertEqual(len(icon), len(facts["icon"]))
        for (width, _, bits, data), (_, gw, gh, gbits, gbytes, size, made) in zip(icon, facts["icon"]):
            self.assertEqual((width, width, bits, len(data), len(data), 1), (gw, gh, gbits, gbytes, size, made))


class OwnPackage(AuthoringCase):
    """A package with its own title, version, maker, icon and names, from the real stub."""

    @classmethod
    def setUpClass(cls):
        folder = fresh_folder("own")
        cls.folder = folder
        cls.payload = make_payload(os.path.join(folder, "payload"), launch_exe=True)
        # A big icon grows .rsrc well beyond the stub's; a small one shrinks it.
        cls.big_icon = ico([(16, 32, dib(16)), (32, 32, dib(32)), (256, 32, png(256, 256, noise=True))])
        cls.small_icon = ico([(16, 32, dib(16))])
        for name, data in (("big.ico", cls.big_icon), ("small.ico", cls.small_icon)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        cls.package = os.path.join(folder, "Varnel-4.5-setup.exe")
        cls.options = ["--title", TITLE, "--version", VERSION, "--maker", MAKER, "--dest-folder", DEST_FOLDER,
                       "--launch", "Tools/noop.exe"]
        qvpack_build(cls.payload, cls.package, *cls.options, "--icon", os.path.join(folder, "big.ico"))
        cls.small = os.path.join(folder, "Varnel-small-setup.exe")
        qvpack_build(cls.payload, cls.small, *cls.options, "--icon", os.path.join(folder, "small.ico"))
        with open(STUB, "rb") as f:
            cls.stub = f.read()

    def test_windows_reads_the_resources(self):
        for package, icon in ((self.package, self.big_icon), (self.small, self.small_icon)):
            with self.subTest(os.path.basename(package)):
                self.assertResourcesReadByWindows(package, TITLE, VERSION, MAKER, DEST_FOLDER, "Tools\\noop.exe",
                                                  ico_images(icon))

    def test_a_title_alone_takes_the_defaults(self):
        """Without --version and --maker: version 1.0.0.0 everywhere, and neither CompanyName
        nor LegalCopyright in the version block, as Windows reads it."""
        package = os.path.join(self.folder, "Defaults-setup.exe")
        built = qvpack_build(self.payload, package, "--title", TITLE)
        self.assertIn("1.0.0.0 (no --version given), extracts into <chosen folder>\\%s\n" % TITLE, built.stdout)
        facts = resread(package)
        self.assertEqual([TITLE, TITLE, "Varnelpkg\\Varnelsetup.msi", "1.0.0.0"],
                         [facts["string"][i][1] for i in (0, 5, 6, 7)])
        self.assertEqual("1.0.0.0 1.0.0.0 262148 1", facts["fixed"])
        self.assertEqual({"CompanyName": "(missing)", "FileDescription": TITLE + " Setup", "FileVersion": "1.0.0.0",
                          "InternalName": "Defaults-setup", "LegalCopyright": "(missing)",
                          "OriginalFilename": "Defaults-setup.exe", "ProductName": TITLE, "ProductVersion": "1.0.0.0"},
                         facts["value"])
        self.assertIn('name="qvsfx.package" version="1.0.0.0" processorArchitecture="x86"', facts["manifest"])

    def test_wrestool_reads_the_resources(self):
        strings = string_block(wrestool(self.package, "--type=6", "--name=1", "--language=1033"))
        with open(STUB, "rb") as f:
            stub_strings = string_block(wrestool(STUB, "--type=6", "--name=1"))
        self.assertEqual([TITLE] + stub_strings[1:5] + [DEST_FOLDER, "Tools\\noop.exe", VERSION] + [""] * 8, strings)
        fixed, values = version_strings(wrestool(self.package, "--type=16"))
        self.assertEqual(0xFEEF04BD, fixed[0])
        self.assertEqual(((4 << 16) | 5, (6 << 16) | 7) * 2, fixed[2:6])
        self.assertEqual(TITLE, values["ProductName"])
        self.assertEqual(MAKER, values["CompanyName"])
        self.assertEqual(VERSION, values["ProductVersion"])
        self.assertEqual((0, 1200), values["Translation"])
        manifest = wrestool(self.package, "--type=24").decode()
        with open(os.path.join(qvtest.source_dir(), "stub", "qvstub.manifest.in")) as f:
            self.assertEqual(f.read().replace("@QV_VERSION@", VERSION), manifest)
        # wrestool rebuilds an .ico from the group and its images: the author's images.
        rebuilt = wrestool(self.package, "--type=14", "--name=MAINICON", raw=False)
        self.assertEqual(ico_images(self.big_icon), ico_images(rebuilt))

    def test_objdump_sees_a_consistent_image(self):
        """.rsrc keeps its place, .reloc follows it in the file and in memory with the same
        bytes, the directory entries and SizeOfImage follow, the checksum covers the file,
        and the image still ends with its last section."""
        stub_sections = {s["name"]: s for s in section_table(self.stub)}
        old_reloc = stub_sections[".reloc"]
        relocations = self.stub[old_reloc["raw_pointer"]:old_reloc["raw_pointer"] + old_reloc["vsize"]]
        self.assertGreater(old_reloc["va"], stub_sections[".rsrc"]["va"], "the stub has .reloc behind .rsrc")
        for package, grows in ((self.package, True), (self.small, False)):
            with self.subTest(os.path.basename(package)):
                with open(package, "rb") as f:
                    data = f.read()
                fields, entries, sections = objdump_headers(package)
                base = fields["ImageBase"]
                rsrc, reloc = sections[".rsrc"], sections[".reloc"]
                self.assertEqual((rsrc["vma"] - base, rsrc["size"]), entries[2])
                self.assertEqual(stub_sections[".rsrc"]["va"], rsrc["vma"] - base)
                self.assertEqual(grows, rsrc["size"] > stub_sections[".rsrc"]["vsize"])
                self.assertEqual((reloc["vma"] - base + 0xFFF) & ~0xFFF, reloc["vma"] - base)
                self.assertEqual((rsrc["vma"] + rsrc["size"] + 0xFFF) & ~0xFFF, reloc["vma"])
                self.assertEqual((reloc["vma"] - base, len(relocations)), entries[5])
                self.assertEqual(reloc["vma"] - base + 0x1000, fields["SizeOfImage"])
                table = {s["name"]: s for s in section_table(data)}
                self.assertEqual(table[".rsrc"]["raw_pointer"] + table[".rsrc"]["raw_size"], reloc["offset"])
                self.assertEqual(relocations, data[reloc["offset"]:reloc["offset"] + len(relocations)])
                stub_fields = objdump_headers(STUB)[0]
                self.assertEqual(stub_fields["SizeOfInitializedData"] + table[".rsrc"]["raw_size"]
                                 - stub_sections[".rsrc"]["raw_size"], fields["SizeOfInitializedData"])
                self.assertEqual(pkgtools.overlay_start(data), table[".reloc"]["raw_pointer"] + table[".reloc"]["raw_size"])
                self.assertEqual(pe_checksum(data), fields["CheckSum"])
                verified = run([QVPACK, "verify", package])
                self.assertEqual(0, verified.returncode, verified.stderr)

    def test_fatal_message_shows_the_new_title(self):
        package = pkgtools.Package.read(self.package)
        broken = os.path.join(self.folder, "broken.exe")
        with open(broken, "wb") as f:
            f.write(pkgtools.assemble(package.stub, package.payload, package.runtime, payload_size=0))
        temp = self.private_temp_dir()
        with self.driver() as driver:
            driver.start(broken, temp_dir=temp)
            _, caption = driver.window(60)
            text = driver.text(0xFFFF)
            self.assertScreenshotNotBlank(driver.shot("authoring-fatal-title"))
            driver.click(1)
            code = driver.exit(60)
        self.assertEqual(TITLE, caption)
        self.assertEqual("Fatal Error\r\n" + FATAL, text)
        self.assertEqual(-3 & 0xFFFFFFFF, code)

    def test_package_constants_reach_the_script(self):
        """With a recording runtime library: the version, the destination folder's name and
        launch task 1 shown or hidden, as the package's strings 5 to 7 say."""
        no_launch = os.path.join(self.folder, "NoLaunch-setup.exe")
        recording = os.path.join(self.folder, "Recording-setup.exe")
        core = ["--core", RECORDCORE]
        qvpack_build(self.payload, recording, *self.options, *core)
        qvpack_build(self.payload, no_launch, "--title", TITLE, "--version", "1.2.3.4", "--maker", MAKER,
                     "--no-launch", *core)
        for package, version, folder, launched in ((recording, VERSION, DEST_FOLDER, True),
                                                   (no_launch, "1.2.3.4", TITLE, False)):
            with self.subTest(os.path.basename(package)):
                temp = self.private_temp_dir()
                parent = os.path.join(temp, "parent")
                os.makedirs(parent)
                report = os.path.join(temp, "report.txt")
                with self.driver() as driver:
                    driver.env("QVTEST_REPORT", qvtest.to_windows_path(report))
                    # /d takes the third argument as the parent folder, so /l comes last.
                    driver.start(package, '/s /d "%s" /l' % qvtest.to_windows_path(parent), temp_dir=temp)
                    self.assertEqual(0, driver.exit(120))
                with open(report, encoding="utf-8") as f:
                    recorded = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
                self.assertEqual(version, recorded["ARCFILEVER"])
                self.assertEqual(version, recorded["ARCPRODVER"])
                self.assertEqual(qvtest.to_windows_path(parent) + "\\" + folder, recorded["DESTPATH"])
                self.assertEqual(launched, recorded.get("QVRUNTASK1V") == "1")
                self.assertTrue(os.path.isfile(os.path.join(parent, folder, "Varnelpkg", "Varnelsetup.msi")))

    def test_runs_silently_into_its_own_folder(self):
        temp = self.private_temp_dir()
        parent = os.path.join(temp, "parent")
        run_ = qvtest.run_package(self.package, '/s /d "%s"' % qvtest.to_windows_path(parent), temp_dir=temp,
                                  shot_name="authoring-own-silent")
        self.assertEqual((0, []), (run_.exit_code, run_.windows))
        self.assertEqual(["Tools", "Varnelpkg"], sorted(os.listdir(os.path.join(parent, DEST_FOLDER))))
        self.assertNoWorkFolderLeft(temp)


class LongTitle(AuthoringCase):
    """A title of 259 UTF-16 units fits the stub's 260-unit buffer whole; 260 is refused."""

    def test_259_units_are_kept_260_refused(self):
        folder = fresh_folder("long")
        payload = make_payload(os.path.join(folder, "payload"))
        longest = "Ä" * 200 + "😀" * 29 + "x"  # 200 + 58 + 1 = 259 units
        self.assertEqual(259, len(longest.encode("utf-16-le")) // 2)
        package = os.path.join(folder, "long.exe")
        qvpack_build(payload, package, "--title", longest, "--version", "1.0.0.0", "--maker", "M",
                     "--dest-folder", "Long")
        facts = resread(package)
        self.assertEqual((259, longest), facts["string"][0])
        self.assertEqual(longest, facts["value"]["ProductName"])
        refused = run([QVPACK, "build", "--payload", payload, "-o", os.path.join(folder, "longer.exe"),
                       "--title", longest + "y", "--version", "1.0.0.0", "--maker", "M", "--dest-folder", "Long"])
        self.assertEqual(1, refused.returncode)
        self.assertIn("260 UTF-16 units long; the stub holds at most 259", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(folder, "longer.exe")))


class LaunchSettings(AuthoringCase):
    """The launch settings as Windows reads them from a package of the real stub, and as
    inspect prints them; a package without them has the stub's own strings and manifest."""

    @classmethod
    def setUpClass(cls):
        folder = fresh_folder("launch")
        cls.payload = make_payload(os.path.join(folder, "payload"))
        base = ["--title", TITLE, "--version", VERSION, "--maker", MAKER]
        cls.arguments = '/l*v "%s.log"' % ("Łódź" * 121 + "äöü_x")  # 500 UTF-16 units, the limit
        cls.packages = {}
        for name, extra in (("plain", []),
                            ("attended", ["--launch-args", cls.arguments, "--silent-launch-args", "/qn",
                                          "--wait", "--elevation", "requireAdministrator"]),
                            ("temporary", ["--temporary", "--elevation", "highestAvailable"])):
            cls.packages[name] = os.path.join(folder, name + ".exe")
            qvpack_build(cls.payload, cls.packages[name], *base, *extra)

    def test_windows_reads_the_settings(self):
        self.assertEqual(500, len(self.arguments.encode("utf-16-le")) // 2)
        launch = "Varnelpkg\\Varnelsetup.msi"
        for name, strings, level in (
                ("plain", [TITLE, launch, "", "", "", ""], "asInvoker"),
                ("attended", [TITLE, launch, self.arguments, "/qn", "1", ""], "requireAdministrator"),
                ("temporary", ["", launch, "", "", "1", "1"], "highestAvailable")):
            with self.subTest(name):
                facts = resread(self.packages[name])
                self.assertEqual(strings, [facts["string"][i][1] for i in (5, 6, 8, 9, 10, 11)])
                self.assertEqual(len(self.arguments) if name == "attended" else 0, facts["string"][8][0])
                with open(os.path.join(qvtest.source_dir(), "stub", "qvstub.manifest.in")) as f:
                    expected = f.read().replace("@QV_VERSION@", VERSION)
                manifest = wrestool(self.packages[name], "--type=24").decode()
                self.assertEqual(expected.replace('level="asInvoker"', 'level="%s"' % level), manifest)

    def test_inspect_prints_the_settings(self):
        listing = run([QVPACK, "inspect", self.packages["attended"]]).stdout
        self.assertIn('launch args      "%s"\nsilent args      "/qn"\nwait             yes\n'
                      'temporary        no\nelevation        requireAdministrator\n' % self.arguments, listing)
        listing = run([QVPACK, "inspect", self.packages["temporary"]]).stdout
        self.assertIn("destination      (none: the work folder)\n", listing)
        self.assertIn("wait             yes\ntemporary        yes\nelevation        highestAvailable\n", listing)


    def test_inspect_json_holds_the_settings_and_every_entry(self):
        """inspect --json parses, and holds what a pipeline asks of the package: identity,
        launch and its arguments, languages, every entry with the size and CRC of the
        payload's file."""
        listed = run([QVPACK, "inspect", "--json", self.packages["attended"]])
        self.assertEqual(0, listed.returncode, listed.stderr)
        facts = json.loads(listed.stdout)
        self.assertEqual((TITLE, VERSION, MAKER), (facts["title"], facts["version"], facts["maker"]))
        self.assertEqual({"target": None, "arguments": self.arguments, "silent_arguments": "/qn", "wait": True,
                          "temporary": False}, dict(facts["launch"], target=None))
        self.assertEqual("requireAdministrator", facts["elevation"])
        self.assertEqual({"signed": False}, facts["signature"])
        self.assertIn("English", [language["name"] for language in facts["languages"]])
        self.assertEqual([], facts["texts"])
        files = {}
        for root, _, names in os.walk(self.payload):
            for name in names:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                files[os.path.relpath(os.path.join(root, name), self.payload).replace(os.sep, "\\")] = (
                    len(data), "%08X" % zlib.crc32(data))
        entries = {e["name"].replace("/", "\\"): (e["size"], e["crc"]) for e in facts["payload"]["entries"]
                   if not e["folder"]}
        self.assertEqual(files, entries)
        self.assertIn("QVCore.dll", [e["name"] for e in facts["runtime"]["entries"]])
        temporary = json.loads(run([QVPACK, "inspect", "--json", self.packages["temporary"]]).stdout)
        self.assertTrue(temporary["launch"]["temporary"])
        self.assertEqual("highestAvailable", temporary["elevation"])

    def test_verify_json_gives_the_verdict_and_its_reasons(self):
        sound = run([QVPACK, "verify", "--json", self.packages["plain"]])
        self.assertEqual(0, sound.returncode, sound.stderr)
        verdict = json.loads(sound.stdout)
        self.assertEqual(("sound", []), (verdict["verdict"], verdict["reasons"]))
        self.assertIn("every CRC checked", verdict["summary"])
        with open(self.packages["plain"], "rb") as f:
            data = bytearray(f.read())
        parts = pkgtools.Package.read(self.packages["plain"])
        data[parts.overlay + 18 + parts.payload_size // 2] ^= 0xFF
        damaged = os.path.join(SCRATCH, "launch", "damaged.exe")
        with open(damaged, "wb") as f:
            f.write(data)
        unsound = run([QVPACK, "verify", "--json", damaged])
        self.assertEqual(1, unsound.returncode)
        verdict = json.loads(unsound.stdout)
        self.assertEqual("unsound", verdict["verdict"])
        self.assertTrue(verdict["reasons"] and all(verdict["reasons"]), verdict)
        self.assertIsNone(verdict["summary"])


class SignedPackage(AuthoringCase):
    """Signed with osslsigncode through qvpack: the password never on a command line or in
    the output, the signature behind the padding, accepted by osslsigncode verify, and the
    package runs silently as the unsigned one does."""

    PASSWORD = "pw-Xq7-never-shown"

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_folder("signed")
        keys = os.path.join(cls.folder, "keys")
        os.makedirs(keys, mode=0o700)
        cls.cert, cls.key, cls.p12 = (os.path.join(keys, n) for n in ("cert.pem", "key.pem", "cert.p12"))
        made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", cls.key, "-out", cls.cert,
                    "-days", "2", "-nodes", "-subj", "/CN=qvsfx test signer"])
        assert made.returncode == 0, made.stderr
        made = run(["openssl", "pkcs12", "-export", "-inkey", cls.key, "-in", cls.cert, "-out", cls.p12,
                    "-passout", "env:QVTEST_P12_PASSWORD"], env=dict(os.environ, QVTEST_P12_PASSWORD=cls.PASSWORD))
        assert made.returncode == 0, made.stderr
        # osslsigncode behind a recorder of its command lines.
        shim = os.path.join(cls.folder, "shim")
        os.makedirs(shim)
        cls.argv_log = os.path.join(cls.folder, "osslsigncode-argv.txt")
        real = shutil.which("osslsigncode")
        with open(os.path.join(shim, "osslsigncode"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nfor a in "$@"; do case "$a" in /dev/fd/*) '
                    'ls -l "$a" >> "%s" 2>&1;; esac; done\nexec "%s" "$@"\n' % (cls.argv_log, cls.argv_log, real))
        os.chmod(os.path.join(shim, "osslsigncode"), 0o755)
        cls.env = dict(os.environ, PATH=shim + os.pathsep + os.environ["PATH"], QVPACK_SIGN_PASSWORD=cls.PASSWORD,
                       SOURCE_DATE_EPOCH="1700000000")
        cls.payload = make_payload(os.path.join(cls.folder, "payload"))
        cls.identity = ["--title", TITLE, "--version", VERSION, "--maker", MAKER, "--dest-folder", DEST_FOLDER]
        cls.signed = os.path.join(cls.folder, "Signed-setup.exe")
        cls.output = qvpack_build(cls.payload, cls.signed, *cls.identity, "--sign-pkcs12", cls.p12, env=cls.env)

    def test_password_never_on_a_command_line_or_printed(self):
        with open(self.argv_log) as f:
            log = f.read()
        self.assertIn("sign -pkcs12 " + self.p12, log)
        self.assertIn("-readpass /dev/fd/", log)
        self.assertIn("pipe:", log, "the password comes through a pipe, not a file")
        self.assertNotIn(self.PASSWORD, log)
        self.assertNotIn(self.PASSWORD, self.output.stdout + self.output.stderr)
        wrong = run([QVPACK, "build", "--payload", self.payload, "-o", os.path.join(self.folder, "wrong.exe"),
                     *self.identity, "--sign-pkcs12", self.p12], env=dict(self.env, QVPACK_SIGN_PASSWORD="bad-Pw-1"))
        self.assertEqual(1, wrong.returncode)
        self.assertEqual("qvpack: %s: the password in QVPACK_SIGN_PASSWORD does not open it: give the key's "
                         "password\n" % self.p12, wrong.stderr)
        self.assertNotIn("bad-Pw-1", wrong.stdout + wrong.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "wrong.exe")))

    def test_signature_follows_the_padding_and_verifies(self):
        pem = os.path.join(self.folder, "Signed-pem-setup.exe")
        qvpack_build(self.payload, pem, *self.identity, "--sign-cert", self.cert, "--sign-key", self.key,
                     env=self.env)
        for package in (self.signed, pem):
            with self.subTest(os.path.basename(package)):
                with open(package, "rb") as f:
                    data = f.read()
                parts = pkgtools.Package.read(package)
                pe = struct.unpack_from("<I", data, 60)[0]
                cert_offset, cert_size = struct.unpack_from("<II", data, pe + 24 + 96 + 32)
                self.assertEqual((parts.data_end + 7) // 8 * 8, cert_offset)
                self.assertEqual(b"\0" * (cert_offset - parts.data_end), data[parts.data_end:cert_offset])
                self.assertEqual(len(data), cert_offset + cert_size)
                checked = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", package])
                self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)
                self.assertIn("Signature verification: ok", checked.stdout)
                # verify checks the signature itself and names the signer; trust in a
                # self-signed certificate is no question to it, as to the stub.
                verified = run([QVPACK, "verify", package])
                self.assertEqual(0, verified.returncode, verified.stderr)
                self.assertTrue(verified.stdout.endswith(', signed by "qvsfx test signer"\n'), verified.stdout)
                listing = run([QVPACK, "inspect", package]).stdout
                self.assertIn('signature        signed by "qvsfx test signer", SHA256; certificate table at %d, %d '
                              'bytes\n' % (cert_offset, cert_size), listing)

    def test_signed_package_runs_silently(self):
        temp = self.private_temp_dir()
        parent = os.path.join(temp, "parent")
        run_ = qvtest.run_package(self.signed, '/s /d "%s"' % qvtest.to_windows_path(parent), temp_dir=temp,
                                  shot_name="authoring-signed-silent")
        self.assertEqual((0, []), (run_.exit_code, run_.windows))
        with open(os.path.join(self.payload, "Varnelpkg", "Data1.cab"), "rb") as f:
            expected = f.read()
        with open(os.path.join(parent, DEST_FOLDER, "Varnelpkg", "Data1.cab"), "rb") as f:
            self.assertEqual(expected, f.read())
        self.assertNoWorkFolderLeft(temp)

    def test_changed_signed_package_is_refused(self):
        """One byte changed where the signature covers the file, or in the signature itself:
        the package checks itself before it unpacks anything, shows the corrupted-package
        message and ends with -3; nothing lands in the destination, no work folder stays.
        qvpack verify refuses each with its reason, and osslsigncode's check fails too.
        The certificate is self-signed and in no store, so the unchanged package running
        (test_signed_package_runs_silently) shows that an unknown author is no refusal."""
        with open(self.signed, "rb") as f:
            data = f.read()
        parts = pkgtools.Package.read(self.signed)
        pe = struct.unpack_from("<I", data, 60)[0]
        cert_offset = struct.unpack_from("<I", data, pe + 24 + 96 + 32)[0]
        # WIN_CERTIFICATE: length, revision, type, then the PKCS#7 SEQUENCE with two length
        # bytes, whose last element is the signer's RSA signature.
        blob = cert_offset + 8
        self.assertEqual(b"\x30\x82", data[blob:blob + 2])
        blob_end = blob + 4 + struct.unpack_from(">H", data, blob + 2)[0]
        # One character of the version block: the first digit of the FileVersion text.
        file_version = data.index("FileVersion\0".encode("utf-16-le"))
        version_digit = data.index(VERSION.encode("utf-16-le"), file_version)
        digest = "the file is not the one that was signed: its SHA256 digest differs from the signature's"
        cases = (("payload", parts.overlay + 18 + parts.payload_size // 2, 0xFF, digest),  # TRUST_E_BAD_DIGEST
                 ("DOS stub, which nothing reads", 0x50, 0xFF, digest),                    # TRUST_E_BAD_DIGEST
                 ("version block, one character", version_digit, ord("4") ^ ord("5"), digest),
                 ("signature's length", cert_offset, 0xFF,                                 # TRUST_E_NOSIGNATURE
                  "the signature cannot be decoded ("),  # then libcrypto's own words
                 ("signer's signature", blob_end - 1, 0xFF,                                # TRUST_E_CERT_SIGNATURE
                  "the signer's signature over the signed attributes does not check"))
        # SpcIndirectDataContent's object identifier, 1.3.6.1.4.1.311.2.1.4: its first
        # appearance is the signed content's type. Changed with a payload byte, Wine's
        # WinVerifyTrust answers 2 (ERROR_FILE_NOT_FOUND), which names no damage: refused
        # all the same. verify's words for it are its own.
        content_type = data.index(bytes.fromhex("060a2b060104018237020104"), cert_offset)
        cases += (("content type and payload", [content_type + 11, parts.overlay + 18 + parts.payload_size // 2],
                   0xFF, None),)
        self.assertEqual(ord("4"), data[version_digit])
        for name, at, flip, reason in cases:
            with self.subTest(name):
                changed = bytearray(data)
                for place in (at if isinstance(at, list) else [at]):
                    changed[place] ^= flip
                package = os.path.join(self.folder, "Changed-setup.exe")
                with open(package, "wb") as f:
                    f.write(changed)
                checked = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", package])
                self.assertNotEqual(0, checked.returncode, checked.stdout)
                verified = run([QVPACK, "verify", package])
                self.assertEqual((1, ""), (verified.returncode, verified.stdout))
                line = "qvpack: %s: the signature does not check (the stub ends with -3): %s" % (package, reason or "")
                self.assertTrue(verified.stderr.startswith(line), verified.stderr)
                self.assertEqual(1, verified.stderr.count("\n"), verified.stderr)
                temp = self.private_temp_dir()
                parent = os.path.join(temp, "parent")
                run_ = qvtest.run_package(package, '/s /d "%s"' % qvtest.to_windows_path(parent), temp_dir=temp,
                                          shot_name="authoring-signed-changed")
                self.assertEqual(-3 & 0xFFFFFFFF, run_.exit_code)
                self.assertEqual([(TITLE, "Fatal Error\r\n" + FATAL)], [(w.caption, w.text) for w in run_.windows])
                self.assertFalse(os.path.exists(parent))
                self.assertEqual([], os.listdir(temp))

    def test_inspect_json_shows_the_signature(self):
        facts = json.loads(run([QVPACK, "inspect", "--json", self.signed]).stdout)
        signature = facts["signature"]
        self.assertEqual((True, True, None, "qvsfx test signer", "SHA256"),
                         (signature["signed"], signature["intact"], signature["problem"], signature["signer"],
                          signature["digest"]))
        self.assertEqual((False, None), (signature["timestamped"], signature["timestamp"]))  # no --sign-timestamp
        self.assertEqual(facts["size"], signature["offset"] + signature["size"])
        verdict = json.loads(run([QVPACK, "verify", "--json", self.signed]).stdout)
        self.assertEqual(("sound", "qvsfx test signer"), (verdict["verdict"], verdict["signature"]["signer"]))

    def test_signing_with_a_stated_time_is_reproducible(self):
        os.makedirs(os.path.join(self.folder, "again"), exist_ok=True)
        again = os.path.join(self.folder, "again", "Signed-setup.exe")  # the name is in the version block
        qvpack_build(self.payload, again, *self.identity, "--sign-pkcs12", self.p12, env=self.env)
        with open(self.signed, "rb") as a, open(again, "rb") as b:
            self.assertTrue(a.read() == b.read(), "two signed builds with SOURCE_DATE_EPOCH differ")


class Reproducible(AuthoringCase):
    """The same inputs give the same package, byte for byte: the payload from another copy
    with the same times, the runtime files' times from SOURCE_DATE_EPOCH."""

    def test_two_builds_are_byte_identical(self):
        folder = fresh_folder("reproducible")
        first_payload = make_payload(os.path.join(folder, "one"))
        second_payload = os.path.join(folder, "two")
        shutil.copytree(first_payload, second_payload, copy_function=shutil.copy2)
        for root, dirs, _ in os.walk(first_payload):  # copytree gives folders new times
            for name in dirs:
                source = os.path.join(root, name)
                target = os.path.join(second_payload, os.path.relpath(source, first_payload))
                shutil.copystat(source, target)
        shutil.copystat(first_payload, second_payload)
        with open(os.path.join(folder, "icon.ico"), "wb") as f:
            f.write(ico([(16, 32, dib(16)), (48, 32, png(48, 48, noise=False))]))
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
        options = ["--title", TITLE, "--version", VERSION, "--maker", MAKER, "--icon", os.path.join(folder, "icon.ico")]
        built = []
        for number, payload in enumerate((first_payload, second_payload)):
            output = os.path.join(folder, "build%d" % number, "Varnel-setup.exe")
            os.makedirs(os.path.dirname(output))
            qvpack_build(payload, output, *options, env=env)
            with open(output, "rb") as f:
                built.append(f.read())
        self.assertTrue(built[0] == built[1], "two builds of the same inputs differ")
        listing = run([QVPACK, "inspect", output]).stdout
        runtime = listing[listing.index("runtime archive"):]
        # Every runtime entry: the library, five data files and each language's final page.
        documents = [n for n in os.listdir(os.path.join(BIN, "runtime")) if n.startswith("qvfin") and n.endswith(".rtf")]
        self.assertEqual(6 + len(documents), runtime.count("2023-11-14 22:13:20"), runtime)

    def test_every_level_packs_the_same_on_one_processor_as_on_all(self):
        # An executable makes the executables' run of 7zz take part too (BCJ2, or BCJ in parts
        # at fast); taskset shows 7zz one processor.
        folder = fresh_folder("levels")
        payload = make_payload(os.path.join(folder, "payload"))
        shutil.copy2(os.path.join(BIN, "QVCore.dll"), os.path.join(payload, "Varnelpkg", "helper.dll"))
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
        for level in ("fast", "normal", "best"):
            with self.subTest(level):
                built = []
                for prefix in (["taskset", "-c", "0"], []):
                    # The file name is in the version block: one name, a folder for each build.
                    output = os.path.join(folder, "%s-%d" % (level, len(prefix)), "Varnel-setup.exe")
                    os.makedirs(os.path.dirname(output))
                    made = run(prefix + [QVPACK, "build", "--level", level, "--payload", payload, "-o", output,
                                         "--title", TITLE], env=env)
                    self.assertEqual(0, made.returncode, made.stderr)
                    with open(output, "rb") as f:
                        built.append(f.read())
                self.assertTrue(built[0] == built[1], "one processor and all give different packages")
                verified = run([QVPACK, "verify", output])
                self.assertEqual(0, verified.returncode, verified.stdout + verified.stderr)
                coders = r"BCJ LZMA2:\S+" if level == "fast" else r"BCJ2 LZMA2:\S+ LZMA:\S+ LZMA:\S+"
                self.assertRegex(run([QVPACK, "inspect", output]).stdout, coders + r" +Varnelpkg/helper.dll")


if __name__ == "__main__":
    unittest.main(verbosity=2)
