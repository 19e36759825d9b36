"""Names that look like templates, through the real stub and runtime library under Wine: a
package titled "Acme #Next" (its destination folder's name), entries named "#Next.txt"
and "100%TEMPDIR%.txt", and destinations given with /d that hold "#ok", "%TEMPDIR%" or a
reference to the arguments themselves. No "#key" and no "%NAME%" in them may be
evaluated: every file lands at exactly <destination>\\<title>\\<name>, and nowhere else."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
import qvtest  # noqa: E402
import pkgtools  # noqa: E402

BUILD = qvtest.build_dir()
BIN = os.path.join(BUILD, "bin")
SCRATCH = os.path.join(BUILD, "test-packages", "literal")
TITLE = "Acme #Next"  # "#Next" is a language key: "&Next >"
PAYLOAD = {
    "#Next.txt": b"next",
    "100%TEMPDIR%.txt": b"temp",
    "#yes/%PARAM1% #ok.txt": b"param",
    "%PARAMS%.txt": b"params",
}
# The destination folders given with /d, each below a fresh folder of its own.
DESTINATIONS = [
    ("a key", "Tools #ok"),
    ("a reference", "100%TEMPDIR%"),
    ("keys in two levels", "#Next/#yes"),
    ("references to the arguments", "%PARAM3% %PARAMS%"),
    ("a reference to the destination", "%DESTPATH%#Back"),
]


def folders(root):
    """Every folder below root, relative, with '/' separators."""
    found = set()
    for base, names, _ in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/"))
    return found


class LiteralNamesTest(qvtest.QvTestCase):
    @classmethod
    def setUpClass(cls):
        qvtest.ensure_wine()
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        cls.package = pkgtools.build_package(
            os.path.join(BIN, "qvpack"), os.path.join(SCRATCH, "payload"), PAYLOAD, os.path.join(SCRATCH, "acme.exe"),
            ["--title", TITLE, "--version", "1.0.0.0", "--maker", "Acme"])

    def test_destinations_and_names_are_taken_as_they_are(self):
        documents = qvtest.documents_dir()
        for index, (what, name) in enumerate(DESTINATIONS):
            with self.subTest(what, destination=name):
                root = os.path.join(SCRATCH, "case%d" % index)
                shutil.rmtree(root, ignore_errors=True)
                os.makedirs(root)
                destination = os.path.join(root, *name.split("/"))
                temp = self.private_temp_dir()
                run = qvtest.run_package(self.package, '/s /d "%s"' % qvtest.to_windows_path(destination),
                                         timeout=180, temp_dir=temp)
                self.assertEqual((0, []), (run.exit_code, run.windows))
                base = name + "/" + TITLE + "/"
                self.assertEqual({base + entry: content for entry, content in PAYLOAD.items()},
                                 pkgtools.tree(root))
                expected = {base + "#yes", name + "/" + TITLE}
                for part in range(len(name.split("/"))):
                    expected.add("/".join(name.split("/")[: part + 1]))
                self.assertEqual(expected, folders(root))
                # Nothing went to %TEMPDIR% (the run's own temporary folder) or to the
                # default parent, the Documents folder.
                self.assertNoWorkFolderLeft(temp)
                self.assertEqual([], os.listdir(temp))
                self.assertFalse(os.path.exists(os.path.join(documents, TITLE)))


# Names with the characters a reader takes for a line break or a change of direction.
CONTROL_PAYLOAD = {
    "a\u2028Exit code 0.txt": b"line separator",
    "b\u0085Exit code 0.txt": b"next line",
    "c\u2029d.txt": b"paragraph separator",
    "e\u202etxt.exe": b"right-to-left override",
    "f\u2066g\u2069.txt": b"isolate",
}


class ControlNamesTest(qvtest.QvTestCase):
    """Entry names and a title holding line and direction controls: qvpack notes each such
    name and shows the title escaped; the stub extracts each file under its real name,
    and its log shows the characters as <U+XXXX>, so that a reader that honours Unicode
    line breaks sees no forged line and nothing turned around."""

    def test_names_with_line_and_direction_controls(self):
        folder = os.path.join(SCRATCH, "controls")
        shutil.rmtree(folder, ignore_errors=True)
        payload = os.path.join(folder, "payload")
        for name, content in CONTROL_PAYLOAD.items():
            os.makedirs(payload, exist_ok=True)
            with open(os.path.join(payload, name), "wb") as f:
                f.write(content)
        package = os.path.join(folder, "controls.exe")
        def build(title):
            return subprocess.run([os.path.join(BIN, "qvpack"), "build", "--payload", payload, "-o", package,
                                   "--title", title, "--dest-folder", "Ctl", "--version", "1.0.0.0", "--maker", "Acme"],
                                  capture_output=True, text=True)
        # A terminal command in a title is refused, and the refusal does not carry it out.
        refused = build("Ctl\x1b[2J\x07")
        self.assertNotEqual(0, refused.returncode)
        self.assertIn('"Ctl<U+001B>[2J<U+0007>"', refused.stderr)
        self.assertFalse(set("\x1b\x07") & set(refused.stdout + refused.stderr))
        built = build("Ctl\u202eA")
        self.assertEqual(0, built.returncode, built.stderr)
        self.assertIn('"Ctl<U+202E>A"', built.stdout)
        for name in CONTROL_PAYLOAD:
            shown = "".join("<U+%04X>" % ord(c) if ord(c) in (0x85, 0x2028, 0x2029, 0x202E, 0x2066, 0x2069) else c
                            for c in name)
            self.assertIn('qvpack: note: payload entry "%s": the name holds a line or direction control' % shown,
                          built.stderr)
        destination = os.path.join(folder, "dest")
        log = os.path.join(folder, "run.log")
        temp = self.private_temp_dir()
        run = qvtest.run_package(package, '/s /d "%s" /log=%s' % (qvtest.to_windows_path(destination),
                                                                   qvtest.to_windows_path(log)),
                                 timeout=180, temp_dir=temp)
        self.assertEqual((0, []), (run.exit_code, run.windows))
        self.assertEqual({"Ctl/" + name: content for name, content in CONTROL_PAYLOAD.items()},
                         pkgtools.tree(destination))
        with open(log, "rb") as f:
            text = f.read().decode("utf-8")
        lines = text.split("\r\n")[:-1]
        self.assertEqual(lines, text.splitlines(), "a line break of Unicode's own is in the log")
        self.assertEqual("Exit code: 0", lines[-1])
        extracted = sorted(line for line in lines if line.startswith("Extracted: "))
        self.assertEqual(["<U+2028>Exit code 0.txt", "<U+0085>Exit code 0.txt", "<U+2029>d.txt", "<U+202E>txt.exe",
                          "<U+2066>g<U+2069>.txt"], [line[line.rindex("\\") + 2:] for line in extracted])
        self.assertNoWorkFolderLeft(temp)

if __name__ == "__main__":
    unittest.main(verbosity=2)
