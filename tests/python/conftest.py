"""The data-server emulator as a pytest fixture: one emulator process per test, on free
loopback ports, driven through its JSON control port."""

import pytest

from tests.emulator.process import EmulatorProcess


class Emulator(EmulatorProcess):
    def control(self, cmd, **arguments):
        reply = super().control(cmd, **arguments)
        assert "error" not in reply, reply
        return reply

    def log(self):
        return self.control("log")["log"]

    def subscriptions(self):
        """The paths that some client has subscribed, as the emulator streams them."""
        return set(self.control("subscriptions")["subscriptions"])


def scenario_fixture(scenario=None):
    """A fixture giving each test its own emulator running `scenario`."""

    @pytest.fixture
    def running_emulator():
        running = Emulator(scenario) if scenario else Emulator()
        yield running
        running.stop()

    return running_emulator


emulator = scenario_fixture()
sweeper_emulator = scenario_fixture("sweeper")


@pytest.fixture
def daq(emulator):
    import vornak.core as core

    # Polls and reads place values on the device's clock, which they look up first.
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    yield server
    server.disconnect()


@pytest.fixture
def sw(sweeper_emulator):
    """A sweep module of a server on the sweeper scenario's emulator."""
    import vornak.core as core

    server = core.qvDAQServer(sweeper_emulator.host, sweeper_emulator.port, 6)
    module = server.sweep()
    yield module
    module.clear()
    server.disconnect()
