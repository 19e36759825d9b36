"""The wizard's images as a package author gives them (qvpack --header-image, --side-image,
and --icon without a header image), on the pages under Xvfb: each screenshot's image box
is compared pixel by pixel with the author's picture laid on white, so that an image that
is shifted, scaled, flipped, blank or wrongly composited fails.

Screenshots: build/screenshots/images-destination.png, images-final.png,
images-icon-destination.png.
"""
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import qvtest  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
QVPACK = os.path.join(BIN, "qvpack")
PAYLOAD = os.path.join(BUILD, "win", "sample", "payload")
SCRATCH = os.path.join(BUILD, "test-packages", "images")
TITLE = "Varnel 3.2"
EDIT, NEXT, CANCEL, RICH, TASK1 = 20, 1, 2, 5, 6
HEADER, SIDE = 6, 9              # the image controls of the pages
PAGE_WIDTH, PAGE_HEIGHT = 550, 400  # the pages' client area at 96 DPI (qvdlg.dat)
SIDE_PANEL_HEIGHT = 345          # the final page's panel, which clips the 350-pixel side box
MARK = (255, 0, 255)


# ---------------------------------------------------------------- the author's pictures

def png_file(width, height, pixels):
    """An 8-bit RGBA PNG of pixels (RGBA tuples, rows from the top)."""
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in pixels[y * width:(y + 1) * width]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def header_picture():
    """90 x 58: a marked border, a diagonal gradient, a clear corner (white on the page) and
    a disc whose alpha falls towards its rim; nothing in it is symmetric."""
    width, height = 90, 58
    pixels = []
    for y in range(height):
        for x in range(width):
            if x in (0, width - 1) or y in (0, height - 1):
                pixels.append(MARK + (255,))
            elif x < 16 and y < 16:
                pixels.append((0, 0, 0, 0))
            else:
                d2 = (x - 62) ** 2 + (y - 30) ** 2
                if d2 < 20 ** 2:
                    pixels.append((250, 190, 0, 255 - d2 * 190 // 400))
                else:
                    pixels.append((20 + 2 * x, 40 + 3 * y, 220 - 2 * x, 255))
    return width, height, pixels


def side_picture():
    """180 x 350: a marked border, a gradient downwards, bars of falling alpha on the left
    and the bottom five rows, which the final page's panel clips, orange."""
    width, height = 180, 350
    pixels = []
    for y in range(height):
        for x in range(width):
            if y >= SIDE_PANEL_HEIGHT:
                pixels.append((255, 128, 0, 255))
            elif x in (0, width - 1) or y in (0, height - 1):
                pixels.append(MARK + (255,))
            elif 10 <= x < 120 and y % 40 < 12:
                pixels.append((255, 255, 255, 40 + x))
            else:
                pixels.append((10, 60 + y // 3, 120 + y // 4, 255))
    return width, height, pixels


def icon_file():
    """An .ico whose 48 x 48 image (a green tile, clear corners, a half-clear band) is the
    one for the header; its 16 and 32 pixel images are red."""
    def tile(size, colour):
        out = []
        for y in range(size):
            for x in range(size):
                corner = min(x, size - 1 - x) + min(y, size - 1 - y) < 6
                out.append((0, 0, 0, 0) if corner else colour + ((128,) if 20 <= y < 26 else (255,)))
        return out
    images = [(16, png_file(16, 16, tile(16, (220, 0, 0)))), (48, png_file(48, 48, tile(48, (0, 150, 60)))),
              (32, png_file(32, 32, tile(32, (220, 0, 0))))]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs, tile(48, (0, 150, 60))


def on_white(pixel):
    """What qvpack makes of a pixel: straight alpha over white, rounded."""
    r, g, b, a = pixel
    return tuple((c * a + 255 * (255 - a) + 127) // 255 for c in (r, g, b))


# ---------------------------------------------------------------- the screenshots

def client_origin(width, height):
    """Where the page's client area starts in a screenshot of the whole window: the frame
    is as wide left, right and below; the caption is on top."""
    side = (width - PAGE_WIDTH) // 2
    return side, height - PAGE_HEIGHT - side


def compare_region(shot, left, top, expected, width, height):
    """The pixels of the screenshot's region that differ from expected (RGB tuples, rows
    from the top) by more than a little, as (x, y, seen, wanted), the first few."""
    _, _, rows = shot
    wrong = []
    for y in range(height):
        row = rows[top + y]
        for x in range(width):
            seen = tuple(row[3 * (left + x):3 * (left + x) + 3])
            wanted = expected[y * width + x]
            if max(abs(a - b) for a, b in zip(seen, wanted)) > 2:
                wrong.append((x, y, seen, wanted))
    return wrong


class WizardImagesTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.header = header_picture()
        cls.side = side_picture()
        for name, (width, height, pixels) in (("header.png", cls.header), ("side.png", cls.side)):
            with open(os.path.join(SCRATCH, name), "wb") as f:
                f.write(png_file(width, height, pixels))
        ico, cls.icon48 = icon_file()
        with open(os.path.join(SCRATCH, "app.ico"), "wb") as f:
            f.write(ico)
        cls.images = os.path.join(SCRATCH, "images.exe")
        cls.build(cls.images, "--title", TITLE, "--header-image", os.path.join(SCRATCH, "header.png"),
                  "--side-image", os.path.join(SCRATCH, "side.png"))
        cls.icon = os.path.join(SCRATCH, "icon.exe")
        cls.build(cls.icon, "--title", TITLE, "--version", "3.2.0.0", "--maker", "Varnel Software",
                  "--icon", os.path.join(SCRATCH, "app.ico"))

    @staticmethod
    def build(package, *options):
        made = subprocess.run([QVPACK, "build", "--payload", PAYLOAD, "-o", package, *options],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if made.returncode != 0:
            raise AssertionError("qvpack build failed:\n" + made.stdout + made.stderr)

    def control_rect(self, driver, control_id, cls):
        for control in driver.controls():
            if control["id"] == control_id and control["cls"] == cls:
                return control["rect"]
        self.fail("no %s control %d on the page" % (cls, control_id))

    def assertImageShown(self, png, rect, expected, width, height):
        """The picture fills the control's box exactly: pixel (0, 0) of it at the box's
        top left, every pixel as qvpack laid it on white."""
        shot = qvtest.read_png(png)
        left, top = client_origin(shot[0], shot[1])
        self.assertEqual(width, rect[2] - rect[0])
        wrong = compare_region(shot, left + rect[0], top + rect[1], expected, width, height)
        self.assertEqual([], wrong[:5], "%d pixels of %s differ from the image (x, y, seen, wanted)"
                         % (len(wrong), png))

    def test_header_and_side_images_on_their_pages(self):
        width, height, pixels = self.header
        header = [on_white(p) for p in pixels]
        side_width, side_height, side_pixels = self.side
        side = [on_white(p) for p in side_pixels]
        with self.driver() as driver:
            temp = self.private_temp_dir()
            driver.start(self.images, temp_dir=temp)
            self.assertEqual(TITLE, driver.page(60, EDIT, TITLE)[1])
            rect = self.control_rect(driver, HEADER, "QVCoreImage")
            self.assertEqual((460, 0, 550, 58), rect)
            self.assertImageShown(driver.shot("images-destination"), rect, header, width, height)
            driver.settext(EDIT, qvtest.to_windows_path(os.path.join(SCRATCH, "extracted")))
            driver.click(NEXT)
            driver.page(120, RICH, TITLE)
            rect = self.control_rect(driver, SIDE, "QVCoreImage")
            self.assertEqual((0, 0, 180, 350), rect)
            # The panel the side image sits on ends at 345: the rows below stay hidden.
            self.assertImageShown(driver.shot("images-final"), rect, side[:side_width * SIDE_PANEL_HEIGHT],
                                  side_width, SIDE_PANEL_HEIGHT)
            driver.check(TASK1, False)
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        self.assertNoWorkFolderLeft(temp)

    def test_the_packages_icon_in_the_header(self):
        # 90 x 58 of white with the 48 x 48 image in the middle (21, 5), not the 16 or 32.
        expected = [(255, 255, 255)] * (90 * 58)
        for y in range(48):
            for x in range(48):
                expected[(5 + y) * 90 + 21 + x] = on_white(self.icon48[y * 48 + x])
        with self.driver() as driver:
            temp = self.private_temp_dir()
            driver.start(self.icon, temp_dir=temp)
            self.assertEqual(TITLE, driver.page(60, EDIT, TITLE)[1])
            rect = self.control_rect(driver, HEADER, "QVCoreImage")
            self.assertImageShown(driver.shot("images-icon-destination"), rect, expected, 90, 58)
            driver.click(CANCEL)
            self.assertEqual(2, driver.exit(60))
        self.assertNoWorkFolderLeft(temp)


if __name__ == "__main__":
    unittest.main(verbosity=2)
