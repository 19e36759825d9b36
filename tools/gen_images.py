#!/usr/bin/env python3
"""Draws the wizard's header and side images and the stub's application icon.

Usage: gen_images.py OUTDIR [header|watermark|icon ...]
Writes qvheader.bmp (52 x 34, 24-bit), qvwaterm.bmp (175 x 345, 256 colours) and
qvstub.ico (7 sizes, each a PNG) into OUTDIR; with names after the
folder, only those. Pure Python 3 and deterministic, so the build needs no image
library and the same sources give the same bytes.
"""

import math
import os
import struct
import sys
import zlib

# Sub-rows per pixel row. Coverage is exact along a row and sampled down the
# column, which is enough for smooth edges at every icon size.
SUBROWS = 16

# The glyph's colours: a calm blue box with light tape, and a warm orange badge
# carrying the "unpack" arrow.
BOX_TOP = (156, 204, 242)
BOX_LEFT = (74, 142, 214)
BOX_RIGHT = (44, 104, 180)
BOX_LINE = (22, 58, 112)
TAPE_TOP = (228, 240, 252)
TAPE_SIDE = (188, 214, 240)
BADGE = (242, 140, 36)
BADGE_DARK = (196, 98, 16)
WHITE = (255, 255, 255)


class Canvas:
    """Premultiplied RGBA pixels, composited shape by shape."""

    def __init__(self, width, height, background=None):
        self.width = width
        self.height = height
        if background is None:
            self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]
        else:
            r, g, b = background
            self.px = [[float(r), float(g), float(b), 1.0] for _ in range(width * height)]

    def coverage(self, polygons):
        """Area coverage (0..1) per pixel of the union of the polygons (nonzero rule)."""
        w, h = self.width, self.height
        edges = []
        top, bottom = h, 0
        for poly in polygons:
            # Same orientation for every polygon, so overlaps add up instead of cancelling.
            area = 0.0
            for i in range(len(poly)):
                x0, y0 = poly[i]
                x1, y1 = poly[(i + 1) % len(poly)]
                area += x0 * y1 - x1 * y0
            pts = poly if area >= 0 else list(reversed(poly))
            for i in range(len(pts)):
                x0, y0 = pts[i]
                x1, y1 = pts[(i + 1) % len(pts)]
                if y0 == y1:
                    continue
                edges.append((x0, y0, x1, y1, 1 if y1 > y0 else -1))
                top = min(top, y0, y1)
                bottom = max(bottom, y0, y1)
        cov = {}
        if not edges:
            return cov
        row_first = max(0, int(math.floor(top)))
        row_last = min(h - 1, int(math.ceil(bottom)))
        weight = 1.0 / SUBROWS
        for py in range(row_first, row_last + 1):
            row = None
            for j in range(SUBROWS):
                ys = py + (j + 0.5) / SUBROWS
                hits = []
                for x0, y0, x1, y1, d in edges:
                    if (y0 <= ys < y1) or (y1 <= ys < y0):
                        hits.append((x0 + (ys - y0) * (x1 - x0) / (y1 - y0), d))
                if not hits:
                    continue
                hits.sort()
                winding = 0
                start = 0.0
                for x, d in hits:
                    before = winding
                    winding += d
                    if before == 0 and winding != 0:
                        start = x
                    elif before != 0 and winding == 0:
                        if row is None:
                            row = [0.0] * w
                        add_span(row, max(0.0, start), min(float(w), x), weight)
            if row is not None:
                for px, c in enumerate(row):
                    if c > 0.0:
                        cov[py * w + px] = min(1.0, c)
        return cov

    def fill(self, polygons, colour, opacity=1.0):
        """Composites the union of the polygons; colour is RGB or a function of (x, y)."""
        w = self.width
        for index, c in self.coverage(polygons).items():
            a = c * opacity
            if callable(colour):
                r, g, b = colour(index % w + 0.5, index // w + 0.5)
            else:
                r, g, b = colour
            p = self.px[index]
            keep = 1.0 - a
            p[0] = r * a + p[0] * keep
            p[1] = g * a + p[1] * keep
            p[2] = b * a + p[2] * keep
            p[3] = a + p[3] * keep

    def stroke(self, points, width, colour, opacity=1.0, closed=False):
        self.fill(stroke_polygons(points, width, closed), colour, opacity)

    def rgba(self):
        """Straight (not premultiplied) 8-bit RGBA tuples, row by row from the top."""
        out = []
        for r, g, b, a in self.px:
            if a <= 0.0:
                out.append((0, 0, 0, 0))
            else:
                out.append((clamp8(r / a), clamp8(g / a), clamp8(b / a), clamp8(a * 255.0)))
        return out


def add_span(row, xa, xb, weight):
    if xb <= xa:
        return
    ia = int(xa)
    ib = int(xb)
    if ia == ib:
        row[ia] += (xb - xa) * weight
        return
    row[ia] += (ia + 1 - xa) * weight
    for i in range(ia + 1, ib):
        row[i] += weight
    if ib < len(row):
        row[ib] += (xb - ib) * weight


def clamp8(v):
    return max(0, min(255, int(round(v))))


def circle(cx, cy, r, steps=None):
    if steps is None:
        steps = max(24, min(128, int(r * 4)))
    return [(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps))
            for i in range(steps)]


def stroke_polygons(points, width, closed):
    """A polyline of the given width as quads with round joins and caps."""
    half = width / 2.0
    polys = []
    count = len(points)
    segments = count if closed else count - 1
    for i in range(segments):
        x0, y0 = points[i]
        x1, y1 = points[(i + 1) % count]
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        if length == 0:
            continue
        nx, ny = -dy / length * half, dx / length * half
        polys.append([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)])
    for x, y in points:
        polys.append(circle(x, y, half, 16))
    return polys


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c0, c1, t):
    return tuple(lerp(a, b, t) for a, b in zip(c0, c1))


class Frame:
    """Maps the glyph's 100 x 100 design units onto pixels."""

    def __init__(self, x, y, size):
        self.x = x
        self.y = y
        self.k = size / 100.0

    def pts(self, points):
        return [(self.x + px * self.k, self.y + py * self.k) for px, py in points]

    def len(self, units):
        return units * self.k


def draw_glyph(cv, fr, badge=True, faces=None, line=BOX_LINE, line_opacity=1.0):
    """The package glyph: an isometric box with tape, and a badge with a down arrow."""
    top_c, left_c, right_c, tape_top, tape_side = faces or (BOX_TOP, BOX_LEFT, BOX_RIGHT, TAPE_TOP, TAPE_SIDE)
    T, L, R, C = (50, 8), (8, 29), (92, 29), (50, 50)
    Lb, Cb, Rb = (8, 73), (50, 94), (92, 73)
    # Faces overlap their neighbours slightly so that no background shows in the seams.
    cv.fill([fr.pts([T, R, C, L])], top_c)
    cv.fill([fr.pts([L, C, Cb, Lb])], left_c)
    cv.fill([fr.pts([C, R, Rb, Cb])], right_c)

    # Tape across the lid and down the left face, along the lid's seam.
    o = (0.13 * 42, 0.13 * 21)
    m1 = ((T[0] + R[0]) / 2, (T[1] + R[1]) / 2)
    m2 = ((L[0] + C[0]) / 2, (L[1] + C[1]) / 2)
    cv.fill([fr.pts([(m1[0] - o[0], m1[1] - o[1]), (m1[0] + o[0], m1[1] + o[1]),
                     (m2[0] + o[0], m2[1] + o[1]), (m2[0] - o[0], m2[1] - o[1])])], tape_top)
    drop = 26
    cv.fill([fr.pts([(m2[0] - o[0], m2[1] - o[1]), (m2[0] + o[0], m2[1] + o[1]),
                     (m2[0] + o[0], m2[1] + o[1] + drop), (m2[0] - o[0], m2[1] - o[1] + drop)])], tape_side)

    # Outline at least one pixel wide, so the small icon sizes keep a crisp silhouette.
    lw = max(fr.len(3.2), 1.0)
    cv.stroke(fr.pts([T, R, Rb, Cb, Lb, L]), lw, line, line_opacity, closed=True)
    cv.stroke(fr.pts([L, C, R]), lw * 0.8, line, line_opacity)
    cv.stroke(fr.pts([C, Cb]), lw * 0.8, line, line_opacity)

    if badge:
        bx, by, br = 74, 74, 20
        ring = max(fr.len(4.5), 1.0)
        cv.fill([circle(*fr.pts([(bx, by)])[0], fr.len(br) + ring)], WHITE)
        cv.fill([circle(*fr.pts([(bx, by)])[0], fr.len(br))],
                lambda x, y: mix(BADGE, BADGE_DARK, max(0.0, min(1.0, (y - fr.y - fr.len(bx - br)) / fr.len(2 * br)))))
        # Down arrow: a shaft and a head, in white.
        arrow = [(bx - 4.5, by - 12), (bx + 4.5, by - 12), (bx + 4.5, by + 1), (bx + 11, by + 1),
                 (bx, by + 13), (bx - 11, by + 1), (bx - 4.5, by + 1)]
        cv.fill([fr.pts(arrow)], WHITE)


def render_header():
    w, h = 52, 34
    cv = Canvas(w, h, WHITE)
    # A soft accent disc behind the glyph ties it to the white header band.
    cv.fill([circle(26.0, 17.0, 16.0)], (230, 240, 251))
    draw_glyph(cv, Frame(11.5, 2.5, 29.0))
    return cv


def render_watermark():
    w, h = 175, 345
    top_c, bottom_c = (70, 132, 200), (22, 64, 124)

    # A plain vertical gradient: every row one colour, so the image packs to a third of
    # what a glow and a pattern behind the glyph cost (2.4 KB against 8.3 KB in LZMA),
    # and every package carries it.
    cv = Canvas(w, h, (0, 0, 0))
    cv.fill([[(0, 0), (w, 0), (w, h), (0, h)]], lambda x, y: mix(top_c, bottom_c, y / h))

    faces = ((250, 252, 255), (214, 230, 248), (178, 204, 236), (120, 170, 226), (104, 152, 212))
    draw_glyph(cv, Frame(35.5, 62, 104), faces=faces, line=(16, 48, 100), line_opacity=0.55)

    # A thin light rule along the right edge, where the image meets the white page.
    cv.fill([[(w - 1.5, 0), (w, 0), (w, h), (w - 1.5, h)]], WHITE, 0.25)
    return cv


def render_icon(size):
    cv = Canvas(size, size)
    margin = 0.0 if size < 32 else size / 64.0
    draw_glyph(cv, Frame(margin, margin, size - 2 * margin), badge=size >= 20)
    return cv


def bmp24(cv):
    """An uncompressed bottom-up 24-bit BMP with a BITMAPINFOHEADER."""
    w, h = cv.width, cv.height
    pix = cv.rgba()
    stride = (w * 3 + 3) & ~3
    body = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b, _ = pix[y * w + x]
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        body += row
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return head + info + bytes(body)


def palette_of(pix, size=256):
    """At most size colours for pix (tuples of equal length), by median cut over the
    distinct colours weighted by how often they occur; every box is split along its
    widest channel at its weighted median. The box split next is the one with the largest
    spread times the square root of its pixels: by pixels alone a rare colour (the badge's
    rim) stays in a wide box, 77 steps off; by spread alone the gradients band. Returns
    (palette, index of each pixel). Deterministic: ties are broken by the colours."""
    counts = {}
    for p in pix:
        counts[p] = counts.get(p, 0) + 1
    boxes = [sorted(counts)]
    while len(boxes) < size:
        splittable = [b for b in boxes if len(b) > 1]
        if not splittable:
            break
        box = max(splittable, key=lambda b: (math.sqrt(sum(counts[c] for c in b)) * max(
            max(c[i] for c in b) - min(c[i] for c in b) for i in range(len(b[0]))), b[0]))
        channels = len(box[0])
        spread = [max(c[i] for c in box) - min(c[i] for c in box) for i in range(channels)]
        axis = spread.index(max(spread))
        box.sort(key=lambda c: (c[axis], c))
        total, seen, cut = sum(counts[c] for c in box), 0, 1
        for cut in range(1, len(box)):
            seen += counts[box[cut - 1]]
            if seen * 2 >= total:
                break
        boxes.remove(box)
        boxes += [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        weight = sum(counts[c] for c in box)
        palette.append(tuple((sum(c[i] * counts[c] for c in box) + weight // 2) // weight
                             for i in range(len(box[0]))))
    palette.sort()
    nearest = {}
    for colour in counts:
        nearest[colour] = min(range(len(palette)), key=lambda i: (
            sum((a - b) * (a - b) for a, b in zip(colour, palette[i])), i))
    return palette, [nearest[p] for p in pix]


def bmp8(cv):
    """An uncompressed bottom-up 8-bit BMP with a 256-colour table: a smooth image of a few
    thousand colours looks the same in 256 (on average within a step of its own), and
    its pixels pack smaller than the 24-bit form's (the side image: 2.4 KB against
    4.3 KB in LZMA)."""
    w, h = cv.width, cv.height
    palette, index = palette_of([tuple(p[:3]) for p in cv.rgba()])
    palette += [(0, 0, 0)] * (256 - len(palette))
    stride = (w + 3) & ~3
    body = bytearray()
    for y in range(h - 1, -1, -1):
        body += bytes(index[y * w:(y + 1) * w]) + bytes(stride - w)
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 0, len(body), 2835, 2835, 256, 0)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(table) + len(body), 0, 0,
                       14 + len(info) + len(table))
    return head + info + table + bytes(body)


def and_mask(w, h, transparent):
    stride = ((w + 31) // 32) * 4
    out = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            if transparent(x, y):
                row[x >> 3] |= 0x80 >> (x & 7)
        out += row
    return bytes(out)


def dib32(w, h, pix):
    body = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = pix[y * w + x]
            body += bytes((b, g, r, a))
    mask = and_mask(w, h, lambda x, y: pix[y * w + x][3] == 0)
    info = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, 32, 0, len(body) + len(mask), 0, 0, 0, 0)
    return info + bytes(body) + mask


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_file(w, h, colour_type, rows, extra=b''):
    """A PNG of 8-bit samples: rows are the scanlines' bytes, unfiltered; extra chunks
    come before the image data."""
    raw = b''.join(b'\0' + row for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, colour_type, 0, 0, 0))
            + extra + png_chunk(b'IDAT', zlib.compress(raw, 9)) + png_chunk(b'IEND', b''))


def png(w, h, pix):
    return png_file(w, h, 6, [b''.join(bytes(pix[y * w + x]) for x in range(w)) for y in range(h)])


def png_palette(w, h, pix):
    """The same image in 256 RGBA colours (PLTE and tRNS): the 256-pixel icon's 847
    colours, edges and all, within 9 steps, in 4.1 KB against 6.3 KB. The translucent
    colours come first, so that tRNS stops where the opaque ones begin (an entry past
    its end is opaque): 209 bytes less for the 256-pixel image."""
    palette, index = palette_of([tuple(p) for p in pix])
    order = sorted(range(len(palette)), key=lambda i: (palette[i][3] == 255, palette[i]))
    position = {old: new for new, old in enumerate(order)}
    palette = [palette[i] for i in order]
    index = [position[i] for i in index]
    translucent = sum(1 for c in palette if c[3] != 255)
    extra = png_chunk(b'PLTE', b''.join(bytes(c[:3]) for c in palette))
    if translucent:
        extra += png_chunk(b'tRNS', bytes(c[3] for c in palette[:translucent]))
    return png_file(w, h, 3, [bytes(index[y * w:(y + 1) * w]) for y in range(h)], extra)


# The sizes the shell asks for at 100 %, 125 % and 150 %, and the large one. No 64: where
# the shell wants 64 pixels it shrinks the 256-pixel image, as it does for 96 and 128, and
# its own copy took 1.8 KB of every package.
ICON_SIZES = (16, 20, 24, 32, 40, 48, 256)


def build_icon():
    images = []  # (size, bit count, data)
    for size in ICON_SIZES:
        pix = render_icon(size).rgba()
        # Every image is PNG-compressed (the system reads PNG icon images of any size
        # since Windows Vista): as bitmaps they took 140 KB of the stub's 96 KiB budget.
        # 32-bit images only: every display of the systems that read them has true
        # colour, and 256-colour copies would take 11 KB of the stub's budget. Stored as
        # RGBA or palette PNG, whichever is smaller: the stub carries it uncompressed.
        data = min(png(size, size, pix), png_palette(size, size, pix), key=len)
        images.append((size, 32, data))
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries = b''
    blobs = b''
    for size, bits, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, bits, len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs


def write(path, data):
    tmp = path + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write('usage: gen_images.py OUTDIR [header|watermark|icon ...]\n')
        return 2
    outdir = argv[1]
    wanted = argv[2:] or ['header', 'watermark', 'icon']
    unknown = [n for n in wanted if n not in ('header', 'watermark', 'icon')]
    if unknown:
        sys.stderr.write('gen_images.py: unknown image %s\n' % ', '.join(unknown))
        return 2
    os.makedirs(outdir, exist_ok=True)
    if 'header' in wanted:
        write(os.path.join(outdir, 'qvheader.bmp'), bmp24(render_header()))
    if 'watermark' in wanted:
        write(os.path.join(outdir, 'qvwaterm.bmp'), bmp8(render_watermark()))
    if 'icon' in wanted:
        write(os.path.join(outdir, 'qvstub.ico'), build_icon())
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
