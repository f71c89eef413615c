"""Command line: python3 -m tests.capnp_server [--host H] [--port P] [--schema X.Y.Z] ...

Prints "LISTENING <port> <control port>" once both ports are bound, then serves until its
standard input closes. Port 0 picks a free port."""

import argparse
import asyncio
import sys

import capnp

from .server import KernelServer, run


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tests.capnp_server", description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--schema", default="1.5.0", help="session schema version in the hello")
    parser.add_argument("--kind", default=None, help="kind named in the hello")
    parser.add_argument("--role", default="kernel", choices=["kernel", "orchestrator", "entry"],
                        help="the bootstrap capability served")
    args = parser.parse_args(argv)

    async def serve():
        kind = args.kind or ("tqm" if args.role == "kernel" else "orchestrator")
        hello = {"schema": args.schema, "kind": kind}
        if args.role == "entry":
            hello["protocol"] = "http"
        server = KernelServer(hello, role=args.role)

        def ready(port, control_port):
            print(f"LISTENING {port} {control_port}", flush=True)

        serving = asyncio.create_task(run(server, args.host, args.port, args.control_port, ready))
        loop = asyncio.get_running_loop()
        stdin_closed = loop.run_in_executor(None, sys.stdin.buffer.read)
        await asyncio.wait([serving, stdin_closed], return_when=asyncio.FIRST_COMPLETED)
        serving.cancel()
        try:
            await serving
        except asyncio.CancelledError:
            pass
        if serving.done() and not serving.cancelled() and serving.exception():
            raise serving.exception()

    try:
        asyncio.run(capnp.run(serve()))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
