"""Package surgery for tests: split a package into its parts, rebuild one from parts,
and rename entries inside a 7z archive whose header is stored plain (qvpack writes them so).
"""
import os
import struct
import subprocess
import tempfile
import zlib

SEVENZIP_SIGNATURE = b"7z\xbc\xaf\x27\x1c"


def overlay_start(image: bytes) -> int:
    """The end of the raw data of the section with the greatest PointerToRawData."""
    pe = struct.unpack_from("<I", image, 60)[0]
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    best_pointer, overlay = 0, 0
    for i in range(sections):
        raw_size, raw_pointer = struct.unpack_from("<II", image, pe + 248 + 40 * i + 16)
        if raw_pointer > best_pointer:
            best_pointer, overlay = raw_pointer, raw_pointer + raw_size
    return overlay


class Package:
    """The parts of a package file."""

    def __init__(self, data: bytes):
        self.overlay = overlay_start(data)
        self.stub = data[: self.overlay]
        header = data[self.overlay : self.overlay + 18]
        self.payload_size, self.data_end = struct.unpack_from("<QQ", header, 2)
        start = self.overlay + 18
        self.payload = data[start : start + self.payload_size]
        self.runtime = data[start + self.payload_size : self.data_end]

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return Package(f.read())


def assemble(stub: bytes, payload: bytes, runtime: bytes, payload_size=None, data_end=None,
             magic=b"QV") -> bytes:
    """A package from its parts; sizes may be given to make a lying header."""
    overlay = len(stub)
    if payload_size is None:
        payload_size = len(payload)
    if data_end is None:
        data_end = overlay + 18 + len(payload) + len(runtime)
    body = stub + magic + struct.pack("<QQ", payload_size, data_end) + payload + runtime
    return body + b"\0" * (-len(body) % 8)


def rename_entry(archive: bytes, old: str, new: str) -> bytes:
    """Renames an entry of a plain-header 7z archive to a name of the same length and
    fixes both CRCs."""
    assert len(old) == len(new), "names must have the same length"
    next_offset, next_size = struct.unpack_from("<QQ", archive, 12)
    start = 32 + next_offset
    header = bytearray(archive[start : start + next_size])
    old_bytes = old.encode("utf-16-le") + b"\0\0"
    at = header.find(old_bytes)
    assert at >= 0, f"entry {old} not found in a plain header"
    header[at : at + len(old_bytes)] = new.encode("utf-16-le") + b"\0\0"
    out = bytearray(archive)
    out[start : start + next_size] = header
    struct.pack_into("<I", out, 28, zlib.crc32(header) & 0xFFFFFFFF)
    struct.pack_into("<I", out, 8, zlib.crc32(bytes(out[12:32])) & 0xFFFFFFFF)
    return bytes(out)


def make_archive(files: dict, method="LZMA", options=()) -> bytes:
    """A 7z archive (plain header) of name -> bytes; names may hold '/'. A name ending
    in '/' makes a folder."""
    with tempfile.TemporaryDirectory() as folder:
        names = []
        os.makedirs(os.path.join(folder, "in"))
        for name, content in files.items():
            path = os.path.join(folder, "in", name)
            if name.endswith("/"):
                os.makedirs(path, exist_ok=True)
                names.append(name.rstrip("/"))
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
            names.append(name)
        target = os.path.join(folder, "out.7z")
        # -r-: a folder named on the command line is stored as the folder entry alone.
        subprocess.run(["7zz", "a", "-t7z", "-r-", f"-m0={method}", "-mf=off", "-mhc=off"] + list(options)
                       + [target, "--"] + names, cwd=os.path.join(folder, "in"), check=True,
                       stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            return f.read()


def list_entries(archive: bytes):
    """Entry paths of a 7z archive, as 7zz lists them."""
    with tempfile.NamedTemporaryFile(suffix=".7z") as f:
        f.write(archive)
        f.flush()
        out = subprocess.run(["7zz", "l", "-slt", f.name], check=True, capture_output=True, text=True).stdout
    body = out.split("----------", 1)[-1]
    return [line[7:] for line in body.splitlines() if line.startswith("Path = ")]


def entry_methods(archive: bytes) -> dict:
    """name -> the coders of its block, as 7zz lists them ("BCJ2 LZMA2:26 ..."), of every file entry."""
    with tempfile.NamedTemporaryFile(suffix=".7z") as f:
        f.write(archive)
        f.flush()
        out = subprocess.run(["7zz", "l", "-slt", f.name], check=True, capture_output=True, text=True).stdout
    methods = {}
    for block in out.split("----------", 1)[-1].split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Path" in fields and not fields.get("Attributes", "").startswith("D"):
            methods[fields["Path"]] = fields.get("Method", "")
    return methods


def extract_all(archive: bytes) -> dict:
    """name -> bytes of every file entry."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "a.7z")
        with open(path, "wb") as f:
            f.write(archive)
        subprocess.run(["7zz", "x", "-y", "-o" + os.path.join(folder, "x"), path], check=True,
                       stdout=subprocess.DEVNULL)
        result = {}
        root = os.path.join(folder, "x")
        for base, _, names in os.walk(root):
            for name in names:
                full = os.path.join(base, name)
                with open(full, "rb") as f:
                    result[os.path.relpath(full, root).replace(os.sep, "/")] = f.read()
        return result


def entry_times(archive: bytes) -> dict:
    """name -> modification time (seconds since 1970, UTC) of every file entry."""
    import calendar
    import datetime
    with tempfile.NamedTemporaryFile(suffix=".7z") as f:
        f.write(archive)
        f.flush()
        env = dict(os.environ, TZ="UTC")
        out = subprocess.run(["7zz", "l", "-slt", f.name], check=True, capture_output=True, text=True,
                             env=env).stdout
    times = {}
    for block in out.split("----------", 1)[-1].split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Path" not in fields or fields.get("Attributes", "").startswith("D") or not fields.get("Modified"):
            continue
        whole, _, fraction = fields["Modified"].strip().partition(".")
        moment = datetime.datetime.strptime(whole, "%Y-%m-%d %H:%M:%S")
        times[fields["Path"]] = calendar.timegm(moment.timetuple()) + float("0." + (fraction or "0"))
    return times


def tree(root):
    """relative path -> bytes of every file under root ('/' separators)."""
    found = {}
    for base, _, names in os.walk(root):
        for name in names:
            full = os.path.join(base, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, root).replace(os.sep, "/")] = f.read()
    return found


def build_package(qvpack, folder, files, output, options=(), times=None):
    """Writes files (name -> bytes, '/' separators; a name ending in '/' is a folder) into
    a fresh payload folder and packs it with qvpack into output, with the given package
    options. times (name -> seconds since 1970) are set once everything is written."""
    for name, content in files.items():
        path = os.path.join(folder, *name.split("/"))
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    for name, stamp in (times or {}).items():
        os.utime(os.path.join(folder, *name.rstrip("/").split("/")), (stamp, stamp))
    subprocess.run([qvpack, "build", "--payload", folder, "-o", output, *options], check=True,
                   stdout=subprocess.DEVNULL)
    return output
