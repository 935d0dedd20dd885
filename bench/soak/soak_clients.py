#!/usr/bin/env python3
"""Loopback clients for the soak scripts (127.0.0.1 only).

events   N streams on GET /api/events held for the whole run; fails when one is refused or ends.
slow     N connections sending a request's headers one byte per second.
nonread  N connections asking for a large file again and again without reading.
vanish   N event streams opened and dropped without a goodbye, over and over.
probe    GET /api/ping every 100 ms; prints latency p50/p99/max and the failures.
Several modes run together: soak_clients.py PORT TOKEN SECONDS mode=count ...
"""
import asyncio
import socket
import statistics
import sys
import time

HOST = "127.0.0.1"


def request(path, token, extra=""):
    return (f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\nAuthorization: Bearer {token}\r\n{extra}\r\n").encode()


async def events(port, token, seconds, report):
    reader, writer = await asyncio.open_connection(HOST, port)
    writer.write(request("/api/events", token))
    status = await reader.readline()
    if b" 200 " not in status:
        report["failures"].append(f"event stream refused: {status!r}")
        return
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            chunk = await asyncio.wait_for(reader.read(4096), timeout=max(0.1, deadline - time.monotonic()))
        except asyncio.TimeoutError:
            break
        if not chunk:
            report["failures"].append("event stream ended early")
            break
    writer.close()


async def slow(port, token, seconds, report):
    reader, writer = await asyncio.open_connection(HOST, port)
    data = request("/api/ping", token, "X-Slow: " + "s" * 4096 + "\r\n")
    deadline = time.monotonic() + seconds
    for byte in data:
        if time.monotonic() > deadline or reader.at_eof():
            break
        try:
            writer.write(bytes([byte]))
            await writer.drain()
        except (ConnectionError, OSError):
            report["dropped_slow"] += 1
            return
        await asyncio.sleep(1.0)
    writer.close()


async def nonread(port, token, seconds, report):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.setblocking(False)
    await asyncio.get_running_loop().sock_connect(sock, (HOST, port))
    sock.send(request("/media/SOAK/original/clip.bin", token) * 8)
    await asyncio.sleep(seconds)
    sock.close()


async def vanish(port, token, seconds, report):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        sock = socket.create_connection((HOST, port))
        sock.sendall(request("/api/events", token))
        await asyncio.sleep(0.2)
        # A reset instead of a close: the client is simply gone.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        sock.close()
        report["vanished"] += 1


async def probe(port, token, seconds, report):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        started = time.monotonic()
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, port), 5)
            writer.write(request("/api/ping", token, "Connection: close\r\n"))
            reply = await asyncio.wait_for(reader.read(), 5)
            writer.close()
            if not reply.startswith(b"HTTP/1.1 200"):
                report["failures"].append(f"ping answered {reply[:40]!r}")
        except (asyncio.TimeoutError, ConnectionError, OSError) as error:
            report["failures"].append(f"ping failed: {error!r}")
        report["latencies"].append((time.monotonic() - started) * 1000)
        await asyncio.sleep(0.1)


MODES = {"events": events, "slow": slow, "nonread": nonread, "vanish": vanish, "probe": probe}


async def main():
    port, token, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    report = {"failures": [], "latencies": [], "dropped_slow": 0, "vanished": 0}
    tasks = []
    for arg in sys.argv[4:]:
        mode, _, count = arg.partition("=")
        for _ in range(int(count or 1)):
            tasks.append(MODES[mode](port, token, seconds, report))
    results = await asyncio.gather(*tasks, return_exceptions=True)
    errors = [r for r in results if isinstance(r, BaseException)]
    for error in errors[:5]:
        report["failures"].append(f"client error: {error!r}")
    if report["latencies"]:
        lat = sorted(report["latencies"])
        print(f"ping latency p50 {statistics.median(lat):.1f} ms, p99 {lat[int(len(lat) * 0.99) - 1]:.1f} ms, "
              f"max {lat[-1]:.1f} ms over {len(lat)} probes")
    if report["dropped_slow"]:
        print(f"slow header connections dropped by the server: {report['dropped_slow']}")
    if report["vanished"]:
        print(f"event streams opened and dropped: {report['vanished']}")
    for failure in report["failures"][:20]:
        print("FAIL", failure)
    return 1 if report["failures"] or errors else 0


sys.exit(asyncio.run(main()))
