"""The common ground of the instrument models that stream on their own: an asyncio task started
with the first subscription, and node values read from the server's tree."""

import asyncio
import time

from . import wire


class StreamingModel:
    def __init__(self, server):
        self.server = server
        self.started = time.monotonic()
        self.task = None

    def start(self):
        if self.task is None:
            self.task = asyncio.create_task(self.run())

    async def run(self):
        raise NotImplementedError

    async def send_to_subscribers(self, path, payload):
        """Sends a value block to every client subscribed to `path`. A client that has gone away
        mid-send is skipped (its own connection loop removes it), so the stream goes on for the
        others instead of ending the model's task."""
        for client in list(self.server.clients):
            if path in client.subscriptions and not client.closed:
                try:
                    await client.send_block(wire.VALUE, 0, payload)
                except (ConnectionError, OSError):
                    client.closed = True

    def value(self, path, default):
        node = self.server.tree.get(path)
        return default if node is None else node.value
