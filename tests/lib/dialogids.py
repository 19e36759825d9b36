"""The control ids of the runtime library's dialogs, for the tests that drive them: read
from qvcore/dialogids.h, where the stub's pages and the library name them (a test there
checks each against qvdlg.dat), so that a test never types an id of its own."""
import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'qvcore', 'dialogids.h')


def _read_ids():
    with open(_HEADER, encoding='utf-8') as f:
        text = f.read()
    return {name: int(value) for name, value in re.findall(r'\b(k[A-Za-z0-9]+) = (\d+)\b', text)}


_IDS = _read_ids()
# The destination page, the buttons of every page, the final page and the overwrite question.
EDIT = _IDS['kDestinationEditBox']
NEXT = _IDS['kPageNextButton']
RICH = _IDS['kFinalTextBox']
TASK1 = _IDS['kFinalTaskBox1']
OVERWRITE = _IDS['kOverwriteReplaceButton']
FOR_ALL = _IDS['kOverwriteForAllBox']
EXISTING = _IDS['kOverwriteExistingLine']
