"""ELF upload of the AWG module to the emulator next to raw loopback TCP of the same bytes, and
the module's CRC-16 next to binascii.crc_hqx.

The upload runs through the Python binding against the emulator's "awg" scenario: an image of
SIZE_MIB MiB is written to dev1000's core 0 and timed from "elf/upload" until "elf/status" is
0 (the emulator's progress sequence adds about 80 ms). The same bytes then pass a plain
loopback socket. The CRC of CRC_MIB MiB is timed with binascii in Python; the module's own
CRC is timed by bench_awg_checksum (cmake -DVORNAK_BUILD_BENCH=ON). The machine may be shared,
so the rounds alternate and are compared by their medians. Run on demand:

    python3 bench/awg_upload.py [ROUNDS] [SIZE_MIB] [CRC_MIB]
"""

import binascii
import socket
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import vornak.core as core  # noqa: E402
from tests.emulator.process import EmulatorProcess  # noqa: E402
from tests.python.test_awg_mds_modules import elf_image  # noqa: E402


def upload_seconds(awg):
    start = time.perf_counter()
    awg.set("elf/upload", 1)
    while awg.getInt("elf/status") != 0 or awg.getInt("elf/upload") != 0:
        if awg.getInt("elf/status") == 1:
            raise RuntimeError(awg.getString("compiler/statusstring"))
        time.sleep(0.001)
    return time.perf_counter() - start


def raw_seconds(data):
    server = socket.create_server(("127.0.0.1", 0))
    port = server.getsockname()[1]

    def drain():
        connection, _ = server.accept()
        left = len(data)
        while left:
            left -= len(connection.recv(1 << 20))
        connection.sendall(b"k")
        connection.close()

    reader = threading.Thread(target=drain)
    reader.start()
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.sendall(data)
        client.recv(1)
    elapsed = time.perf_counter() - start
    reader.join()
    server.close()
    return elapsed


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    crc_mib = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    image = elf_image([1, 2, 0, 0], bytes(range(256)) * (size_mib << 12))
    emulator = EmulatorProcess("awg")
    try:
        with tempfile.TemporaryDirectory() as folder:
            server = core.qvDAQServer(emulator.host, emulator.port, 6)
            awg = server.awgModule()
            awg.set("directory", folder)
            awg.set("device", "dev1000")
            awg.set("elf/file", "bench.elf")
            (Path(folder) / "awg" / "elf").mkdir(parents=True, exist_ok=True)
            (Path(folder) / "awg" / "elf" / "dev1000_0_bench.elf").write_bytes(image)
            awg.execute()
            uploads, raws = [], []
            for _ in range(rounds):
                uploads.append(upload_seconds(awg))
                raws.append(raw_seconds(image))
            awg.clear()
            server.disconnect()
    finally:
        emulator.stop()
    mib = len(image) / (1 << 20)
    print(f"upload of {mib:.1f} MiB: module {mib / statistics.median(uploads):.1f} MiB/s, "
          f"raw loopback {mib / statistics.median(raws):.1f} MiB/s")
    data = bytes(range(256)) * (crc_mib << 12)
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        binascii.crc_hqx(data, 0xFFFF)
        times.append(time.perf_counter() - start)
    print(f"binascii.crc_hqx of {crc_mib} MiB: {crc_mib / statistics.median(times):.1f} MiB/s")


if __name__ == "__main__":
    main()
