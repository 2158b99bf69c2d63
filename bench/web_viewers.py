#!/usr/bin/python3
"""Viewers of a station's web face, for bench_station --web: N clients that follow the event
stream, reading every event, and a /metrics scrape every second, until SIGTERM. Loopback only.

Usage: web_viewers.py URL N"""

import signal
import socket
import sys
import threading
import time
import urllib.parse
import urllib.request


def follow(port, stop):
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(b"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                while not stop.is_set() and s.recv(65536):
                    pass
        except OSError:
            time.sleep(0.5)


def main():
    url, count = sys.argv[1], int(sys.argv[2])
    assert urllib.parse.urlsplit(url).hostname == "127.0.0.1"
    port = urllib.parse.urlsplit(url).port
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    for _ in range(count):
        threading.Thread(target=follow, args=(port, stop), daemon=True).start()
    while not stop.is_set():
        try:
            urllib.request.urlopen(url + "metrics", timeout=10).read()
        except OSError:
            pass
        stop.wait(1)


if __name__ == "__main__":
    main()
