"""The notes under docs/ describe the code as it stands: their figures are of this build, with
no column or row of an earlier one to compare against."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DOCS = sorted((ROOT / "docs").glob("*.md"))

# Words that only make sense beside another build's figures.
EARLIER_BUILD = re.compile(r"\bthe build before\b|\bthis build\b|\bbefore the change\b", re.IGNORECASE)


def table_headers(text):
    return [line for line in text.splitlines() if line.startswith("|") and not line.startswith("|--")]


@pytest.mark.parametrize("doc", DOCS, ids=[doc.name for doc in DOCS])
def test_the_notes_give_the_figures_of_the_code_as_it_stands(doc):
    text = doc.read_text()
    assert not EARLIER_BUILD.findall(text)
    for header in table_headers(text):
        cells = [cell.strip().lower() for cell in header.strip("|").split("|")]
        assert "before" not in cells and not any(cell.startswith("after,") for cell in cells), header
