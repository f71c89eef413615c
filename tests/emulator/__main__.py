"""A data-server emulator: python3 -m tests.emulator [--host H] [--port P] [--scenario S] ...

Serves the data server's binary-message protocol on the port (8004, as a data server does) and
takes steering commands on the control port. Prints "LISTENING <port> <control port>" once both
ports are bound, then serves until interrupted. Port 0 picks a free port."""

import argparse
import asyncio
import sys
import textwrap

from .scenarios import DESCRIPTIONS, SCENARIOS, make_emulator, run


def parse_version(text):
    major, minor, revision = (int(x) for x in text.split("."))
    return major, minor, revision


def main(argv=None):
    scenarios = "\n".join(textwrap.fill(DESCRIPTIONS[name], 79, initial_indent=f"  {name:<11} ",
                                         subsequent_indent=" " * 14) for name in SCENARIOS)
    parser = argparse.ArgumentParser(prog="python3 -m tests.emulator", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=f"scenarios:\n{scenarios}")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default %(default)s)")
    parser.add_argument("--port", type=int, default=8004, help="data-server port (default %(default)s)")
    parser.add_argument("--control-port", type=int, default=0, help="steering port (default: a free one)")
    parser.add_argument("--scenario", choices=list(SCENARIOS), default="default", metavar="SCENARIO",
                        help="what the emulated server holds, listed below (default %(default)s)")
    parser.add_argument("--version", type=parse_version, help="server version major.minor.revision")
    parser.add_argument("--hello", help="greeting line to send instead of the scenario's")
    parser.add_argument("--hello-answer", type=int, metavar="TYPE",
                        help="message type of the answer to the client's reply line, instead of acceptance")
    parser.add_argument("--exit-on-stdin-close", action="store_true",
                        help="stop when standard input reaches its end (for test harnesses)")
    args = parser.parse_args(argv)

    overrides = {}
    if args.version:
        overrides["version"] = args.version
    if args.hello is not None:
        overrides["hello"] = args.hello.encode().decode("unicode_escape")
    if args.hello_answer is not None:
        overrides["hello_answer"] = args.hello_answer
    emulator = make_emulator(args.scenario, **overrides)

    def ready(port, control_port):
        print(f"LISTENING {port} {control_port}", flush=True)

    async def serve():
        server = asyncio.create_task(run(emulator, args.host, args.port, args.control_port, ready))
        if args.exit_on_stdin_close:
            loop = asyncio.get_running_loop()
            await loop.run_in_executor(None, sys.stdin.buffer.read)
            server.cancel()
        try:
            await server
        except asyncio.CancelledError:
            pass

    try:
        asyncio.run(serve())
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
