"""The wizard in each of its ten languages, under the locale of that language: the
destination page, the progress page behind the overwrite question, the question itself
and the final page, each photographed into $QV_BUILD/screenshots/<code>-<window>.png and
each read back to hold that language's texts (from the runtime data's qvlng.dat)."""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
# A Wine prefix of this test's own: Wine keeps the user's formats (decimal sign, date
# order) in the prefix's registry and rewrites them whenever a program starts under
# another locale, so tests side by side under other locales would swap them here.
_build = os.path.abspath(os.environ.get('QV_BUILD') or os.path.join(os.path.dirname(__file__), '..', '..', 'build'))
os.environ['WINEPREFIX'] = os.path.join(_build, 'wineprefix-languages')

import qvtest  # noqa: E402
from dialogids import EDIT, EXISTING, FOR_ALL, NEXT, OVERWRITE, RICH, TASK1  # noqa: E402

BUILD = qvtest.build_dir()
SAMPLE = os.path.join(BUILD, "packages", "Varnel-3.2-setup.exe")
SCRATCH = os.path.join(BUILD, "test-packages", "languages")
DATA = os.path.join(qvtest.source_dir(), "runtimedata")
TITLE = "Varnel 3.2"
# The existing file's size and time as the question shows them for these locales (the
# short date and time of Wine's locale data).
FORMATS = {
    "en": ("12,345", "1/4/2027 1:05 PM"),
    "de": ("12.345", "4.1.2027 13:05"),
    "fr": ("12\xa0345", "04/01/2027 13:05"),
    "ja": ("12,345", "2027/1/4 13:05"),
}

# (qvpack's language code, the section of qvlng.dat, the locale its users run).
LANGUAGES = [
    ("en", "English", "en_US"), ("de", "German", "de_DE"), ("fr", "French", "fr_FR"),
    ("es", "Spanish", "es_ES"), ("it", "Italian", "it_IT"), ("pt-BR", "PortugueseBrazil", "pt_BR"),
    ("nl", "Dutch", "nl_NL"), ("pl", "Polish", "pl_PL"), ("ja", "Japanese", "ja_JP"),
    ("zh-CN", "SimpChinese", "zh_CN"),
]


def language_texts():
    """{section name: {key: text}} of the runtime data's qvlng.dat."""
    with open(os.path.join(DATA, "qvlng.dat"), encoding="utf-8", newline="") as f:
        lines = f.read().split("\r\n")
    sections, current = {}, None
    for index, line in enumerate(lines):
        if line == "[QVLang]":
            current = sections.setdefault(lines[index + 1], {})
        elif current is not None and line.startswith("#") and "=" in line:
            key, text = line[1:].split("=", 1)
            current[key] = text
    return sections


def document_text(name):
    """The sentence of qvfin<name>.rtf as a rich edit shows it."""
    with open(os.path.join(DATA, "qvfin%s.rtf" % name), encoding="ascii", newline="") as f:
        rtf = f.read()
    body = rtf[re.search(r"\\fs\d+ ", rtf).end():rtf.index("\\par\r\n")]
    body = re.sub(r"\\u(-?\d+)(\\'[0-9a-f]{2}|.)", lambda m: chr(int(m.group(1)) % 65536), body)
    return re.sub(r"\\'([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]).decode("cp1252"), body)


class LanguagesTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.texts = language_texts()

    def setUp(self):
        super().setUp()
        for name in ("LANG", "LC_ALL"):
            self.addCleanup(self.restore, name, os.environ.get(name))

    @staticmethod
    def restore(name, value):
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value

    def test_each_language_through_the_wizard(self):
        for code, name, locale in LANGUAGES:
            with self.subTest(language=code):
                self.run_wizard(code, name, locale)

    def run_wizard(self, code, name, locale):
        os.environ["LANG"] = os.environ["LC_ALL"] = locale + ".UTF-8"
        # Wine takes a new locale's formats into the user's settings as a program starts;
        # one program first, so that the package finds them there.
        subprocess.run(["wine", "reg", "query", "HKCU\\Control Panel\\International", "/v", "LocaleName"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        texts = self.texts[name]
        # The installer database is there already: the question comes up for it.
        target = os.path.join(SCRATCH, code)
        existing = os.path.join(target, "Varnelpkg", "Varnelsetup.msi")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(os.path.dirname(existing))
        with open(existing, "wb") as f:
            f.write(b"o" * 12345)
        # 13:05 local time on 4 January 2027: a day that reads as another where the
        # month comes first.
        stamp = time.mktime((2027, 1, 4, 13, 5, 0, 0, 0, -1))
        os.utime(existing, (stamp, stamp))
        temp = self.private_temp_dir()
        with self.driver() as driver:
            driver.start(SAMPLE, temp_dir=temp)
            driver.page(60, EDIT, TITLE)
            self.assertEqual(texts["wizdirtitle"], driver.text(10))
            self.assertEqual(texts["next"], driver.text(NEXT))
            self.assertScreenshotNotBlank(driver.shot("%s-destination" % code))
            driver.settext(EDIT, qvtest.to_windows_path(target))
            driver.click(NEXT)

            driver.window(60, texts["confirmreplace"])
            self.assertEqual(texts["confirmreplaceintro"], driver.text(4))
            self.assertEqual(texts["overwriteit"], driver.text(OVERWRITE))
            # The existing file's facts in the user's formats.
            existing_facts = driver.text(EXISTING)
            self.assertTrue(existing_facts.startswith("Varnelsetup.msi ("), existing_facts)
            if code in FORMATS:
                size, when = FORMATS[code]
                self.assertIn("(%s %s)" % (size, texts["bytes"]), existing_facts)
                self.assertTrue(existing_facts.endswith(" " + when), existing_facts)
            self.assertScreenshotNotBlank(driver.shot("%s-overwrite" % code))
            # The progress page behind the question, as the user sees it then.
            driver.window(10, TITLE)
            self.assertEqual(texts["wizprogresstitle"], driver.text(10))
            self.assertScreenshotNotBlank(driver.shot("%s-progress" % code))
            driver.window(10, texts["confirmreplace"])
            driver.check(FOR_ALL, True)
            driver.click(OVERWRITE)
            driver.gone(30)

            driver.page(120, RICH, TITLE)
            self.assertEqual(document_text(name), driver.text(RICH).strip())
            self.assertEqual(texts["deftaskdesc"], driver.text(TASK1))
            self.assertEqual(texts["close"], driver.text(NEXT))
            self.assertScreenshotNotBlank(driver.shot("%s-final" % code))
            driver.check(TASK1, False)
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        self.assertNoWorkFolderLeft(temp)
        with open(existing, "rb") as f:
            self.assertNotEqual(b"older", f.read(), "the question's answer was taken")


if __name__ == "__main__":
    qvtest.main()
