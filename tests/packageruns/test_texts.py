"""Texts of the package's own (qvpack --texts, --languages) as the wizard shows them under
Wine. A package that carries German and English, German first: the script's SELLANG
("English") picks the English section, where the author's English texts show on the
destination page and the final page and the author's German text does not. A package
that carries German alone: every key resolves in German, the author's German text shows,
and a key the translation lacks shows the English text qvpack completed it with, never
"#key"."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
QVPACK = os.path.join(BIN, "qvpack")
SCRATCH = os.path.join(BUILD, "test-packages", "texts")
TITLE = "Texttest 1"
EDIT, NEXT, CANCEL, BACK, PAGE_TITLE = 20, 1, 2, 3, 10
RICH, TASK1 = 5, 6

# A translation of a few keys, as a data folder of an author might hold it.
GERMAN = ("[QVLang]\r\nGerman\r\n1031\r\n#next=&Weiter >\r\n#wizdirtitle=Zielordner f\u00fcr die Dateien\r\n"
          "#deftaskdesc=Setup starten\r\n")
ENGLISH_TEXTS = "; the package's own words\n#WizDirTitle=Where Texttest goes\n#DefTaskDesc=Start the Texttest setup\n"
GERMAN_TEXTS = "#DefTaskDesc=Texttest jetzt einrichten \u2026\n"


def english_section(data):
    """The first section of a qvlng.dat: English, with every key."""
    lines = data.split(b"\n")
    for index, line in enumerate(lines[1:], 1):
        if line.strip().lower() == b"[qvlang]":
            return b"\n".join(lines[:index]) + b"\n"
    return data


class TextsTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        data = os.path.join(SCRATCH, "data")
        shutil.copytree(os.path.join(BIN, "runtime"), data)
        with open(os.path.join(data, "qvlng.dat"), "rb") as f:
            english = english_section(f.read())
        with open(os.path.join(data, "qvlng.dat"), "wb") as f:
            f.write(english + GERMAN.encode("utf-8"))
        shutil.copyfile(os.path.join(data, "qvfinEnglish.rtf"), os.path.join(data, "qvfinGerman.rtf"))
        texts = {}
        for name, content in (("en.txt", ENGLISH_TEXTS), ("de.txt", GERMAN_TEXTS)):
            texts[name] = os.path.join(SCRATCH, name)
            with open(texts[name], "w", encoding="utf-8") as f:
                f.write(content)
        own = ["--title", TITLE, "--version", "1.0.0.0", "--maker", "QV Tests", "--data", data]
        files = {"Pkg/Product.msi": b"\xd0\xcf\x11\xe0" + bytes(200), "readme.txt": b"texts"}
        cls.both = pkgtools.build_package(
            QVPACK, os.path.join(SCRATCH, "payload-both"), files, os.path.join(SCRATCH, "both.exe"),
            own + ["--languages", "de,en", "--texts", texts["en.txt"], "--texts", "de=" + texts["de.txt"]])
        cls.german = pkgtools.build_package(
            QVPACK, os.path.join(SCRATCH, "payload-german"), files, os.path.join(SCRATCH, "german.exe"),
            own + ["--languages", "de", "--texts", "de=" + texts["de.txt"]])

    def run_wizard(self, package, name):
        """Goes through the wizard into a fresh folder, leaving the installer unstarted;
        returns {control: text} of the destination page's and the final page's texts."""
        seen = {}
        target = os.path.join(SCRATCH, name)
        temp = self.private_temp_dir()
        with self.driver() as driver:
            driver.start(package, temp_dir=temp)
            self.assertEqual(TITLE, driver.page(60, EDIT, TITLE)[1])
            for control in (PAGE_TITLE, NEXT, BACK):
                seen["destination", control] = driver.text(control)
            driver.settext(EDIT, qvtest.to_windows_path(target))
            driver.click(NEXT)
            driver.page(120, RICH, TITLE)
            seen["final", TASK1] = driver.text(TASK1)
            driver.check(TASK1, False)
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        self.assertEqual({"readme.txt": b"texts", "Pkg/Product.msi": b"\xd0\xcf\x11\xe0" + bytes(200)},
                         pkgtools.tree(target))
        self.assertNoWorkFolderLeft(temp)
        return seen

    def test_the_selected_language_shows_its_own_texts(self):
        seen = self.run_wizard(self.both, "both")
        self.assertEqual("Where Texttest goes", seen["destination", PAGE_TITLE])
        self.assertEqual("&Next >", seen["destination", NEXT])
        self.assertEqual("Start the Texttest setup", seen["final", TASK1])

    def test_a_package_of_one_translation_speaks_it_throughout(self):
        seen = self.run_wizard(self.german, "german")
        self.assertEqual("Zielordner f\u00fcr die Dateien", seen["destination", PAGE_TITLE])
        self.assertEqual("&Weiter >", seen["destination", NEXT])
        self.assertEqual("< &Back", seen["destination", BACK])  # not in the translation
        self.assertEqual("Texttest jetzt einrichten \u2026", seen["final", TASK1])

    def test_the_longest_warning_qvpack_takes_shows_whole(self):
        """qvpack measures a text against the buffer the stub evaluates it into: the
        longest #FolderWarning it takes (the limit read from its own refusal of a longer
        one) is the longest the destination page shows whole. A stub buffer declared
        smaller than the size qvpack checks against cuts it, and fails here."""
        texts = os.path.join(SCRATCH, "warning.txt")
        with open(texts, "w", encoding="utf-8") as f:
            f.write("#FolderWarning=" + "w" * 5000 + "\n")
        payload = os.path.join(SCRATCH, "payload-warning")
        os.makedirs(payload, exist_ok=True)
        with open(os.path.join(payload, "readme.txt"), "wb") as f:
            f.write(b"texts")
        package = os.path.join(SCRATCH, "warning.exe")
        build = [QVPACK, "build", "--payload", payload, "-o", package, "--title", TITLE, "--texts", texts]
        refused = subprocess.run(build, capture_output=True, text=True)
        self.assertEqual(1, refused.returncode)
        limit = int(re.search(r"at most (\d+) fit the buffer", refused.stdout + refused.stderr).group(1))
        warning = ("Choose where the files go. " * limit)[:limit - 1] + "!"
        with open(texts, "w", encoding="utf-8") as f:
            f.write("#FolderWarning=" + warning + "\n")
        subprocess.run(build, check=True, stdout=subprocess.DEVNULL)
        temp = self.private_temp_dir()
        with self.driver() as driver:
            driver.start(package, temp_dir=temp)
            self.assertEqual(TITLE, driver.page(60, EDIT, TITLE)[1])
            driver.settext(EDIT, "")
            driver.click(NEXT)
            self.assertEqual("#32770", driver.page(30, 0xFFFF)[0])
            self.assertEqual(warning, driver.text(0xFFFF))
            self.assertScreenshotNotBlank(driver.shot("texts-longest-folder-warning"))
            driver.click(1)
            driver.gone(30)
            driver.page(30, EDIT, TITLE)
            driver.click(CANCEL)
            self.assertEqual(2, driver.exit(60))
        self.assertNoWorkFolderLeft(temp)


if __name__ == "__main__":
    qvtest.main()
