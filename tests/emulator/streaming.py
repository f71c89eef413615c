"""The common ground of the instrument models that stream on their own: an asyncio task started
with the first subscription, and node values read from the server's tree."""

import asyncio
import time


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

    def value(self, path, default):
        node = self.server.tree.get(path)
        return default if node is None else node.value
