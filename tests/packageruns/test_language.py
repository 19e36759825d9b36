"""The package speaks the language of the user's interface: under Wine that follows
LANG/LC_ALL (the locales-all package provides them). The exact language when the runtime
data carry it, else the first of the same primary language, else English; the final page
shows the chosen language's document, or the English one when the data lack it."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
# A Wine prefix of this test's own: Wine keeps the user's formats (decimal sign, date
# order) in the prefix's registry and rewrites them whenever a program starts under
# another locale, so tests side by side under other locales would swap them here.
_build = os.path.abspath(os.environ.get('QV_BUILD') or os.path.join(os.path.dirname(__file__), '..', '..', 'build'))
os.environ['WINEPREFIX'] = os.path.join(_build, 'wineprefix-language')

import qvtest  # noqa: E402
import pkgtools  # noqa: E402
from dialogids import EDIT, NEXT, RICH, TASK1  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
SAMPLE = os.path.join(BUILD, "packages", "Varnel-3.2-setup.exe")
SCRATCH = os.path.join(BUILD, "test-packages", "language")
TITLE = "Varnel 3.2"
GERMAN_PAGE = "Die Installationsdateien wurden erfolgreich auf Ihren Computer extrahiert."
ENGLISH_PAGE = "Installation files have been successfully extracted to your computer."


def set_locale(test, locale):
    """LANG and LC_ALL for the Wine programs this test starts from now on."""
    for name in ("LANG", "LC_ALL"):
        test.addCleanup(restore, name, os.environ.get(name))
        os.environ[name] = locale


def restore(name, value):
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


class LanguageTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.sample = pkgtools.Package.read(SAMPLE)

    def package(self, name, runtime_files):
        path = os.path.join(SCRATCH, name + ".exe")
        with open(path, "wb") as f:
            f.write(pkgtools.assemble(self.sample.stub, self.sample.payload, pkgtools.make_archive(runtime_files)))
        return path

    def run_to_final_page(self, package, name):
        """Runs package attended to its final page; returns the final page's texts and the
        files of the work folder while the page stands, then closes it without a launch."""
        temp = self.private_temp_dir()
        target = os.path.join(SCRATCH, name)
        shutil.rmtree(target, ignore_errors=True)
        with self.driver() as driver:
            driver.start(package, temp_dir=temp)
            driver.page(60, EDIT, TITLE)
            title = driver.text(10)
            driver.settext(EDIT, qvtest.to_windows_path(target))
            driver.click(NEXT)
            driver.page(120, RICH, TITLE)
            texts = {"title": title, "document": driver.text(RICH).strip(), "task": driver.text(TASK1),
                     "close": driver.text(NEXT)}
            folders = qvtest.work_folders(temp)
            self.assertEqual(1, len(folders))
            work = sorted(os.listdir(os.path.join(temp, folders[0])))
            driver.check(TASK1, False)
            driver.click(NEXT)
            self.assertEqual(0, driver.exit(60))
        self.assertNoWorkFolderLeft(temp)
        return texts, work

    def test_a_german_user_gets_the_german_pages_and_document(self):
        set_locale(self, "de_DE.UTF-8")
        texts, work = self.run_to_final_page(SAMPLE, "german")
        self.assertEqual({"title": "Zielordner für die Dateien", "document": GERMAN_PAGE,
                          "task": "Setup-Programm jetzt starten", "close": "&Schließen"}, texts)
        # The page showed the German document, with its variables put in.
        self.assertIn("qvfinGermansrv.rtf", work)
        self.assertNotIn("qvfinEnglishsrv.rtf", work)

    def test_a_language_without_its_document_shows_the_english_one(self):
        files = pkgtools.extract_all(self.sample.runtime)
        del files["qvfinGerman.rtf"]
        package = self.package("no-german-document", files)
        set_locale(self, "de_DE.UTF-8")
        texts, work = self.run_to_final_page(package, "no-german-document")
        # The texts stay German; the page is not left empty.
        self.assertEqual({"title": "Zielordner für die Dateien", "document": ENGLISH_PAGE,
                          "task": "Setup-Programm jetzt starten", "close": "&Schließen"}, texts)
        self.assertIn("qvfinGermansrv.rtf", work)

    def test_the_archive_layers_messages_are_translated(self):
        """A payload in a method the package does not read: the archive layer's message is
        the language data's, in the user's language."""
        package = os.path.join(SCRATCH, "ppmd.exe")
        with open(package, "wb") as f:
            f.write(pkgtools.assemble(self.sample.stub, pkgtools.make_archive({"a.txt": b"a" * 100}, "PPMd"),
                                      self.sample.runtime))
        cases = [("en_US.UTF-8", "Archive format not supported"), ("de_DE.UTF-8", "Das Archivformat wird nicht unterstützt"),
                 ("ja_JP.UTF-8", "サポートされていないアーカイブ形式です")]
        for locale, message in cases:
            with self.subTest(locale):
                set_locale(self, locale)
                log = os.path.join(SCRATCH, "ppmd-%s.log" % locale.split(".")[0])
                temp = self.private_temp_dir()
                run = qvtest.run_package(package, '/s /o:replace /d "%s" /log="%s"' % (
                    qvtest.to_windows_path(os.path.join(SCRATCH, "ppmd")), qvtest.to_windows_path(log)), temp_dir=temp)
                self.assertEqual((1, []), (run.exit_code, run.windows))
                with open(log, encoding="utf-8-sig") as f:
                    self.assertIn("Error: " + message, f.read().splitlines())
                self.assertNoWorkFolderLeft(temp)

    def test_the_users_language_decides_the_messages(self):
        """An unattended run whose destination is refused: its log line is the message in
        the language chosen for the locale."""
        blocker = os.path.join(SCRATCH, "blocker")
        with open(blocker, "wb") as f:
            f.write(b"in the way")
        cases = [
            ("de_DE.UTF-8", "Der Zielordner kann nicht verwendet werden:", "An dieser Stelle"),
            ("de_CH.UTF-8", "Der Zielordner kann nicht verwendet werden:", "An dieser Stelle"),  # by primary language
            ("pt_PT.UTF-8", "A pasta de destino não pode ser usada:", "Já existe"),     # the Brazilian texts
            ("zh_TW.UTF-8", "无法使用目标文件夹：", "该位置"),                                # the Simplified ones
            ("ja_JP.UTF-8", "展開先フォルダーを使用できません:", "同じ名前"),
            ("ru_RU.UTF-8", "The destination folder cannot be used:", "A file of that name"),  # not carried
            ("en_GB.UTF-8", "The destination folder cannot be used:", "A file of that name"),
        ]
        for locale, head, reason in cases:
            with self.subTest(locale):
                set_locale(self, locale)
                log = os.path.join(SCRATCH, "refused-%s.log" % locale.split(".")[0])
                temp = self.private_temp_dir()
                run = qvtest.run_package(SAMPLE, '/s /o:skip /d "%s" /log="%s"' % (
                    qvtest.to_windows_path(os.path.join(blocker, "sub")), qvtest.to_windows_path(log)),
                    temp_dir=temp)
                self.assertEqual((4, []), (run.exit_code, run.windows))
                with open(log, encoding="utf-8-sig") as f:
                    text = f.read()
                self.assertIn(head, text)
                self.assertIn(reason, text)
                self.assertNoWorkFolderLeft(temp)

    def test_a_library_that_chooses_nothing_keeps_english(self):
        """A runtime library without the choice (the recording stand-in): SELLANG stays
        English and QVLANGID 1033, whatever the locale."""
        files = pkgtools.extract_all(self.sample.runtime)
        with open(os.path.join(BIN, "tests", "recordcore.dll"), "rb") as f:
            files["QVCore.dll"] = f.read()
        package = self.package("recorded", files)
        set_locale(self, "de_DE.UTF-8")
        report = os.path.join(SCRATCH, "recorded-report.txt")
        destination = os.path.join(SCRATCH, "recorded")
        temp = self.private_temp_dir()
        with self.driver() as driver:
            driver.env("QVTEST_REPORT", qvtest.to_windows_path(report))
            driver.start(package, '/s /d "%s"' % qvtest.to_windows_path(destination), temp_dir=temp)
            self.assertEqual(("exit", 0), driver.wait(120))
        with open(report, encoding="utf-8") as f:
            variables = dict(line.split("=", 1) for line in f.read().splitlines())
        self.assertEqual(("English", "1033"), (variables["SELLANG"], variables["QVLANGID"]))


if __name__ == "__main__":
    qvtest.main()
