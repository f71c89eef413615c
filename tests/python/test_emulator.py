"""Self-tests of the data-server emulator with a minimal client written here."""

import asyncio
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from tests.emulator import make_emulator, run, wire
from tests.emulator.nodes import scope_packet
from tests.emulator.scenarios import DESCRIPTIONS, SCENARIOS


class RawClient:
    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    async def block(self):
        msg_type, _, length, reference, _ = wire.HEADER.unpack(await self.reader.readexactly(12))
        return msg_type, reference, await self.reader.readexactly(length - 12)

    def send(self, msg_type, reference, payload=b""):
        self.writer.write(wire.block(msg_type, reference, payload))


async def session(scenario, body, reply=b"proto bin v4 r436994048\n"):
    emulator = make_emulator(scenario)
    ports = {}
    ready = asyncio.Event()

    def on_ready(port, control):
        ports.update(port=port)
        ready.set()

    server = asyncio.create_task(run(emulator, port=0, ready=on_ready))
    await ready.wait()
    reader, writer = await asyncio.open_connection("127.0.0.1", ports["port"])
    greeting = await reader.readline()
    writer.write(reply)
    client = RawClient(reader, writer)
    try:
        return await body(emulator, client, greeting)
    finally:
        writer.close()
        server.cancel()
        with pytest.raises(asyncio.CancelledError):
            await server


def test_greeting_and_binary_hello_answer():
    async def body(emulator, client, greeting):
        assert greeting == b"qvDataServer V23.10 revision 231051605, emulated data server for tests\r\n"
        assert await client.block() == (wire.HELLO_ACCEPTED, 0, struct.pack("<HHH", 23, 10, 51605))
        assert emulator.hello_replies == ["proto bin v4 r436994048\n"]
    asyncio.run(session("default", body))


def test_get_answers_status_then_value_with_the_request_reference():
    async def body(emulator, client, greeting):
        await client.block()
        client.send(wire.GET, 9, wire.counted("/dev1234/demods/0/order"))
        assert await client.block() == (wire.GET_STATUS, 9, struct.pack("<i", 1))
        msg_type, reference, payload = await client.block()
        assert (msg_type, reference) == (wire.VALUE, 9)
        assert payload == wire.value_payload(wire.INTEGER, 1, "/dev1234/demods/0/order", struct.pack("<q", 4))
        client.send(wire.GET, 10, wire.counted("/nothing"))
        assert await client.block() == (wire.GET_STATUS, 10, struct.pack("<i", 0))
    asyncio.run(session("default", body))


def test_injected_error_replaces_the_answer_once():
    async def body(emulator, client, greeting):
        await client.block()
        await emulator.control({"cmd": "fault", "type": wire.GET, "action": "error", "code": 0x8013, "message": "x"})
        client.send(wire.GET, 3, wire.counted("/dev1234/demods/0/order"))
        assert await client.block() == (wire.ERROR, 3, wire.error_payload(0x8013, "x"))
        client.send(wire.GET, 4, wire.counted("/dev1234/demods/0/order"))
        assert (await client.block())[0] == wire.GET_STATUS
    asyncio.run(session("default", body))


def test_vector_chunks_are_acknowledged_and_assembled():
    async def body(emulator, client, greeting):
        await client.block()
        data = np.arange(4, dtype="<f8").tobytes()
        for offset in (0, 2):
            chunk = data[offset * 8:(offset + 2) * 8]
            client.send(wire.SET_VECTOR, 5, wire.counted("/dev1234/awgs/0/waveform/waves/0")
                        + struct.pack("<QQIB", 4, offset, 2, 5) + chunk)
            assert await client.block() == (wire.SET_VECTOR_REPLY, 5, b"")
        assert emulator.tree["/dev1234/awgs/0/waveform/waves/0"].value == data
    asyncio.run(session("default", body))


def test_kt5_greeting_and_refusing_scenario():
    async def kt5(emulator, client, greeting):
        assert greeting.startswith(b"zeVevido V0.00 revision 34346")
        assert (await client.block())[0] == wire.HELLO_ACCEPTED
    asyncio.run(session("kt5", kt5, reply=b"proto bin\n"))

    async def refuse(emulator, client, greeting):
        assert await client.block() == (wire.ERROR, 0, wire.error_payload(0x800C, "Client version is too old"))
    asyncio.run(session("refuse", refuse))


def test_scope_packets_carry_the_frames_as_the_client_reads_them():
    samples = np.arange(512, dtype=np.int16)
    payloads = scope_packet("/s", samples, total_frames=2, samples_per_frame=256, frames_per_packet=1)
    assert len(payloads) == 2
    r = wire.Reader(payloads[1])
    assert r.take("<HI") == (wire.SCOPE_WAVE, 1)
    assert r.counted() == "/s"
    frame_type, clock, frame_size = r.take("<HdH")
    assert (frame_type, clock, frame_size) == (2, 60e6, 52 + 512)
    frame = r.rest()
    sequence, total, number = struct.unpack_from("<III", frame)
    assert (sequence & 0xFFFFFF, total & 0xFFFFFF, number & 0xFFFFFF) == (1, 2, 1)
    assert struct.unpack_from("<I", frame, 36)[0] == 128  # data size in 32-bit words
    assert np.array_equal(np.frombuffer(frame[52:], "<i2"), samples[256:])


@pytest.mark.parametrize("scenario, path", [("sweeper", "/dev2/demods/0/sample"),
                                            ("wqtsweeper", "/dev1/demods/0/sample")])
def test_streaming_goes_on_for_the_others_when_a_client_is_gone_mid_send(scenario, path):
    class GoneClient:
        """A subscriber whose peer reset the connection before its read loop noticed."""
        closed = False
        subscriptions = {path}
        attempts = 0

        async def send_block(self, msg_type, reference, payload=b""):
            GoneClient.attempts += 1
            raise ConnectionResetError("Connection lost")

    async def samples(client, count):
        received = 0
        while received < count:
            msg_type, _, payload = await asyncio.wait_for(client.block(), 5.0)
            if msg_type == wire.VALUE and path.encode() in payload[:64]:
                received += 1

    async def body(emulator, client, greeting):
        await client.block()
        client.send(wire.SUBSCRIBE, 1, wire.counted(path))
        await samples(client, 2)
        # Sent to first, so that the remaining client comes after the failure in every pass.
        emulator.clients.insert(0, GoneClient())
        await samples(client, 5)
        assert GoneClient.attempts >= 1

    asyncio.run(session(scenario, body))


def test_the_command_line_help_says_what_every_scenario_holds():
    done = subprocess.run([sys.executable, "-m", "tests.emulator", "--help"], capture_output=True, text=True,
                          cwd=Path(__file__).resolve().parents[2], check=True)
    assert set(DESCRIPTIONS) == set(SCENARIOS)
    listed = done.stdout.split("scenarios:\n", 1)[1]
    assert [line.split()[0] for line in listed.splitlines() if not line.startswith("   ")] == list(SCENARIOS)
    assert "--port PORT           data-server port (default 8004)" in done.stdout
