"""A device-settings save that fails says so as the module saves do: the folder or file it could
not write, and why, without the file-system library's own text."""

import time

import pytest

import vornak.core as core
from tests.python.conftest import scenario_fixture
from tests.python.test_settings_modules import ds, run, server  # noqa: F401 (fixtures)

settings_emulator = scenario_fixture("settings")


def raised_save(ds):
    """Runs a save with throwonerror 1; returns the failure it raises at a later call."""
    ds.set("throwonerror", 1)
    with pytest.raises(core.errors.CoreError) as failure:
        run(ds, "save", "dev3001")
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline:
            ds.getString("errortext")
            time.sleep(0.01)
    return str(failure.value)


def test_a_settings_save_into_a_folder_it_cannot_make_names_the_folder(ds, tmp_path):
    blocker = tmp_path / "plain"
    blocker.write_text("a regular file")
    ds.set("path", str(blocker / "below"))
    assert raised_save(ds) == f"Error during saving of settings: Could not create directory '{blocker / 'below'}'. File exists"
    assert ds.getString("errortext") == "Error during saving of settings."
