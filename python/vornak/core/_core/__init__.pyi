"""
Halvorn Kestro Python API Driver.
"""
from __future__ import annotations
import typing
from typing_extensions import deprecated
from . import errors
from . import _tracing
class qvDiscovery:
    """
    Class to find devices and get their connectivity properties.
    """
    def __init__(self) -> None:
        ...
    def find(self, dev: str) -> str:
        """
        Return the device id for a given device address.
        
        Args:
            dev: Device address: a serial (e.g. 'dev1234'), a device name with optional
                family prefix, domain and port, an IP address or a host name.
        
        Returns:
            Device id.
        """
    def findAll(self) -> list:
        """
        Return a list of all discoverable devices.
        
        Returns:
            List of the device ids found, each once.
        """
    def get(self, dev: str) -> dict:
        """
        Return the device properties for a given device id.
        
        Args:
            dev: Device id, as returned by find() or findAll().
        
        Returns:
            Dictionary of the device's connectivity properties.
        """
    def setDebugLevel(self, severity: int) -> None:
        """
        Set debug level.
        
        Args:
            severity: Minimum severity of the log records written (0 trace, 1 debug,
                2 info, 3 status, 4 warning, 5 error, 6 fatal).
        """
class qvDAQServer:
    """
    Class to connect with a Halvorn data server.

    One object is one connection to a data server, which owns the instruments and shows each
    of them as a tree of nodes such as '/dev1234/demods/0/sample'. Get and set node values,
    subscribe to streaming nodes and poll their samples into numpy arrays, and make measurement
    modules (dataAcquisitionModule(), sweep(), ...), which run on connections of their own.

    Args:
        host: Host name or address of the computer that runs the data server.
        port: Its port, 8004 for a data server.
        api_level: The generation of the interface that the program expects: 0, 1, 4, 5 or 6.
            Levels 0 and 1 deliver values without time stamps, as the oldest programs expect;
            4 and above add them, and 6, the newest, is the one for new programs.

    Example:
        >>> import vornak.core as core
        >>> daq = core.qvDAQServer('localhost', 8004, 6)
        >>> daq.setDouble('/dev1234/oscs/0/freq', 1e5)
        >>> daq.subscribe('/dev1234/demods/0/sample')
        >>> data = daq.poll(1.0, 100, 0, True)
        >>> x = data['/dev1234/demods/0/sample']['x']

    Failures raise the classes of vornak.core.errors, all subclasses of errors.CoreError.
    """
    @typing.overload
    def __init__(self, host: str, port: int) -> None:
        """
        Connect to a data server.

        Args:
            host: Host string e.g. '127.0.0.1' for localhost.
            port: Port number e.g. 8004 for the data server.

        The API level is 6, with a DeprecationWarning: name the level, qvDAQServer(host, port, 6).
        """
    @typing.overload
    def __init__(self, host: str, port: int, api_level: int) -> None:
        """
        Connect to a data server.

        Args:
            host: Host string e.g. '127.0.0.1' for localhost.
            port: Port number e.g. 8004 for the data server.
            api_level: API level number: 0, 1, 4, 5 or 6 (see the class).
        """
    def asyncGetAsEvent(self, path: str) -> None:
        """
        Trigger an event on the specified node.
        
        Args:
            path: Path string of the node.
        """
    def asyncSetDouble(self, path: str, value: float) -> None:
        """
        Asynchronously set the value as double for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def asyncSetInt(self, path: str, value: int) -> None:
        """
        Asynchronously set the value as integer for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def asyncSetString(self, path: str, value: str) -> None:
        """
        Asynchronously set the value as string for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def connect(self) -> None:
        """
        Initiate the connection to the data server.
        """
    def connectDevice(self, dev: str, interface: str, params: str = '') -> None:
        """
        Connect with the data server to a specified device.
        
        Args:
            dev: Device serial.
            interface: Device interface.
            params: Optional interface parameters string.
        """
    def disconnect(self) -> None:
        """
        Disconnects from the data server.
        """
    def disconnectDevice(self, dev: str) -> None:
        """
        Disconnect a device from the data server.
        """
    def echoDevice(self, dev: str) -> None:
        """
        Deprecated, see the 'sync' command.
        """
    def flush(self) -> None:
        """
        Deprecated, see the 'sync' command.
        """
    def get(self, paths: str, *args, **kwargs) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        
        Args:
            paths: Node path or path pattern, several joined by commas.
            *args: flat (bool), then flags as vornak.core.qvListEnum values.
            **kwargs: flat, and flags by name: settingsonly (False), subscribedonly (False),
                basechannelonly (False), excludevectors (False). The default flags are
                settingsonly.
        
        Returns:
            The nodes' values by path.
        """
    def getAsEvent(self, path: str) -> None:
        """
        Trigger an event on the specified node.
        
        Args:
            path: Path string of the node.
        """
    def getAuxInSample(self, path: str) -> dict:
        """
        Returns a single auxin sample.
        
        Args:
            path: Path string of the node.
        """
    def getByte(self, path: str) -> str:
        """
        Get a byte array (string) value from the specified node.
        
        Args:
            path: Path string of the node.
        """
    def getComplex(self, path: str) -> complex:
        """
        Get a complex double value from the specified node.
        
        Args:
            path: Path string of the node.
        """
    def getConnectionAPILevel(self) -> int:
        """
        Returns qvAPI level used for the active connection.
        """
    def getDIO(self, path: str) -> dict:
        """
        Returns a single DIO sample.
        
        Args:
            path: Path string of the node.
        """
    def getDebugLogpath(self) -> str:
        """
        Path where logfiles are stored.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        
        Args:
            path: Path string of the node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.

        Args:
            path: Path string of the node.
        """
    def getList(self, path: str, flags: int = 8) -> list:
        """
        DEPRECATED: superseded by get(...).
        
        Args:
            path: Node path or path pattern.
            flags: QV_LIST_NODES_SETTINGSONLY 0x08 (default) or QV_LIST_NODES_ALL 0x00 (all nodes).
        """
    def getSample(self, path: str) -> dict:
        """
        Returns a single demodulator sample (including DIO and AuxIn).
        
        Args:
            path: Path string of the node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        
        Args:
            path: Path string of the node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        
        Args:
            path: Path string of the node.
        """
    def help(self, path: str) -> None:
        """
        Prints a well-formatted description of a node.
        
        Args:
            path: Path string of the node.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Node path or path pattern, several joined by commas.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a list of nodes with description found at the specified path.
        
        Args:
            path: Node path or path pattern, several joined by commas.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), getonly, excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def logOff(self) -> None:
        """
        Disables logging of commands sent to a server.
        """
    def logOn(self, flags: int, filename: str, style: int = 2) -> None:
        """
        Enables logging of commands sent to a server.
        
        Args:
            flags: Flags (LOG_NONE: 0x00000000, LOG_SET_DOUBLE: 0x00000001, ...).
            filename: Log file name.
            style: Log style (LOG_STYLE_TELNET: 0, LOG_STYLE_MATLAB: 1, LOG_STYLE_PYTHON: 2).
        """
    def poll(self, recording_time_s: float, timeout_ms: int, flags: int = 0, flat: bool = False) -> dict[str, typing.Any]:
        """
        Poll all Events available before and within an given time period.
        
        Args:
            recording_time_s: Time in seconds to record data (0 to 36000).
            timeout_ms: Timeout in milliseconds (at most 100000).
            flags: Poll flags: DEFAULT 0x0000, FILL 0x0001 (fill holes), THROW 0x0004 (throw
                EOFError when sample loss is detected, only together with DETECT), DETECT 0x0008
                (detect data loss holes).
            flat: Return a flat dictionary keyed by node path instead of a nested one.
        """
    def pollEvent(self, timeout_ms: int) -> dict:
        """
        Poll a single Event.
        
        Args:
            timeout_ms: Timeout in milliseconds.
        """
    def programRT(self, dev: str, filename: str) -> None:
        """
        Program RT.

        Loads a real-time program file onto the device.

        Args:
            dev: Device serial.
            filename: Path of the program file.
        """
    def revision(self) -> int:
        """
        Get the revision number of the Python interface of Halvorn.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple nodes.
        
        Two or more pairs are set in one transaction.
        
        Args:
            items: List of (path, value) pairs.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified parameter node value.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def setByte(self, path: str, value: str) -> None:
        """
        Set the value as byte array (string) for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def setComplex(self, path: str, value: complex) -> None:
        """
        Set the value as complex double for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def setDebugLevel(self, severity: int) -> None:
        """
        Enables debug log and sets the debug level.

        The log is the process's: records go to the console and to a file in the folder that
        getDebugLogpath() names (setDebugLogpath() changes it).

        Args:
            severity: The lowest severity logged: 0 trace, 1 debug, 2 info, 3 status, 4 warning,
                5 error, 6 fatal.
        """
    def setDebugLevelConsole(self, severity: int) -> None:
        """
        Enables debug log and sets the debug level for the console output.

        Args:
            severity: The lowest severity logged: 0 trace, 1 debug, 2 info, 3 status, 4 warning,
                5 error, 6 fatal.
        """
    def setDebugLevelFile(self, severity: int) -> None:
        """
        Enables debug log and sets the debug level for the file output.

        Args:
            severity: The lowest severity logged: 0 trace, 1 debug, 2 info, 3 status, 4 warning,
                5 error, 6 fatal.
        """
    def setDebugLogpath(self, path: str) -> None:
        """
        Sets the path where logfiles are stored.
        """
    def setDeprecated(self, items: typing.Any) -> None:
        """
        DEPRECATED: superseded by set(...).
        
        Args:
            items: List of (path, value) pairs.
        """
    def setDouble(self, path: str, value: float) -> None:
        """
        Set the value as double for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def setInt(self, path: str, value: int) -> None:
        """
        Set the value as integer for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def setString(self, path: str, value: str) -> None:
        """
        Set the value as string for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def setVector(self, path: str, value: typing.Any) -> None:
        """
        Set the value for a specified vector node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def subscribe(self, path: typing.Any) -> None:
        """
        Subscribe to one or several nodes.
        
        Args:
            path: Path string of the node, or a list of them.
        """
    def sync(self) -> None:
        """
        Synchronize all data paths.
        """
    def syncSetDouble(self, path: str, value: float) -> float:
        """
        Synchronously set the value as double for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def syncSetInt(self, path: str, value: int) -> int:
        """
        Synchronously set the value as integer for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def syncSetString(self, path: str, value: str) -> None:
        """
        Synchronously set the value as string for a specified node.
        
        Args:
            path: Path string of the node.
            value: Value to set.
        """
    def unsubscribe(self, path: typing.Any) -> None:
        """
        Unsubscribe data streams.
        
        Args:
            path: Path string of the node, or a list of them.
        """
    def update(self) -> None:
        """
        Check if additional devices are attached.
        """
    def version(self) -> str:
        """
        Get version string of the Python interface of Halvorn.
        """
    def writeDebugLog(self, severity: int, message: str) -> None:
        """
        Outputs message to the debug log (if enabled).
        """
    @property
    def _debug(self) -> bool:
        """
        Nodes return additional debug information if enabled.
        """
    @_debug.setter
    def _debug(self, arg1: bool) -> None:
        ...
    @property
    def api_level(self) -> int:
        """
        The qvAPI level used for the active connection.
        
        .. versionadded:: 22.08
        """
    @property
    def host(self) -> str:
        """
        The host used for the active connection.
        
        .. versionadded:: 22.08
        """
    @property
    def port(self) -> int:
        """
        The port used for the active connection.
        
        .. versionadded:: 22.08
        """
    def awgModule(self) -> AwgModule:
        """
        Create a AwgModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    def dataAcquisitionModule(self) -> DataAcquisitionModule:
        """
        Create a DataAcquisitionModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    def deviceSettings(self) -> DeviceSettingsModule:
        """
        Create a DeviceSettingsModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    @deprecated("use deviceSettings() without arguments")
    def deviceSettings(self, timeout_ms: int) -> DeviceSettingsModule:
        """
        DEPRECATED, use deviceSettings() without arguments. The timeout is ignored.
        """
    def impedanceModule(self) -> ImpedanceModule:
        """
        Create a ImpedanceModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    def multiDeviceSyncModule(self) -> MultiDeviceSyncModule:
        """
        Create a MultiDeviceSyncModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    def pidAdvisor(self) -> PidAdvisorModule:
        """
        Create a PidAdvisorModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    @deprecated("use pidAdvisor() without arguments")
    def pidAdvisor(self, timeout_ms: int) -> PidAdvisorModule:
        """
        DEPRECATED, use pidAdvisor() without arguments. The timeout is ignored.
        """
    def precompensationAdvisor(self) -> PrecompensationAdvisorModule:
        """
        Create a PrecompensationAdvisorModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    def quantumAnalyzerModule(self) -> QuantumAnalyzerModule:
        """
        Create a QuantumAnalyzerModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    def record(self) -> RecorderModule:
        """
        Create a RecorderModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    @deprecated("use record() without arguments")
    def record(self, duration_s: float, timeout_ms: int, flags: int = 1) -> RecorderModule:
        """
        DEPRECATED, use record() without arguments. For duration and flags set 'buffersize' and 'flags' params on the created module. The timeout is ignored.

        Args:
            duration_s: Recording duration in seconds.
            timeout_ms: Ignored.
            flags: FILL 0x0001, ALIGN 0x0002 (align data that contains a timestamp),
                THROW 0x0004, DETECT 0x0008.
        """
    def scopeModule(self) -> ScopeModule:
        """
        Create a ScopeModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    def sweep(self) -> SweeperModule:
        """
        Create a SweeperModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    @deprecated("use sweep() without arguments")
    def sweep(self, timeout_ms: int) -> SweeperModule:
        """
        DEPRECATED, use sweep() without arguments. The timeout is ignored.
        """
    @typing.overload
    def zoomFFT(self) -> ZoomFFTModule:
        """
        Create a ZoomFFTModule object.

        This will start a thread for running an asynchronous module.

        Returns:
            Created module instance.
        """
    @typing.overload
    @deprecated("use zoomFFT() without arguments")
    def zoomFFT(self, timeout_ms: int) -> ZoomFFTModule:
        """
        DEPRECATED, use zoomFFT() without arguments. The timeout is ignored.
        """
class ModuleBase:
    """
    Base class of the measurement modules.

    A module runs in a thread of its own, on a connection of its own to the data server, until
    clear() ends it or its last Python reference goes. The factories of qvDAQServer make them.
    The usual order of calls, here for a data acquisition module:

        module = daq.dataAcquisitionModule()
        module.set('device', 'dev1234')                  # parameters: see help()
        module.set('grid/cols', 100)
        module.subscribe('/dev1234/demods/0/sample.x')   # what it measures
        module.execute()                                 # start
        while not module.finished():                     # or watch progress()
            time.sleep(0.1)
        module.save('first_grid')                        # a file below 'save/directory'
        result = module.read(True)                       # results, as numpy arrays
        module.clear()                                   # end its thread
    """
    def clear(self) -> None:
        """
        End the module thread.
        """
    def execute(self) -> None:
        """
        Start the module execution.
        """
    def finish(self) -> None:
        """
        Stop the execution.
        """
    def finished(self) -> bool:
        """
        Check if the execution has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the execution.
        """
    def read(self, flat: bool = False) -> dict[str, typing.Any]:
        """
        Read the module output data.
        """
    def save(self, filename: str) -> None:
        """
        Save measured data to file.

        Args:
            filename: Name of the file, not a path: the module writes it in the background,
                in the format that 'save/fileformat' names, into a new numbered folder below the
                folder of 'save/directory' (characters that a file name cannot hold are removed).
                'save/save' reads 1 until the file is written.

        The file holds what the module holds when the call is made, also during a run; a name
        other than the current 'save/filename' then starts the run over. clear(), del and the
        end of the program wait until the file is written; clear() raises a save that was not.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Subscribe to one or several nodes.
        """
    def trigger(self) -> None:
        """
        Execute a manual trigger, if applicable.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Unsubscribe from one or several nodes.
        """
class RecorderModule(ModuleBase):
    """
    Records node data, started by software triggers.

    Made by qvDAQServer.record(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the recording thread.
        """
    def execute(self) -> None:
        """
        Start the recorder.
        """
    def finish(self) -> None:
        """
        Stop recording.
        """
    def finished(self) -> bool:
        """
        Check if the recording has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the execution.
        """
    def read(self, flat: bool = False) -> dict[str, typing.Any]:
        """
        Read recorded data.
        """
    def save(self, filename: str) -> None:
        """
        Save measured data to file.

        Args:
            filename: Name of the file, not a path: the module writes it in the background,
                in the format that 'save/fileformat' names, into a new numbered folder below the
                folder of 'save/directory' (characters that a file name cannot hold are removed).
                'save/save' reads 1 until the file is written.

        The file holds what the module holds when the call is made, also during a run; a name
        other than the current 'save/filename' then starts the run over. clear(), del and the
        end of the program wait until the file is written; clear() raises a save that was not.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Subscribe to one or several nodes.
        """
    def trigger(self) -> None:
        """
        Execute a manual trigger.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Unsubscribe from one or several nodes.
        """
class SweeperModule(ModuleBase):
    """
    Sweeps a frequency or another parameter, with settling, averaging and bandwidth control.

    Made by qvDAQServer.sweep(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the sweeper thread.
        """
    def execute(self) -> None:
        """
        Start the sweeper.
        """
    def finish(self) -> None:
        """
        Stop sweeping.
        """
    def finished(self) -> bool:
        """
        Check if the sweep has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the measurement.
        """
    def read(self, flat: bool = False) -> dict[str, typing.Any]:
        """
        Read sweep data.
        """
    def save(self, filename: str) -> None:
        """
        Save sweeper data to file.

        Args:
            filename: Name of the file, not a path: the module writes it in the background,
                in the format that 'save/fileformat' names, into a new numbered folder below the
                folder of 'save/directory' (characters that a file name cannot hold are removed).
                'save/save' reads 1 until the file is written.

        The file holds what the module holds when the call is made, also during a run; a name
        other than the current 'save/filename' then starts the run over. clear(), del and the
        end of the program wait until the file is written; clear() raises a save that was not.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Subscribe to one or several nodes.
        """
    def trigger(self) -> None:
        """
        Execute a manual trigger.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Unsubscribe from one or several nodes.
        """
class ZoomFFTModule(ModuleBase):
    """
    Computes fine-grained spectra of demodulator samples.

    Made by qvDAQServer.zoomFFT(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the zoom FFT thread.
        """
    def execute(self) -> None:
        """
        Start the zoom FFT.
        """
    def finish(self) -> None:
        """
        Stop the zoom FFT.
        """
    def finished(self) -> bool:
        """
        Check if the zoom FFT has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the measurement.
        """
    def read(self, flat: bool = False) -> dict[str, typing.Any]:
        """
        Read zoom FFT data.
        """
    def save(self, filename: str) -> None:
        """
        Save zoom FFT data to file.

        Args:
            filename: Name of the file, not a path: the module writes it in the background,
                in the format that 'save/fileformat' names, into a new numbered folder below the
                folder of 'save/directory' (characters that a file name cannot hold are removed).
                'save/save' reads 1 until the file is written.

        The file holds what the module holds when the call is made, also during a run; a name
        other than the current 'save/filename' then starts the run over. clear(), del and the
        end of the program wait until the file is written; clear() raises a save that was not.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Subscribe to one or several nodes.
        """
    def trigger(self) -> None:
        """
        Execute a manual trigger.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Unsubscribe from one or several nodes.
        """
class DeviceSettingsModule(ModuleBase):
    """
    Saves, loads and applies an instrument's settings as XML files.

    Made by qvDAQServer.deviceSettings(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the deviceSettings thread.
        """
    def execute(self) -> None:
        """
        Execute the save/load command.
        """
    def finish(self) -> None:
        """
        Stop the load/save command.
        """
    def finished(self) -> bool:
        """
        Check if the command execution has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the command.
        """
    def read(self, flat: bool = False) -> dict[str, typing.Any]:
        """
        Read device settings.
        """
    def save(self, path: str) -> None:
        """
        Not relevant for the deviceSettings module.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Not relevant for the deviceSettings module.
        """
    def trigger(self) -> None:
        """
        Not applicable to this module.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Not relevant for the deviceSettings module.
        """
class PidAdvisorModule(ModuleBase):
    """
    Advises PID controller parameters from a model of the set-up.

    Made by qvDAQServer.pidAdvisor(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the pidAdvisor thread.
        """
    def execute(self) -> None:
        """
        Starts the pidAdvisor if not yet running.
        """
    def finish(self) -> None:
        """
        Stop the pidAdvisor.
        """
    def finished(self) -> bool:
        """
        Check if the command execution has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the command.
        """
    def read(self, flat: bool = False) -> dict[str, typing.Any]:
        """
        Read pidAdvisor data.
        """
    def save(self, filename: str) -> None:
        """
        Save PID advisor data to file.

        Args:
            filename: Name of the file, not a path: the module writes it in the background,
                in the format that 'save/fileformat' names, into a new numbered folder below the
                folder of 'save/directory' (characters that a file name cannot hold are removed).
                'save/save' reads 1 until the file is written.

        The file holds what the module holds when the call is made, also during a run; a name
        other than the current 'save/filename' then starts the run over. clear(), del and the
        end of the program wait until the file is written; clear() raises a save that was not.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Subscribe to one or several nodes.
        """
    def trigger(self) -> None:
        """
        Not applicable to this module.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Unsubscribe from one or several nodes.
        """
class PrecompensationAdvisorModule(ModuleBase):
    """
    Advises the filters that precompensate a signal output's distortions.

    Made by qvDAQServer.precompensationAdvisor(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Subscribe to one or several nodes.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Unsubscribe from one or several nodes.
        """
class AwgModule(ModuleBase):
    """
    Compiles a sequencer program and uploads it to an instrument's AWG.

    Made by qvDAQServer.awgModule(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the awgModule thread.
        """
    def execute(self) -> None:
        """
        Starts the awgModule if not yet running.
        """
    def finish(self) -> None:
        """
        Stop the awgModule.
        """
    def finished(self) -> bool:
        """
        Check if the command execution has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the command.
        """
    def save(self, path: str) -> None:
        """
        Not relevant for the awgModule module.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Not relevant for the awgModule module.
        """
    def trigger(self) -> None:
        """
        Not applicable to this module.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Not relevant for the awgModule module.
        """
class ImpedanceModule(ModuleBase):
    """
    Calibrates impedance measurements (open, short, load) and keeps calibration files.

    Made by qvDAQServer.impedanceModule(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the ImpedanceModule thread.
        """
    def execute(self) -> None:
        """
        Starts the ImpedanceModule if not yet running.
        """
    def finish(self) -> None:
        """
        Stop the ImpedanceModule.
        """
    def finished(self) -> bool:
        """
        Check if the command execution has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the command.
        """
    def save(self, filename: str) -> None:
        """
        Not relevant for the ImpedanceModule.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Not relevant for the ImpedanceModule.
        """
    def trigger(self) -> None:
        """
        Not applicable to this module.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Not relevant for the ImpedanceModule.
        """
class MultiDeviceSyncModule(ModuleBase):
    """
    Synchronises several instruments.

    Made by qvDAQServer.multiDeviceSyncModule(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the MultiDeviceSyncModule thread.
        """
    def execute(self) -> None:
        """
        Starts the MultiDeviceSyncModule if not yet running.
        """
    def finish(self) -> None:
        """
        Stop the MultiDeviceSync.
        """
    def finished(self) -> bool:
        """
        Check if the command execution has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the command.
        """
    def save(self, filename: str) -> None:
        """
        Not relevant for the multiDeviceSyncModule.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Not relevant for the multiDeviceSyncModule.
        """
    def trigger(self) -> None:
        """
        Not applicable to this module.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Not relevant for the multiDeviceSyncModule.
        """
class ScopeModule(ModuleBase):
    """
    Assembles and averages scope shots.

    Made by qvDAQServer.scopeModule(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the ScopeModule thread.
        """
    def execute(self) -> None:
        """
        Starts the ScopeModule if not yet running.
        """
    def finish(self) -> None:
        """
        Stop the scope.
        """
    def finished(self) -> bool:
        """
        Scope module is always running, use progress instead!
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the command.
        """
    def read(self, flat: bool = False) -> dict[str, typing.Any]:
        """
        Read scope data.
        """
    def save(self, filename: str) -> None:
        """
        Save scope data to file.

        Args:
            filename: Name of the file, not a path: the module writes it in the background,
                in the format that 'save/fileformat' names, into a new numbered folder below the
                folder of 'save/directory' (characters that a file name cannot hold are removed).
                'save/save' reads 1 until the file is written.

        The file holds what the module holds when the call is made, also during a run; a name
        other than the current 'save/filename' then starts the run over. clear(), del and the
        end of the program wait until the file is written; clear() raises a save that was not.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Subscribe to one or several nodes.
        """
    def trigger(self) -> None:
        """
        Not applicable to this module.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Unsubscribe from one or several nodes.
        """
class DataAcquisitionModule(ModuleBase):
    """
    Acquires triggered or continuous data of any nodes onto a common time grid, with FFTs.

    Made by qvDAQServer.dataAcquisitionModule(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    def clear(self) -> None:
        """
        End the acquisition thread.
        """
    def execute(self) -> None:
        """
        Start the data acquisition.
        """
    def finish(self) -> None:
        """
        Stop the acquisition.
        """
    def finished(self) -> bool:
        """
        Check if the acquisition has finished.
        """
    def get(self, path: str, flat: bool = False) -> dict[str, typing.Any]:
        """
        Return a dict with all nodes from the specified sub-tree.
        """
    def getDouble(self, path: str) -> float:
        """
        Get a double value from the specified node.
        """
    def getInt(self, path: str) -> int:
        """
        Get an integer value from the specified node.
        """
    def getString(self, path: str) -> str:
        """
        Get a string value from the specified node.
        """
    def getStringUnicode(self, path: str) -> str:
        """
        Get a unicode encoded string value from the specified node.
        """
    def help(self, path: str = '*') -> None:
        """
        Prints a well-formatted description of a module parameter.
        """
    def listNodes(self, path: str, *args, **kwargs) -> list:
        """
        This function returns a list of node names found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),
                settingsonly (False), streamingonly (False), subscribedonly (False),
                basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).
        
        Returns:
            List of node paths.
        """
    def listNodesJSON(self, path: str, *args, **kwargs) -> str:
        """
        Returns a json dict of all nodes found at the specified path.
        
        Args:
            path: Module node path or path pattern.
            *args: Flags as vornak.core.qvListEnum values, combined with '|'.
            **kwargs: Flags by name: settingsonly (False), streamingonly (False),
                subscribedonly (False), basechannelonly (False), excludestreaming (False),
                excludevectors (False); recursive, absolute and leavesonly are enforced.
        
        Returns:
            JSON text describing the nodes.
        """
    def progress(self) -> typing.Any:
        """
        Reports the progress of the measurement.
        """
    def read(self, flat: bool = False) -> dict[str, typing.Any]:
        """
        Read acquired data.
        """
    def save(self, filename: str) -> None:
        """
        Save measured data to file.

        Args:
            filename: Name of the file, not a path: the module writes it in the background,
                in the format that 'save/fileformat' names, into a new numbered folder below the
                folder of 'save/directory' (characters that a file name cannot hold are removed).
                'save/save' reads 1 until the file is written.

        The file holds what the module holds when the call is made, also during a run; a name
        other than the current 'save/filename' then starts the run over. clear(), del and the
        end of the program wait until the file is written; clear() raises a save that was not.
        """
    @typing.overload
    def set(self, path: str, value: typing.Any) -> None:
        """
        Set the specified module parameter value.
        """
    @typing.overload
    def set(self, items: typing.Any) -> None:
        """
        Set multiple module parameter values.
        """
    def subscribe(self, path: str) -> None:
        """
        Subscribe to one or several nodes.
        """
    def trigger(self) -> None:
        """
        Execute a manual trigger.
        """
    def unsubscribe(self, path: str) -> None:
        """
        Unsubscribe from one or several nodes.
        """
class QuantumAnalyzerModule(ModuleBase):
    """
    Reads the results of quantum analysers.

    Made by qvDAQServer.quantumAnalyzerModule(); it runs in a thread of its own, on a connection of its own.
    help() describes its parameters; ModuleBase shows the usual order of calls.
    """
    pass
class qvListEnum:
    """
    Enumeration for listNodes
    
    Members:
    
      all : Default flag, returning a simple listing of the given node.
    
      none : Alias for `vornak.core.qvListEnum.all`, no flags specified.
    
      recursive : Returns the nodes recursively.
    
      absolute : Returns absolute paths.
    
      leavesonly : Returns only nodes that are leaves, which means the they are at
    the outermost level of the tree.
    
      leafsonly : Alias for vornak.core.qvListEnum.leavesonly, deprecated.
    
      settingsonly : Returns only nodes which are marked as setting.
    
      streamingonly : Returns only streaming nodes.
    
      subscribedonly : Returns only subscribed nodes.
    
      basechannel : Returns only one instance of a node in case of multiple
    channels.
    
      getonly : Returns only only nodes which can be used with the get command.
    
      excludestreaming : Excludes streaming nodes.
    
      excludevectors : Excludes vector nodes.
    """
    __members__: typing.ClassVar[dict[str, qvListEnum]]
    absolute: typing.ClassVar[qvListEnum]
    all: typing.ClassVar[qvListEnum]
    basechannel: typing.ClassVar[qvListEnum]
    excludestreaming: typing.ClassVar[qvListEnum]
    excludevectors: typing.ClassVar[qvListEnum]
    getonly: typing.ClassVar[qvListEnum]
    leafsonly: typing.ClassVar[qvListEnum]
    leavesonly: typing.ClassVar[qvListEnum]
    none: typing.ClassVar[qvListEnum]
    recursive: typing.ClassVar[qvListEnum]
    settingsonly: typing.ClassVar[qvListEnum]
    streamingonly: typing.ClassVar[qvListEnum]
    subscribedonly: typing.ClassVar[qvListEnum]
    def __and__(self, other: typing.Any) -> typing.Any:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __ge__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __gt__(self, other: typing.Any) -> bool:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: int) -> None:
        ...
    def __int__(self) -> int:
        ...
    def __invert__(self) -> typing.Any:
        ...
    def __le__(self, other: typing.Any) -> bool:
        ...
    def __lt__(self, other: typing.Any) -> bool:
        ...
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __or__(self, other: typing.Any) -> typing.Any:
        ...
    def __rand__(self, other: typing.Any) -> typing.Any:
        ...
    def __repr__(self) -> str:
        ...
    def __ror__(self, other: typing.Any) -> typing.Any:
        ...
    def __rxor__(self, other: typing.Any) -> typing.Any:
        ...
    def __setstate__(self, state: int) -> None:
        ...
    def __str__(self) -> str:
        ...
    def __xor__(self, other: typing.Any) -> typing.Any:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
__commit_hash__: str
__version__: str

def compile_mivo(code: str, devtype: str, options: str | typing.Iterable[str] = "", index: int = 0, *, cancel: typing.Callable[[], object] | None = None, **kwargs: typing.Any) -> tuple[bytes, dict[str, typing.Any]]:
    """
    Compile the sequencer code.

    This function is a purely static function that does not require an
    active connection to a Data Server.

    .. versionadded:: 22.08

    Args:
        code: Mivo input
        devtype: target device type, e.g., PBAWG8, WQTQC
        options: list of device options, or string of
            options separated by newlines as returned by node
            /dev.../features/options.
        index: index of the AWG core
        samplerate: target sample rate of the sequencer
            Mandatory and only respected for PBAWG. Should match the
            value set on the device:
            `/dev.../system/clocks/sampleclock/freq`.
        sequencer: one of 'qa', 'sg', or 'auto'.
            Mandatory for WQTQC.
        wavepath: path to directory with waveforms. Defaults to
            path used by Kestro UI or AWG Module.
        waveforms: list of CSV waveform files separated by ';'.
            Defaults to an empty list. Set to `None` to include
            all CSV files in `wavepath`.
        filename: name of embedded ELF filename.
        cancel: function without arguments, asked every few
            milliseconds while the compilation runs; a true answer
            stops it with `CoreError` "Compilation cancelled". Ctrl-C
            stops a compilation too.

    Returns:
        Tuple (elf, extra) of binary ELF data for sequencer and extra
        dictionary with compiler output.

    Note:
        The same function is available in the `vornak-mivo-compiler`
        package. `vornak.core.compile_mivo` will forward the call to
        `vornak.mivo_compiler.compile_mivo` if a compatible version of
        this package is installed. A version is compatible if major and
        minor package versions match, and the revision of
        `vornak-mivo-compiler` is greater or equal to the revision of
        `vornak-core`. A warning will be issued if the versions do not
        match.
    """
def _compile_mivo(code: str, devtype: str, options: str | typing.Iterable[str] = "", index: int = 0, *, cancel: typing.Callable[[], object] | None = None, **kwargs: typing.Any) -> tuple[bytes, dict[str, typing.Any]]:
    """
    Compile the sequencer code.

    This function is a purely static function that does not require an
    active connection to a Data Server.

    .. versionadded:: 22.08

    Args:
        code: Mivo input
        devtype: target device type, e.g., PBAWG8, WQTQC
        options: list of device options, or string of
            options separated by newlines as returned by node
            /dev.../features/options.
        index: index of the AWG core
        samplerate: target sample rate of the sequencer
            Mandatory and only respected for PBAWG. Should match the
            value set on the device:
            `/dev.../system/clocks/sampleclock/freq`.
        sequencer: one of 'qa', 'sg', or 'auto'.
            Mandatory for WQTQC.
        wavepath: path to directory with waveforms. Defaults to
            path used by Kestro UI or AWG Module.
        waveforms: list of CSV waveform files separated by ';'.
            Defaults to an empty list. Set to `None` to include
            all CSV files in `wavepath`.
        filename: name of embedded ELF filename.
        cancel: function without arguments, asked every few
            milliseconds while the compilation runs; a true answer
            stops it with `CoreError` "Compilation cancelled". Ctrl-C
            stops a compilation too.

    Returns:
        Tuple (elf, extra) of binary ELF data for sequencer and extra
        dictionary with compiler output.
    """
def _node_value(node: object, debug: bool = False) -> typing.Any:
    """Test-only: converts a node handed over in a capsule."""
