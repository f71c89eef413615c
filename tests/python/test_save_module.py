"""Files a module writes when its "save/save" is set to 1, read by independent readers: the
fixture program runs a module whose results are a named tree and saves through its parameters."""

import pytest

from tests.python.save_fixture import save
from tests.python.test_save_mat import DEMOD3, HEADER, check_demod, load

pd = pytest.importorskip("pandas")


def test_module_saves_csv_that_pandas_reads_into_a_new_directory_each_time(tmp_path):
    from tests.python.test_save_files import check_demod_frame, read_csv

    save("module", "demod3", tmp_path, fileformat=1, base="run")
    save("module", "demod3", tmp_path, fileformat=1, base="run")
    for directory in ("run_000", "run_001"):
        frame = read_csv(tmp_path / directory / "dev1234_demods_0_sample_00000.csv")
        check_demod_frame(frame, DEMOD3)
        assert (tmp_path / directory / "structure.xml").read_bytes().startswith(b'<?xml version="1.0"')


def test_module_saves_mat_that_scipy_loads(tmp_path):
    save("module", "mat-demods", tmp_path, fileformat=0, base="run")
    path = tmp_path / "run_000" / "run_00000.mat"
    assert path.read_bytes()[:38] == HEADER
    demods = load(path)["dev1234"][0, 0]["demods"]
    assert demods.shape == (1, 2)
    check_demod(demods[0, 0]["sample"], DEMOD3)


@pytest.mark.parametrize("fileformat, tree, name", [
    (2, "sweeper", "ZPLOT2 ASCII"),
    (3, "sxm-grid", ":SCAN_PIXELS:"),
])
def test_module_saves_zview_and_sxm_files(tmp_path, fileformat, tree, name):
    save("module", tree, tmp_path, fileformat=fileformat, base="run")
    written = [p for p in (tmp_path / "run_000").iterdir() if p.is_file()]
    assert written
    assert any(name.encode() in p.read_bytes() for p in written)
