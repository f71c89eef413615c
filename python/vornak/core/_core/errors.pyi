"""
vornak.core exception classes.
"""
from __future__ import annotations
import builtins
class CoreError(RuntimeError):
    """
    Base error class for all vornak.core exceptions.
    """
    @property
    def code(self) -> int:
        """
        Error code.

        :rtype: int
        """
class ReadOnlyError(CoreError):
    """
    Attempted to write to a read-only node.
    """
class WriteOnlyError(CoreError):
    """
    Attempted to get a write-only node.
    """
class NotFoundError(CoreError):
    """
    Value or node not found.
    """
class DeviceInUseError(CoreError):
    """
    Device is already in use.
    """
class DeviceNotFoundError(CoreError):
    """
    Device not found.
    """
class InvalidArgumentError(builtins.ValueError, CoreError):
    """
    Invalid argument received.
    """
class InvalidKeywordError(CoreError):
    """
    Unknown keyword.
    """
class DeviceInterfaceError(CoreError):
    """
    Device does not support the specified interface.
    """
class SampleLossError(EOFError, CoreError):
    """
    Sample loss found.
    """
class TimeoutError(builtins.TimeoutError, CoreError):
    """
    Timeout expired.
    """
class ConnectionError(builtins.ConnectionError, CoreError):
    """
    Connection error.
    """
