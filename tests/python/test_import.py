import re
import sys

import pytest

import vornak.core as core
from vornak.core import errors
from tests.python.fresh_interpreter import run_fresh_interpreter


def test_module_reports_version_and_commit():
    assert re.fullmatch(r"\d+\.\d+\.\d+", core.__version__)
    assert re.fullmatch(r"[0-9a-f]{40}", core.__commit_hash__)
    assert core._core.__doc__ == "Halvorn Kestro Python API Driver."
    # The package's own docstring begins with the module's and goes on with an example.
    assert core.__doc__.startswith(core._core.__doc__ + "\n") and ">>> daq = core.qvDAQServer(" in core.__doc__


def test_errors_submodule_is_importable_by_full_name():
    assert sys.modules["vornak.core.errors"] is core._core.errors
    import vornak.core.errors as by_name

    assert by_name is errors


@pytest.mark.parametrize(
    "name, builtin",
    [
        ("CoreError", RuntimeError),
        ("TimeoutError", TimeoutError),
        ("ConnectionError", ConnectionError),
        ("SampleLossError", EOFError),
        ("ReadOnlyError", RuntimeError),
        ("WriteOnlyError", RuntimeError),
        ("NotFoundError", RuntimeError),
        ("DeviceInUseError", RuntimeError),
        ("DeviceNotFoundError", RuntimeError),
        ("InvalidArgumentError", RuntimeError),
        ("InvalidKeywordError", RuntimeError),
        ("DeviceInterfaceError", RuntimeError),
    ],
)
def test_error_classes_derive_from_core_error_and_their_builtin(name, builtin):
    cls = getattr(errors, name)
    assert cls.__name__ == name
    assert issubclass(cls, errors.CoreError)
    assert issubclass(cls, builtin)
    instance = cls("message", 0x800D)
    assert str(instance) == "message"
    assert instance.code == 0x800D


def test_error_string_and_code_without_arguments():
    assert str(errors.CoreError()) == ""
    assert errors.CoreError().code is None
    assert str(errors.CoreError("text")) == "text"
    assert errors.CoreError("text").code is None
    with pytest.raises(AttributeError):
        errors.CoreError("t", 1).code = 2


def test_os_error_subclasses_keep_the_bare_message():
    assert str(errors.TimeoutError("late", 0x800D)) == "late"
    assert str(errors.ConnectionError("gone", 0x800C)) == "gone"


def test_import_without_numpy_fails_with_a_clear_message_and_the_interpreter_lives_on():
    done = run_fresh_interpreter(
        """
        import sys
        sys.modules["numpy"] = None  # makes every import of numpy fail
        try:
            import vornak.core
        except ImportError as e:
            print("refused:", e)
        print("still running")
        """)
    assert done.stdout.splitlines() == ["refused: Failed to import numpy. Is it installed?", "still running"]
