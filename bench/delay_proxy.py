#!/usr/bin/env python3
"""A TCP relay that stands for a network with a round-trip time: every chunk
it reads from one side goes to the other side RTT/2 later, in order, in each
direction; an end of stream (FIN) the same. The start of each connection is
held as TCP's handshake holds it: what the client sends first reaches the
server one and a half RTT after it connected (SYN, SYN-ACK, then its data
with the ACK), and the server's side is opened then, so that a greeting
reaches the client two RTT after it connected, one RTT more than without
the handshake.

  delay_proxy.py LISTEN_PORT TARGET_PORT RTT_MS LOG

It listens on 127.0.0.1:LISTEN_PORT and relays each connection to
127.0.0.1:TARGET_PORT. For each connection that ends it writes one line to
LOG:

  flights=N client_chunks=C client_bytes=B server_bytes=S

A flight is each time the client starts sending again after the server
spoke: a chunk from the client that came after some bytes of the server had
been handed to the client (the client's first chunk is a flight too).  What
the client sends without having heard the server in between belongs to the
flight before.  Used by bench/latency.py, in a private network namespace.
"""

import asyncio
import socket
import sys
import threading
import time


class _Counts:
    def __init__(self):
        self.flights = 0
        self.client_chunks = 0
        self.client_bytes = 0
        self.server_bytes = 0
        # The server has been heard since the client's last chunk.
        self.heard = True

    def line(self):
        return (f"flights={self.flights} client_chunks={self.client_chunks} "
                f"client_bytes={self.client_bytes} server_bytes={self.server_bytes}")


async def _relay(reader, writer, delay, counts, from_client):
    """Reads chunks from reader and writes each to writer `delay` seconds
    after it came; the end of stream likewise. writer may be a future of
    one: the chunks wait for it."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        nonlocal writer
        if asyncio.isfuture(writer):
            writer = await writer
            if writer is None:
                return
        while True:
            due, chunk = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if chunk is None:
                if writer.can_write_eof():
                    try:
                        writer.write_eof()
                    except OSError:
                        pass
                return
            if not from_client:
                counts.heard = True
            writer.write(chunk)
            try:
                await writer.drain()
            except OSError:
                return

    delivering = asyncio.ensure_future(deliver())
    try:
        while True:
            try:
                chunk = await reader.read(1 << 16)
            except OSError:
                chunk = b""
            now = loop.time()
            if not chunk:
                queue.put_nowait((now + delay, None))
                break
            if from_client:
                if counts.heard:
                    counts.flights += 1
                    counts.heard = False
                counts.client_chunks += 1
                counts.client_bytes += len(chunk)
            else:
                counts.server_bytes += len(chunk)
            queue.put_nowait((now + delay, chunk))
        await delivering
    finally:
        delivering.cancel()


def _no_delay(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def _serve(listen_port, target_port, delay, log_path, started):
    async def connection(client_reader, client_writer):
        _no_delay(client_writer)
        counts = _Counts()
        loop = asyncio.get_running_loop()
        # The SYN and the SYN-ACK: only then could the client have sent.
        await asyncio.sleep(2 * delay)
        server = loop.create_future()
        from_client = asyncio.ensure_future(_relay(client_reader, server, delay, counts, True))
        # The ACK reaches the server with the client's first data.
        await asyncio.sleep(delay)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            server.set_result(None)
            client_writer.close()
            from_client.cancel()
            return
        _no_delay(server_writer)
        server.set_result(server_writer)
        await asyncio.gather(from_client, _relay(server_reader, client_writer, delay, counts, False))
        for writer in (client_writer, server_writer):
            writer.close()
        with open(log_path, "a") as log:
            log.write(counts.line() + "\n")

    server = await asyncio.start_server(connection, "127.0.0.1", listen_port)
    started.set()
    async with server:
        await server.serve_forever()


def start(listen_port, target_port, rtt_ms, log_path):
    """Runs the relay in a thread of its own (a daemon); returns once it listens."""
    started = threading.Event()
    thread = threading.Thread(target=lambda: asyncio.run(
        _serve(listen_port, target_port, rtt_ms / 2000.0, log_path, started)), daemon=True)
    thread.start()
    if not started.wait(10):
        raise RuntimeError("the delay proxy did not start")
    return thread


if __name__ == "__main__":
    port, target, rtt, log = sys.argv[1:5]
    start(int(port), int(target), float(rtt), log)
    while True:
        time.sleep(3600)
