"""Halvorn Kestro Python API Driver.

Connects to a data server, reads and writes node values, streams samples into numpy arrays,
runs measurement modules and saves their results, finds instruments on the network and
compiles sequencer programs:

    >>> import vornak.core as core
    >>> daq = core.qvDAQServer("localhost", 8004, 6)       # host, port, API level
    >>> daq.setDouble("/dev1234/oscs/0/freq", 1e5)
    >>> daq.subscribe("/dev1234/demods/0/sample")
    >>> data = daq.poll(1.0, 100, 0, True)                 # one second of samples
    >>> x = data["/dev1234/demods/0/sample"]["x"]          # a numpy array

Failures raise the classes of vornak.core.errors, all subclasses of errors.CoreError.
help(core.qvDAQServer), help(core.ModuleBase) and help(core.qvDiscovery) go on from here.
"""
from . import _core
from ._core import (
    AwgModule,
    DataAcquisitionModule,
    DeviceSettingsModule,
    ImpedanceModule,
    ModuleBase,
    MultiDeviceSyncModule,
    PidAdvisorModule,
    PrecompensationAdvisorModule,
    QuantumAnalyzerModule,
    RecorderModule,
    ScopeModule,
    SweeperModule,
    ZoomFFTModule,
    __commit_hash__,
    __version__,
    _compile_mivo,
    _tracing,
    compile_mivo,
    errors,
    qvDAQServer,
    qvDiscovery,
    qvListEnum,
)

# Written out, not computed, so that type checkers see what `from vornak.core import *` gives;
# a test holds it equal to the public names of the extension module.
__all__ = [
    "AwgModule",
    "DataAcquisitionModule",
    "DeviceSettingsModule",
    "ImpedanceModule",
    "ModuleBase",
    "MultiDeviceSyncModule",
    "PidAdvisorModule",
    "PrecompensationAdvisorModule",
    "QuantumAnalyzerModule",
    "RecorderModule",
    "ScopeModule",
    "SweeperModule",
    "ZoomFFTModule",
    "compile_mivo",
    "errors",
    "qvDAQServer",
    "qvDiscovery",
    "qvListEnum",
]
