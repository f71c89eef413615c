"""The common ground of the instrument models that stream on their own: an asyncio task started
with the first subscription, node values read from the server's tree, and an account of what
each stream has sent, so that a test can tell every sample that reached it from one that did
not."""

import asyncio
import time


class StreamingModel:
    def __init__(self, server):
        self.server = server
        self.started = time.monotonic()
        self.task = None
        # Sample path: {"first": time stamp of its first sample, "last": of its latest one,
        # "samples": how many it sent}.
        self.streams = {}

    def start(self):
        if self.task is None:
            self.task = asyncio.create_task(self.run())

    async def run(self):
        raise NotImplementedError

    def value(self, path, default):
        node = self.server.tree.get(path)
        return default if node is None else node.value

    def account(self, path, timestamps):
        """Notes samples of the path (their time stamps, in order) as sent to its subscribers."""
        if len(timestamps) == 0:
            return
        stream = self.streams.setdefault(path, {"first": int(timestamps[0]), "last": 0, "samples": 0})
        stream["last"] = int(timestamps[-1])
        stream["samples"] += len(timestamps)
