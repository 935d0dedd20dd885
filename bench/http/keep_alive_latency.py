#!/usr/bin/env python3
"""Median latency of one route on a kept-alive connection against a new connection per request.

A reply whose header and body leave in separate segments on a socket with Nagle's algorithm waits
for the client's delayed acknowledgement (about 40 ms) only on a kept-alive connection; the two
medians show whether that stall is there.
Usage: keep_alive_latency.py PORT TOKEN PATH [PATH...]
"""
import http.client
import statistics
import sys
import time

ROUNDS = 200


def timed(connection, path, token):
    started = time.perf_counter()
    connection.request("GET", path, headers={"Authorization": f"Bearer {token}"})
    reply = connection.getresponse()
    body = reply.read()
    if reply.status != 200:
        sys.exit(f"{path}: HTTP {reply.status}")
    return (time.perf_counter() - started) * 1000, len(body)


def main():
    port, token, paths = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    print(f"{'route':40} {'bytes':>7} {'new ms':>8} {'kept ms':>8} {'ratio':>6}")
    for path in paths:
        fresh = []
        for _ in range(ROUNDS):
            connection = http.client.HTTPConnection("127.0.0.1", port)
            elapsed, size = timed(connection, path, token)
            fresh.append(elapsed)
            connection.close()
        kept_connection = http.client.HTTPConnection("127.0.0.1", port)
        kept = [timed(kept_connection, path, token)[0] for _ in range(ROUNDS)]
        kept_connection.close()
        new_median, kept_median = statistics.median(fresh), statistics.median(kept)
        print(f"{path:40} {size:7d} {new_median:8.2f} {kept_median:8.2f} {kept_median / new_median:6.2f}")


if __name__ == "__main__":
    main()
