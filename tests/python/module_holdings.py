"""What a running module holds, seen in a save of it: a read would hand its finished entries
over, a save writes them out and leaves them where they are."""

import shutil
import time
from pathlib import Path


def saved_texts(module, pattern, timeout=60.0):
    """The texts of the files matching `pattern` that one save of the module writes; the saves
    are removed after. The module saves into a folder of its own ("save/directory"), in a text
    format ("save/fileformat" 1, CSV)."""
    module.set("save/save", 1)
    deadline = time.monotonic() + timeout
    while module.getInt("save/save") != 0:
        assert time.monotonic() < deadline, "the save never ended"
        time.sleep(0.02)
    saves = [save for save in Path(module.getString("save/directory")).iterdir() if save.is_dir()]
    texts = [file.read_text() for save in saves for file in save.glob(pattern)]
    for save in saves:
        shutil.rmtree(save)
    return texts
