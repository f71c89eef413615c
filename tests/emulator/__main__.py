"""Command line: python3 -m tests.emulator [--host H] [--port P] [--scenario S] ...

Prints "LISTENING <port> <control port>" once both ports are bound, then serves until
interrupted. Port 0 picks a free port."""

import argparse
import asyncio
import sys

from .scenarios import SCENARIOS, make_emulator, run


def parse_version(text):
    major, minor, revision = (int(x) for x in text.split("."))
    return major, minor, revision


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tests.emulator", description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8005)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--scenario", choices=sorted(SCENARIOS), default="default")
    parser.add_argument("--version", type=parse_version, help="server version major.minor.revision")
    parser.add_argument("--hello", help="greeting line to send instead of the scenario's")
    args = parser.parse_args(argv)

    overrides = {}
    if args.version:
        overrides["version"] = args.version
    if args.hello is not None:
        overrides["hello"] = args.hello.encode().decode("unicode_escape")
    emulator = make_emulator(args.scenario, **overrides)

    def ready(port, control_port):
        print(f"LISTENING {port} {control_port}", flush=True)

    try:
        asyncio.run(run(emulator, args.host, args.port, args.control_port, ready))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
