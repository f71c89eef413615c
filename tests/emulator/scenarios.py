"""Named set-ups of the emulator and the code that runs it on a port."""

import asyncio

from .server import DataServerEmulator
from .nodes import api_level1_tree
from .impedance_device import impedance_tree
from .settings_tree import settings_tree
from .sweeper_tree import sweeper_tree
from .wqt_lockin import wqt_lockin_tree

SCENARIOS = {
    # A current data server with one instrument.
    "default": dict(version=(23, 10, 51605)),
    # A data server too old for transactions, the high-level get and trusted set replies.
    "old": dict(version=(0, 0, 50000)),
    # A data server between trusted set replies and transaction time-outs.
    "v22.2": dict(version=(22, 2, 0)),
    # The server of the oldest instrument family.
    "kt5": dict(version=(0, 0, 34346), kt5=True),
    # One instrument streaming demodulator and trigger samples for measurement modules.
    "modules": dict(version=(23, 10, 51605), modules=True),
    # The PID, PLL and AWG nodes of a "VRXLI" (dev1234) and a "KT5LI" (dev2345) with a PID error
    # stream, for the advisor modules.
    "advisors": dict(version=(23, 10, 51605), advisors=True),
    # Group nodes of multi-device synchronisation and three instruments each of the KT5, JN, VRX
    # and PBAWG families (see mds_nodes).
    "mds": dict(version=(23, 10, 51605), mds=True),
    # The instruments of "mds" and instruments with AWG cores (see awg_nodes).
    "awg": dict(version=(23, 10, 51605), mds=True, awg=True),
    # Two pairs of instruments of one type with full settings trees (dev1, dev2 by the oldest
    # family's serial rules; dev3001, dev3002 by the newer ones).
    "settings": dict(tree=settings_tree),
    # An instrument whose scope shots need the device time, for clients at API level 1.
    "api1": dict(tree=api_level1_tree),
    # Instruments of every family the sweep module tells apart, with the nodes it reads of them;
    # subscribed demodulator samples stream by a lock-in model.
    "sweeper": dict(tree=sweeper_tree, lockin=True),
    # Lock-ins of the WQT and YTG families for the sweep module (dev1 WQTLI, dev2 YTGLI, dev3 WQTQA2)
    # streaming demodulator vector blocks, with the device-time node "raw/stats/sync" (see wqt_lockin).
    "wqtsweeper": dict(tree=wqt_lockin_tree, wqt=True),
    # Impedance instruments (JN dev1, dev3, dev4 and KT5 dev2) for the impedance compensation
    # module, with a modelled load on their terminals (see impedance_device).
    "impedance": dict(tree=impedance_tree, impedance=True),
    # A data server that refuses the client in its binary answer.
    "refuse": dict(refuse=(0x800C, "Client version is too old")),
}


# What each scenario holds, for the command line's help.
DESCRIPTIONS = {
    "default": "a current data server with one instrument (dev1234) whose nodes answer gets and "
               "sets; its demodulator streams only what the control port tells it to",
    "old": "a data server too old for transactions, the high-level get and trusted set replies",
    "v22.2": "a data server between trusted set replies and transaction time-outs",
    "kt5": "the server of the oldest instrument family",
    "modules": "dev1234 streaming demodulator and trigger samples while they are subscribed: the "
               "scenario of the examples and the measurement modules",
    "advisors": "the PID, PLL and AWG nodes of a VRXLI (dev1234) and a KT5LI (dev2345) with a PID "
                "error stream, for the advisor modules",
    "mds": "group nodes of multi-device synchronisation and three instruments each of the KT5, "
           "JN, VRX and PBAWG families",
    "awg": "the instruments of mds and instruments with AWG cores",
    "settings": "two pairs of instruments of one type with full settings trees",
    "api1": "an instrument whose scope shots need the device time, for clients at API level 1",
    "sweeper": "instruments of every family the sweep module tells apart; subscribed "
               "demodulator samples stream by a lock-in model",
    "wqtsweeper": "lock-ins of the WQT and YTG families streaming demodulator vector blocks",
    "impedance": "impedance instruments with a modelled load on their terminals",
    "refuse": "a data server that refuses every client in its answer to the greeting",
}


def make_emulator(scenario="default", **overrides):
    settings = dict(SCENARIOS[scenario])
    settings.update(overrides)
    return DataServerEmulator(**settings)


async def run(emulator, host="127.0.0.1", port=8004, control_port=0, ready=None):
    """Serves until cancelled; `ready` is called with the bound data and control ports."""
    server = await asyncio.start_server(emulator.serve_client, host, port)
    # Control lines carry whole vectors and sample batches.
    control = await asyncio.start_server(emulator.serve_control, host, control_port, limit=64 * 1024 * 1024)
    bound = server.sockets[0].getsockname()[1]
    bound_control = control.sockets[0].getsockname()[1]
    if ready is not None:
        ready(bound, bound_control)
    async with server, control:
        await asyncio.gather(server.serve_forever(), control.serve_forever())
