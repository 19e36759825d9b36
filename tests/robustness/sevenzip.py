"""A small 7z archive writer for hostile fixtures: stored (Copy) data in one block and a
plain header whose every count and size can be made to lie. 7zz cannot write such
archives; the stub's reader must refuse them all the same.

Layout written: the 32-byte start header, the packed streams, the header. The header
holds MainStreamsInfo (one pack stream, one folder with the Copy coder, its sub-streams
with their CRCs) and FilesInfo (empty-stream and empty-file bits, names, times,
attributes).
"""
import struct
import zlib

SIGNATURE = b"7z\xbc\xaf\x27\x1c"
FILE_ATTRIBUTE_DIRECTORY = 0x10
FILE_ATTRIBUTE_ARCHIVE = 0x20

# Property ids of the header.
K_END, K_HEADER, K_MAIN_STREAMS, K_FILES_INFO = 0x00, 0x01, 0x04, 0x05
K_PACK_INFO, K_UNPACK_INFO, K_SUBSTREAMS, K_SIZE, K_CRC = 0x06, 0x07, 0x08, 0x09, 0x0A
K_FOLDER, K_CODERS_UNPACK_SIZE, K_NUM_UNPACK_STREAM = 0x0B, 0x0C, 0x0D
K_EMPTY_STREAM, K_EMPTY_FILE, K_NAME, K_MTIME, K_ATTRIBUTES = 0x0E, 0x0F, 0x11, 0x14, 0x15

# 2020-01-02 03:04:05 UTC as a FILETIME.
DEFAULT_TIME = 132224078450000000


def number(value):
    """The 7z variable-length number: k extra bytes after a first byte whose k high bits are set."""
    assert 0 <= value < 1 << 64
    for extra in range(9):
        if extra == 8 or value < 1 << (7 * (extra + 1)):
            break
    high = (value >> (8 * extra)) if extra < 8 else 0
    first = ((0xFF << (8 - extra)) & 0xFF) | high
    return bytes([first]) + (value & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")


def bits(flags):
    """A bit vector, first item in the highest bit."""
    out = bytearray((len(flags) + 7) // 8)
    for i, flag in enumerate(flags):
        if flag:
            out[i // 8] |= 0x80 >> (i % 8)
    return bytes(out)


def prop(kind, payload):
    return bytes([kind]) + number(len(payload)) + payload


class Entry:
    """One entry: a file with data (bytes, possibly empty) or a folder (data None)."""

    def __init__(self, name, data=b"", attributes=FILE_ATTRIBUTE_ARCHIVE, mtime=DEFAULT_TIME):
        self.name = name
        self.data = data
        self.attributes = attributes if data is not None else FILE_ATTRIBUTE_DIRECTORY
        self.mtime = mtime

    @property
    def has_stream(self):
        return self.data is not None and len(self.data) > 0


def archive(entries, num_files=None, folder_size=None, sub_sizes=None, pack_size=None,
            num_streams=None, name_override=None, crc=True):
    """The archive bytes. The keyword arguments replace what the header says with a lie:
    num_files (FilesInfo's count), folder_size (the block's unpacked size), sub_sizes (the
    sizes of all but the last stream of the block), pack_size, num_streams (the block's
    sub-stream count), name_override (raw bytes of the names property); crc=False leaves
    the sub-stream CRCs out."""
    streams = [e for e in entries if e.has_stream]
    packed = b"".join(e.data for e in streams)
    header = bytearray([K_HEADER])
    if streams:
        main = bytearray([K_MAIN_STREAMS])
        main += bytes([K_PACK_INFO]) + number(0) + number(1)
        main += bytes([K_SIZE]) + number(len(packed) if pack_size is None else pack_size) + bytes([K_END])
        main += bytes([K_UNPACK_INFO, K_FOLDER]) + number(1) + b"\x00"
        main += number(1) + b"\x01\x00"  # one coder: id size 1, simple, no properties; id 0 = Copy
        main += bytes([K_CODERS_UNPACK_SIZE]) + number(len(packed) if folder_size is None else folder_size)
        main += bytes([K_END])
        main += bytes([K_SUBSTREAMS])
        count = len(streams) if num_streams is None else num_streams
        if count != 1:
            main += bytes([K_NUM_UNPACK_STREAM]) + number(count)
        sizes = [len(e.data) for e in streams[:-1]] if sub_sizes is None else sub_sizes
        if sizes:
            main += bytes([K_SIZE]) + b"".join(number(s) for s in sizes)
        if crc:
            main += bytes([K_CRC, 1]) + b"".join(struct.pack("<I", zlib.crc32(e.data)) for e in streams)
        main += bytes([K_END, K_END])
        header += main
    files = bytearray([K_FILES_INFO]) + number(len(entries) if num_files is None else num_files)
    empty = [not e.has_stream for e in entries]
    if any(empty):
        files += prop(K_EMPTY_STREAM, bits(empty))
        files += prop(K_EMPTY_FILE, bits([e.data is not None for e in entries if not e.has_stream]))
    names = b"".join(e.name.encode("utf-16-le") + b"\0\0" for e in entries)
    files += prop(K_NAME, b"\x00" + (names if name_override is None else name_override))
    files += prop(K_MTIME, b"\x01\x00" + b"".join(struct.pack("<Q", e.mtime) for e in entries))
    files += prop(K_ATTRIBUTES, b"\x01\x00" + b"".join(struct.pack("<I", e.attributes) for e in entries))
    files += bytes([K_END])
    header += files + bytes([K_END])
    return start_header(len(packed), bytes(header)) + packed + bytes(header)


def start_header(next_offset, header):
    tail = struct.pack("<QQI", next_offset, len(header), zlib.crc32(header) & 0xFFFFFFFF)
    return SIGNATURE + b"\x00\x04" + struct.pack("<I", zlib.crc32(tail) & 0xFFFFFFFF) + tail


def files(mapping):
    """Entries from name -> bytes (None for a folder), in the given order."""
    return [Entry(name, data) for name, data in mapping.items()]


def fix_crcs(data):
    """Recomputes the header CRC and the start-header CRC of an archive after an edit of
    its header or start header, so that the reader goes past its CRC checks."""
    out = bytearray(data)
    next_offset, next_size = struct.unpack_from("<QQ", out, 12)
    start = 32 + next_offset
    if 0 <= start and start + next_size <= len(out):
        struct.pack_into("<I", out, 28, zlib.crc32(bytes(out[start:start + next_size])) & 0xFFFFFFFF)
    struct.pack_into("<I", out, 8, zlib.crc32(bytes(out[12:32])) & 0xFFFFFFFF)
    return bytes(out)
