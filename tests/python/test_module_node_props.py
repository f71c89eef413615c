"""The module node document built into the library, checked against the paths, units and
options that users address modules by."""

import pathlib
import re
import xml.etree.ElementTree as ET

import pytest

DOCUMENT = pathlib.Path(__file__).resolve().parents[2] / "src" / "modules" / "common" / "module_node_props.xml"

# Leaves per module, in document order; "N" stands for an index component.
LEAVES = {
    "common": [
        "save/save", "save/directory", "save/filename", "save/fileformat", "save/csvseparator",
        "save/csvlocale", "save/saveonread",
    ],
    "multiDeviceSyncModule": [
        "devices", "group", "message", "phasesync", "recover", "start", "status",
    ],
    "awgModule": [
        "awg/enable", "compiler/start", "compiler/sourcefile", "compiler/sourcestring", "compiler/upload",
        "compiler/waveforms", "compiler/status", "compiler/statusstring", "elf/upload", "elf/file",
        "elf/status", "elf/checksum", "mds/enable", "mds/group", "device", "index", "sequencertype",
        "directory", "progress",
    ],
    "deviceSettings": [
        "device", "path", "filename", "command", "throwonerror", "errortext", "finished",
    ],
    "impedanceModule": [
        "directory", "calibrate", "device", "step", "mode", "status", "loads/0/r", "loads/0/c", "loads/1/r",
        "loads/1/c", "loads/2/r", "loads/2/c", "loads/3/r", "loads/3/c", "freq/start", "freq/stop",
        "freq/samplecount", "highimpedanceload", "openstep", "expectedstatus", "message", "comment",
        "validation", "precision", "todevice", "progress", "filename", "path", "save", "load",
    ],
    "pidAdvisor": [
        "calculate", "response", "todevice", "pid/p", "pid/i", "pid/d", "pid/dlimittimeconstant",
        "pid/autobw", "pid/autolimit", "pid/mode", "pid/rate", "pid/targetbw", "pid/type", "demod/harmonic",
        "demod/order", "demod/timeconstant", "display/freqstart", "display/freqstop", "display/timestart",
        "display/timestop", "dut/bw", "dut/damping", "dut/delay", "dut/fcenter", "dut/gain", "dut/q",
        "dut/source", "advancedmode", "auto", "device", "index", "targetbw", "tf/closedloop", "tf/input",
        "tf/output", "tune", "tuner/mode", "tuner/averagetime", "bode", "bw", "impulse", "pm", "pmfreq",
        "progress", "stable", "step", "targetfail",
    ],
    "scopeModule": [
        "averager/restart", "averager/weight", "averager/resamplingmode", "fft/power", "fft/spectraldensity",
        "fft/window", "clearhistory", "externalscaling", "historylength", "lastreplace", "mode", "error",
        "records",
    ],
    "sweep": [
        "device", "gridnode", "awgcontrol", "start", "stop", "samplecount", "endless", "remainingtime",
        "averaging/sample", "averaging/tc", "averaging/time", "settling/time", "settling/inaccuracy",
        "settling/tc", "bandwidthcontrol", "bandwidthoverlap", "bandwidth", "order", "maxbandwidth",
        "omegasuppression", "loopcount", "phaseunwrap", "sincfilter", "filtermode", "scan", "xmapping",
        "historylength", "clearhistory",
    ],
    "dataAcquisitionModule": [
        "clearhistory", "duration", "findlevel", "forcetrigger", "spectrum/autobandwidth", "eventcount/mode",
        "fft/absolute", "fft/window", "grid/cols", "grid/direction", "grid/mode", "grid/overwrite",
        "grid/repetitions", "grid/rowrepetition", "grid/rows", "grid/waterfall", "holdoff/count",
        "holdoff/time", "pulse/max", "pulse/min", "spectrum/enable", "spectrum/frequencyspan",
        "spectrum/overlapped", "awgcontrol", "bandwidth", "bitmask", "bits", "count", "delay", "device",
        "edge", "enable", "endless", "flags", "historylength", "hysteresis", "level", "preview",
        "refreshrate", "triggernode", "type", "buffercount", "buffersize", "triggered",
    ],
    "precompensationAdvisor": [
        "samplingfreq", "device", "bounces/N/enable", "bounces/N/amplitude", "bounces/N/delay",
        "exponentials/N/enable", "exponentials/N/amplitude", "exponentials/N/timeconstant",
        "highpass/N/enable", "highpass/N/timeconstant", "fir/enable", "fir/coefficients", "latency/enable",
        "latency/value", "wave/input/length", "wave/input/source", "wave/input/awgindex",
        "wave/input/waveindex", "wave/input/inputvector", "wave/input/delay", "wave/input/gain",
        "wave/input/offset", "wave/input/samplingfreq", "wave/input/statusstring", "wave/output/initialwave",
        "wave/output/forwardwave", "wave/output/backwardwave",
    ],
    "quantumAnalyzerModule": [
        "clearhistory", "historylength", "rotation", "scalingi", "scalingq", "shifti", "shiftq",
    ],
    "trigger": [
        "device", "buffersize", "flags", "endless", "forcetrigger", "historylength", "clearhistory",
        "triggered", "awgcontrol", "N/eventcount/mode", "N/holdoff/count", "N/holdoff/time", "N/pulse/max",
        "N/pulse/min", "N/grid/mode", "N/grid/repetitions", "N/grid/operation", "N/grid/cols", "N/grid/rows",
        "N/grid/direction", "N/bandwidth", "N/bitmask", "N/bits", "N/count", "N/delay", "N/duration",
        "N/edge", "N/findlevel", "N/level", "N/hysteresis", "N/retrigger", "N/triggernode", "N/type",
        "N/path", "N/source", "N/hwtrigsource",
    ],
    "zoomFFT": [
        "device", "absolute", "bit", "endless", "loopcount", "mode", "overlap", "window", "settling/time",
        "settling/tc",
    ],
}

UNITS = {
    ("impedanceModule", "freq/start"): "Hz",
    ("impedanceModule", "freq/stop"): "Hz",
    ("impedanceModule", "loads/0/c"): "F",
    ("impedanceModule", "loads/0/r"): "Ohm",
    ("impedanceModule", "loads/1/c"): "F",
    ("impedanceModule", "loads/1/r"): "Ohm",
    ("impedanceModule", "loads/2/c"): "F",
    ("impedanceModule", "loads/2/r"): "Ohm",
    ("impedanceModule", "loads/3/c"): "F",
    ("impedanceModule", "loads/3/r"): "Ohm",
    ("pidAdvisor", "bw"): "Hz",
    ("pidAdvisor", "demod/timeconstant"): "Seconds",
    ("pidAdvisor", "display/freqstart"): "Hz",
    ("pidAdvisor", "display/freqstop"): "Hz",
    ("pidAdvisor", "display/timestart"): "Seconds",
    ("pidAdvisor", "display/timestop"): "Seconds",
    ("pidAdvisor", "dut/bw"): "Hz",
    ("pidAdvisor", "dut/delay"): "Seconds",
    ("pidAdvisor", "dut/fcenter"): "Hz",
    ("pidAdvisor", "dut/gain"): "Depends on Input, Output, and DUT model",
    ("pidAdvisor", "pid/d"): "(Output Unit . s) / Input Unit",
    ("pidAdvisor", "pid/dlimittimeconstant"): "Seconds",
    ("pidAdvisor", "pid/i"): "Output Unit / (Input Unit . s)",
    ("pidAdvisor", "pid/p"): "Output Unit / Input Unit",
    ("pidAdvisor", "pid/rate"): "Hz",
    ("pidAdvisor", "pid/targetbw"): "Hz",
    ("pidAdvisor", "pm"): "deg",
    ("pidAdvisor", "pmfreq"): "rad/s",
    ("pidAdvisor", "targetbw"): "Hz",
    ("pidAdvisor", "tuner/averagetime"): "Seconds",
    ("precompensationAdvisor", "exponentials/N/timeconstant"): "Seconds",
    ("precompensationAdvisor", "highpass/N/timeconstant"): "Seconds",
    ("precompensationAdvisor", "samplingfreq"): "Hz",
    ("precompensationAdvisor", "wave/input/delay"): "Seconds",
    ("precompensationAdvisor", "wave/input/offset"): "V",
    ("precompensationAdvisor", "wave/input/samplingfreq"): "Hz",
    ("sweep", "averaging/sample"): "Samples",
    ("sweep", "averaging/tc"): "TC",
    ("sweep", "averaging/time"): "Seconds",
    ("sweep", "bandwidth"): "Hz",
    ("sweep", "gridnode"): "Node",
    ("sweep", "maxbandwidth"): "Hz",
    ("sweep", "omegasuppression"): "dB",
    ("sweep", "remainingtime"): "Seconds",
    ("sweep", "settling/tc"): "TC",
    ("sweep", "settling/time"): "Seconds",
    ("sweep", "start"): "Many",
    ("sweep", "stop"): "Many",
    ("trigger", "N/bandwidth"): "Hz",
    ("trigger", "N/delay"): "Seconds",
    ("trigger", "N/duration"): "Seconds",
    ("trigger", "N/holdoff/time"): "Seconds",
    ("trigger", "N/hysteresis"): "Many",
    ("trigger", "N/level"): "Many",
    ("zoomFFT", "settling/tc"): "TC",
    ("zoomFFT", "settling/time"): "Seconds",
}

# (value, keyword) of every option; None where an option has no keyword.
OPTIONS = {
    ("common", "save/fileformat"): [(0, "mat"), (1, "csv"), (2, "zview"), (3, "sxm"), (4, "hdf5")],
    ("multiDeviceSyncModule", "status"): [(-1, None), (0, None), (1, None), (2, None)],
    ("awgModule", "compiler/status"): [(-1, None), (0, None), (1, None), (2, None)],
    ("awgModule", "elf/status"): [(-1, None), (0, None), (1, None), (2, None)],
    ("awgModule", "sequencertype"): [(0, "auto-detect"), (1, "qa"), (2, "sg")],
    ("impedanceModule", "step"): [(0, "first_load"), (1, "second_load"), (2, "third_load"), (3, "fourth_load")],
    ("impedanceModule", "mode"): [(0, "none"), (1, "short"), (2, "open"), (3, "short_open"), (4, "load"), (5, "short_load"), (6, "open_load"), (7, "short_open_load"), (8, "load_load_load")],
    ("impedanceModule", "precision"): [(0, "standard"), (1, "high")],
    ("pidAdvisor", "dut/source"): [(1, "low_pass_1st_order"), (2, "low_pass_2nd_order"), (3, "resonator_frequency"), (4, "internal_pll"), (5, "vco"), (6, "resonator_amplitude")],
    ("scopeModule", "averager/resamplingmode"): [(0, "linear"), (1, "pchip")],
    ("scopeModule", "fft/window"): [(0, "rectangular"), (1, "hann"), (2, "hamming"), (3, "blackman_harris"), (16, "exponential"), (17, "cos"), (18, "cos_squared")],
    ("scopeModule", "mode"): [(0, "passthrough"), (1, "exp_moving_average"), (2, None), (3, "fft")],
    ("sweep", "bandwidthcontrol"): [(0, "manual"), (1, "fixed"), (2, "auto")],
    ("sweep", "filtermode"): [(0, "application"), (1, "advanced")],
    ("sweep", "scan"): [(0, "sequential"), (1, "binary"), (2, "bidirectional"), (3, "reverse")],
    ("sweep", "xmapping"): [(0, "linear"), (1, "log")],
    ("dataAcquisitionModule", "eventcount/mode"): [(0, "every_sample"), (1, "incrementing_counter")],
    ("dataAcquisitionModule", "fft/window"): [(0, "rectangular"), (1, "hann"), (2, "hamming"), (3, "blackman_harris"), (16, "exponential"), (17, "cos"), (18, "cos_squared")],
    ("dataAcquisitionModule", "grid/direction"): [(0, "forward"), (1, "reverse"), (2, "bidirectional")],
    ("dataAcquisitionModule", "grid/mode"): [(1, "nearest"), (2, "linear"), (4, "exact")],
    ("dataAcquisitionModule", "edge"): [(1, "rising"), (2, "falling"), (3, "both")],
    ("dataAcquisitionModule", "type"): [(0, "continuous"), (1, "analog_edge_trigger"), (2, "digital_trigger"), (3, "analog_pulse_trigger"), (4, "analog_tracking_trigger"), (5, "change_trigger"), (6, "hardware_trigger"), (7, "pulse_tracking_trigger"), (8, "event_count_trigger")],
    ("precompensationAdvisor", "wave/input/source"): [(0, "step"), (1, "impulse"), (2, "nodes"), (3, "manual")],
    ("trigger", "N/eventcount/mode"): [(0, "every_sample"), (1, "incrementing_counter")],
    ("zoomFFT", "mode"): [(0, "complex"), (1, "amplitude"), (2, "phase"), (3, "frequency"), (4, "phase_derivative")],
    ("zoomFFT", "window"): [(0, "rectangular"), (1, "hann"), (2, "hamming"), (3, "blackman_harris"), (16, "exponential"), (17, "cos"), (18, "cos_squared")],
}

# Option texts that are the system's own.
OPTION_TEXTS = {
    ("multiDeviceSyncModule", "status"): {-1: "error", 0: "idle", 1: "synchronization in progress", 2: "successful synchronization"},
    ("awgModule", "compiler/status"): {-1: "Idle.", 0: "Compilation successful.", 1: "Compilation failed.", 2: "Compilation completed with warnings."},
    ("awgModule", "elf/status"): {-1: "Idle.", 0: "Upload successful.", 1: "Upload failed.", 2: "Upload in progress."},
}


def tree():
    return ET.parse(DOCUMENT).getroot()


def leaf_key(match):
    """Module and path of a leaf rule, with index components written as N."""
    module, _, rest = match.partition("/")
    parts = ["N" if part == "([0-9]+)" else part for part in rest.split("/")]
    return module, "/".join(parts)


def leaves():
    found = {}
    for rule in tree().iter("leafRule"):
        module, path = leaf_key(rule.get("match"))
        found.setdefault(module, []).append((path, rule))
    return found


def test_the_document_has_its_root_default_rule_and_rule_counts():
    root = tree()
    assert root.tag == "nodeProps"
    schema = "{http://www.w3.org/2001/XMLSchema-instance}noNamespaceSchemaLocation"
    assert root.get(schema) == "node_props.xsd"
    default = root.find("defaultNodeRule")
    assert default.get("match") == ".*"
    assert default.find("desc").text == "[empty]"
    assert default.find("unit").get("unit") == "false" and not default.find("unit").text
    assert [b.get("match") for b in root.findall("branchRule")] == list(LEAVES)
    assert len(root.findall(".//branchRule")) == 55
    assert len(root.findall(".//leafRule")) == 282


@pytest.mark.parametrize("module", list(LEAVES))
def test_each_module_has_exactly_its_leaves_in_order(module):
    written = [rule.get("match").split("/", 1)[1].replace("([0-9]+)", "N") for _, rule in leaves()[module]]
    assert written == LEAVES[module]


def test_the_impedance_loads_name_their_indices_under_one_indexed_branch():
    branch = [b for b in tree().iter("branchRule") if b.get("match") == "impedanceModule/loads/([0-9]+)"]
    assert len(branch) == 1
    assert [leaf.get("match") for leaf in branch[0].findall("leafRule")] == [
        f"impedanceModule/loads/{i}/{kind}" for i in range(4) for kind in ("r", "c")]


def test_rules_nest_by_path_component():
    """A rule one level down repeats its branch's components, each matched by the branch's
    expression for it."""
    def check(element, prefix):
        for child in element:
            if child.tag not in ("branchRule", "leafRule"):
                continue
            parts = child.get("match").split("/")
            assert len(parts) == len(prefix) + 1, child.get("match")
            assert all(p == c or re.fullmatch(p, c) for p, c in zip(prefix, parts)), child.get("match")
            if child.tag == "branchRule":
                check(child, parts)
    check(tree(), [])


def test_the_data_acquisition_spectrum_branch_occurs_twice():
    spectrum = [b for b in tree().iter("branchRule") if b.get("match") == "dataAcquisitionModule/spectrum"]
    assert len(spectrum) == 2


def test_units_are_those_of_the_table_and_every_other_leaf_has_none():
    for module, entries in leaves().items():
        for path, rule in entries:
            unit = rule.find("unit")
            assert unit.get("lang") == "en"
            expected = UNITS.get((module, path))
            if expected is None:
                assert unit.get("unit") == "false" and not unit.text, (module, path)
            else:
                assert unit.get("unit") == "true" and unit.text == expected, (module, path)
    assert UNITS[("pidAdvisor", "pmfreq")] == "rad/s"


def test_options_carry_the_values_and_keywords_of_the_table():
    seen = set()
    for module, entries in leaves().items():
        for path, rule in entries:
            options = [(int(o.get("value")), o.find("desc").get("keyword")) for o in rule.findall("option")]
            if (module, path) in OPTIONS:
                seen.add((module, path))
                assert options == OPTIONS[(module, path)], (module, path)
                texts = OPTION_TEXTS.get((module, path), {})
                for option in rule.findall("option"):
                    if int(option.get("value")) in texts:
                        assert option.find("desc").text == texts[int(option.get("value"))]
            else:
                assert options == [], (module, path)
    assert seen == set(OPTIONS)


def test_every_rule_is_described_in_english():
    for rule in list(tree().iter("leafRule")) + list(tree().iter("branchRule")):
        desc = rule.findall("desc")
        assert len(desc) == 1 and desc[0].get("lang") == "en" and desc[0].text, rule.get("match")
    fileformat = [r for r in tree().iter("leafRule") if r.get("match") == "common/save/fileformat"][0]
    assert [o.find("desc").text for o in fileformat.findall("option")] == ["MAT", "CSV", "ZView", "SXM", "HDF5"]
