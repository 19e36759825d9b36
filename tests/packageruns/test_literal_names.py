"""Names that look like templates, through the real stub and runtime library under Wine: a
package titled "Acme #Next" (its destination folder's name), entries named "#Next.txt"
and "100%TEMPDIR%.txt", and destinations given with /d that hold "#ok", "%TEMPDIR%" or a
reference to the arguments themselves. No "#key" and no "%NAME%" in them may be
evaluated: every file lands at exactly <destination>\\<title>\\<name>, and nowhere else."""
import os
import shutil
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
