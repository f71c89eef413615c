"""The HTTP entry point role of the test server: after its 256-byte hello it reads one request
head, records it, and answers as the test set it with {"cmd": "http_answer", ...}:

- {"status": 101, "upgrade": "capnp", "uid": "<uuid>", "version": "1.5.0"}: the kernel's
  `Session` on the same socket, without a further hello;
- {"status": 101, "upgrade": "binmsg", ...}: the binary-message emulator on the same socket, its
  acceptance block sent in the same write as the response head;
- any status with "content_type" and a "body" of {"descriptor": {...}}, {"error": {"code": n,
  "message": "..."}} or {"hex": "..."}: that body, with its Content-Length, then the close;
- {"silent": true}: no answer at all; {"raw": "..."}: those bytes (as Latin-1), followed by
  those of "raw_hex" when given, then the close.

"headers" adds or replaces header lines verbatim; "reason" sets the reason phrase."""

import asyncio
import struct

import capnp

from .orchestrator import fill_descriptor
from .schema import http_bodies

HEAD_LIMIT = 65536


def answer_body(body):
    if body is None:
        return b""
    if "hex" in body:
        return bytes.fromhex(body["hex"])
    message = http_bodies.DescriptorAnswer.new_message()
    if "error" in body:
        error = message.init("err")
        error.code = body["error"]["code"]
        error.message = body["error"].get("message", "")
    else:
        fill_descriptor(message.init("ok"), body["descriptor"])
    return message.to_bytes()


def response_head(answer, body):
    status = answer.get("status", 200)
    lines = [f"HTTP/1.1 {status} {answer.get('reason', 'Answer')}"]
    headers = {}
    for name, key in (("Upgrade", "upgrade"), ("Vornak-Kernel-Uid", "uid"),
                      ("Vornak-Kernel-Version", "version"), ("Content-Type", "content_type")):
        if key in answer:
            headers[name] = answer[key]
    if status == 101:
        headers["Connection"] = "Upgrade"
    elif body or "body" in answer:
        headers["Content-Length"] = str(len(body))
    headers.update(answer.get("headers", {}))
    lines += [f"{name}: {value}" for name, value in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


async def read_head(loop, sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = await loop.sock_recv(sock, 4096)
        if not chunk or len(data) > HEAD_LIMIT:
            return None
        data += chunk
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


async def serve_entry(server, connection, sock):
    """One connection to the entry point, after its hello."""
    loop = asyncio.get_running_loop()
    text = await read_head(loop, sock)
    if text is None:
        return
    request_line, *header_lines = text.split("\r\n")
    server.log.append({"connection": connection.index, "method": "http",
                       "request_line": request_line, "headers": header_lines})
    answer = dict(server.http_answer)
    if answer.get("silent"):
        # Waits for the client to give up, and records when it closes the connection.
        while await loop.sock_recv(sock, 4096):
            pass
        server.log.append({"connection": connection.index, "method": "http_closed"})
        return
    if "raw" in answer or "raw_hex" in answer:
        await loop.sock_sendall(sock, answer.get("raw", "").encode("latin-1") +
                                bytes.fromhex(answer.get("raw_hex", "")))
        sock.close()
        return
    body = answer_body(answer.get("body"))
    head = response_head(answer, body)
    if answer.get("status") == 101 and answer.get("upgrade") == "binmsg":
        emulator = server.entry_emulator
        emulator_head = head

        async def handshake(client):
            from tests.emulator import wire
            major, minor, revision = emulator.version
            await client.send(emulator_head + wire.block(wire.HELLO_ACCEPTED, 0, struct.pack(
                "<HHH", major, minor, revision)))
            emulator.hello_replies.append(
                (await client.reader.readline()).decode(errors="replace"))
            return True

        emulator.handshake = handshake
        reader, writer = await asyncio.open_connection(sock=sock)
        await emulator.serve_client(reader, writer)
        return
    await loop.sock_sendall(sock, head + body)
    if answer.get("status") == 101 and answer.get("upgrade") == "capnp":
        from .server import SessionServer
        stream = await capnp.AsyncIoStream.create_connection(sock=sock)
        rpc = capnp.TwoPartyServer(stream, bootstrap=SessionServer(server, connection))
        await rpc.on_disconnect()
        return
    sock.close()
