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
    "name, builtin, own_code",
    [
        ("CoreError", RuntimeError, 0x8000),
        ("TimeoutError", TimeoutError, 0x800D),
        ("ConnectionError", ConnectionError, 0x800C),
        ("SampleLossError", EOFError, 0x8021),
        ("ReadOnlyError", RuntimeError, 0x8013),
        ("WriteOnlyError", RuntimeError, 0x8020),
        ("NotFoundError", RuntimeError, 0x4003),
        ("DeviceInUseError", RuntimeError, 0x8015),
        ("DeviceNotFoundError", RuntimeError, 0x801B),
        ("InvalidArgumentError", ValueError, 0x801F),
        ("InvalidKeywordError", RuntimeError, 0x4005),
        ("DeviceInterfaceError", RuntimeError, 0x8016),
    ],
)
def test_error_classes_derive_from_core_error_and_their_builtin(name, builtin, own_code):
    cls = getattr(errors, name)
    assert cls.__name__ == name
    assert issubclass(cls, errors.CoreError)
    assert issubclass(cls, builtin)
    instance = cls("message", 0x800D)
    assert str(instance) == "message"
    assert instance.code == 0x800D
    # Made by a program without a code, it has the code of its class, an int as the stubs say.
    assert cls("message").code == own_code
    assert cls().code == own_code

    class Subclass(cls):
        pass

    assert Subclass("message").code == own_code


def test_error_string_and_code_without_arguments():
    assert str(errors.CoreError()) == ""
    assert errors.CoreError().code == 0x8000
    assert str(errors.CoreError("text")) == "text"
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


def test_a_failure_the_library_raises_in_no_words_of_its_own_is_still_a_core_error():
    # The options check raises a plain C++ runtime error; its class and code are the library's.
    with pytest.raises(errors.CoreError, match="Each device option must be a str or bytes, not int.") as raised:
        core.compile_mivo("wait(100);", "VRXLI", [1], 0)
    assert type(raised.value) is errors.CoreError and raised.value.code == 0x8000
    # The binding's own refusals keep Python's classes.
    with pytest.raises(TypeError):
        core.compile_mivo("wait(100);", "VRXLI", "", "not a core")
