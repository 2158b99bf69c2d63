#!/usr/bin/python3
"""Checks a running firmware-line-station's web face against its history, from outside, as a
viewer would: only ever on 127.0.0.1.

Usage: web_checks.py CHECK URL WORKDIR TOKEN HISTORY_PROGRAM SCHEMA
CHECK is one of: api, events, metrics, token, bounds, tls, viewer (waits for one). Prints what failed, one line each, and
exits 1 when anything did; 0 when all held."""

import json
import socket
import sqlite3
import ssl
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import jsonschema
from prometheus_client.parser import text_string_to_metric_families

problems = []


def expect(condition, text):
    if not condition:
        problems.append(text)


class Face:
    def __init__(self, url, token, context=None):
        parsed = urllib.parse.urlsplit(url)
        self.context = context
        assert parsed.hostname == "127.0.0.1", "the checks talk to 127.0.0.1 only"
        self.url = url
        self.port = parsed.port
        self.token = token

    def get(self, path, headers=None, token=True):
        request = urllib.request.Request(self.url + path.lstrip("/"), headers=headers or {})
        if token:
            request.add_header("Authorization", "Bearer " + self.token)
        try:
            with urllib.request.urlopen(request, timeout=20, context=self.context) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def json(self, path):
        status, body = self.get(path)
        expect(status == 200, f"{path}: status {status}")
        return json.loads(body)

    def raw(self, data, wait_for_reply=True, pause=None):
        """Sends bytes on a socket of its own; the status of the reply, or None when closed
        without one."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            try:
                if pause:
                    s.sendall(data[: len(data) // 2])
                    time.sleep(pause)
                    s.sendall(data[len(data) // 2:])
                else:
                    s.sendall(data)
            except OSError:
                pass
            if not wait_for_reply:
                return None
            reply = b""
            try:
                while True:
                    piece = s.recv(65536)
                    if not piece:
                        break
                    reply += piece
            except OSError:
                pass
        if not reply.startswith(b"HTTP/1."):
            return None
        return int(reply.split(b" ", 2)[1])

    def events(self, last_event_id, quiet=2.0):
        """Every event of the stream after last_event_id, read until it is quiet."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=quiet) as s:
            s.sendall(b"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                      + self.token.encode() + b"\r\nLast-Event-ID: " + str(last_event_id).encode() + b"\r\n\r\n")
            data = b""
            try:
                while True:
                    piece = s.recv(65536)
                    if not piece:
                        break
                    data += piece
            except socket.timeout:
                pass
        head, _, body = data.partition(b"\r\n\r\n")
        expect(b"text/event-stream" in head, "the event stream is not text/event-stream")
        events = []
        # chunked: the event lines are found between the chunk sizes
        for line in body.decode("utf-8", "replace").splitlines():
            if line.startswith("data: "):
                events.append(json.loads(line[len("data: "):]))
        return events


def history_rows(workdir):
    db = sqlite3.connect(f"file:{workdir}/history.sqlite?mode=ro", uri=True)
    rows = db.execute("SELECT id, port_position, result FROM attempts ORDER BY id").fetchall()
    db.close()
    return rows


def check_api(face, workdir, history_program):
    records = face.json("/api/v1/records?since=0&limit=1000")
    listed = json.loads(subprocess.run([history_program, "list", "--json", "--limit", "0", "--db",
                                        f"{workdir}/history.sqlite"], capture_output=True, check=True).stdout)
    expect(records == listed, "the records differ from firmware-line-history list --json")
    rows = history_rows(workdir)
    expect(len(rows) > 0, "no records to compare")
    if len(rows) >= 2:
        paged = face.json(f"/api/v1/records?since={rows[0][0]}&limit=1")
        expect([r["local_id"] for r in paged] == [rows[1][0]], f"since/limit: {[r['local_id'] for r in paged]}")
    for query in ("limit=0", "limit=1001", "since=-1", "since=x"):
        status, _ = face.get("/api/v1/records?" + query)
        expect(status == 400, f"records?{query}: status {status}, not 400")
    ports = face.json("/api/v1/ports")["ports"]
    for port in ports:
        mine = [r for r in rows if r[1] == port["position"]]
        passed = sum(1 for r in mine if r[2] == "success")
        expect(port["passed"] == passed and port["failed"] == len(mine) - passed,
               f"port {port['position']}: {port['passed']}/{port['failed']} against the history's "
               f"{passed}/{len(mine) - passed}")
        last = mine[-1] if mine else None
        if last:
            expect(port["state"] == ("passed" if last[2] == "success" else "failed"),
                   f"port {port['position']}: state {port['state']} after a record of {last[2]}")
    station = face.json("/api/v1/station")
    expect(station["passed"] + station["failed"] == len(rows), "the station's counts differ from the history")
    expect("credentials" not in json.dumps(station).lower()
           and (not face.token or face.token not in json.dumps(station)), "the station's facts show a secret")


def check_events(face, workdir, schema_file):
    with open(schema_file, encoding="utf-8") as f:
        schema = json.load(f)
    resolver = jsonschema.RefResolver(base_uri="file://" + schema_file, referrer=schema)
    validator = jsonschema.Draft7Validator(schema, resolver=resolver)
    events = face.events(0)
    for event in events:
        for error in validator.iter_errors(event):
            problems.append(f"event {event.get('seq')}: {error.message}")
    seqs = [e["seq"] for e in events]
    expect(seqs == list(range(1, len(seqs) + 1)), "seq does not run from 1 without gaps")
    ends = [e for e in events if e["event"] == "attempt_end"]
    rows = history_rows(workdir)
    expect(len(ends) == len(rows), f"{len(ends)} attempt_end for {len(rows)} records")
    begun = set()
    for e in events:
        if e["event"] == "attempt_begin":
            begun.add(e["attempt"])
        if e["event"] == "attempt_end":
            expect(e["attempt"] in begun, f"attempt_end {e['attempt']} without its attempt_begin")
    for position, result in {(r[1], r[2]) for r in rows}:
        want = sum(1 for r in rows if r[1] == position and r[2] == result)
        got = sum(1 for e in ends if e["position"] == position and (e["result"] == "PASS") == (result == "success"))
        expect(want == got, f"{position} {result}: {got} attempt_end against {want} records")
    if len(seqs) > 4:
        middle = seqs[len(seqs) // 2]
        resumed = face.events(middle)
        expect(resumed and resumed[0]["seq"] == middle + 1 and resumed == events[middle:],
               f"resumed after {middle}: starts at {resumed[0]['seq'] if resumed else None}")


def check_metrics(face, workdir):
    status, body = face.get("/metrics")
    expect(status == 200, f"/metrics: status {status}")
    families = {f.name: f for f in text_string_to_metric_families(body.decode("utf-8"))}
    rows = history_rows(workdir)
    counted = {}
    for sample in families["firmware_line_units"].samples:
        if sample.name == "firmware_line_units_total":
            counted[(sample.labels["position"], sample.labels["result"])] = sample.value
    wanted = {}
    for _, position, result in rows:
        wanted[(position, result)] = wanted.get((position, result), 0) + 1
    expect(counted == wanted, f"units_total {counted} against the history's {wanted}")
    histogram = {s.name: s.value for s in families["firmware_line_attempt_duration_seconds"].samples
                 if s.name.endswith("_count")}
    expect(histogram.get("firmware_line_attempt_duration_seconds_count") == len(rows),
           f"duration count {histogram} for {len(rows)} records")
    states = [s for s in families["firmware_line_port_state"].samples if s.value == 1]
    expect(len(states) == len({s.labels["position"] for s in states}), "a port in more than one state")
    expect("firmware_line_history_writes_failed" in families, "no history writes failed counter")


def check_token(face):
    expect(face.get("/api/v1/station", token=False)[0] == 401, "no token: not 401")
    expect(face.get("/api/v1/station", {"Authorization": "Bearer " + "x" * len(face.token)}, token=False)[0] == 401,
           "a wrong token: not 401")
    expect(face.get("/metrics", {"Authorization": "Basic " + face.token}, token=False)[0] == 401,
           "another scheme: not 401")
    expect(face.get("/api/v1/station")[0] == 200, "the right token: not 200")


def check_bounds(face, workdir):
    rows_before = history_rows(workdir)
    ports_before = [(p["position"], p["state"], p["passed"], p["failed"]) for p in face.json("/api/v1/ports")["ports"]]
    auth = b"Authorization: Bearer " + face.token.encode() + b"\r\n"
    request = b"GET /api/v1/station HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
    cases = {
        "an unknown path": (b"GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + b"\r\n", {404}),
        "a POST": (b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + auth + b"\r\n", {405}),
        "a body": (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n" + auth + b"\r\nhello", {413}),
        "a header of 40 KiB": (request + b"X-Big: " + b"a" * 40960 + b"\r\n\r\n", {431, 413}),
        "a path of 40 KiB": (b"GET /" + b"a" * 40960 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {414, 431}),
        "40 headers": (request + b"".join(b"X-%d: 1\r\n" % i for i in range(40)) + b"\r\n", {431}),
    }
    for name, (data, statuses) in cases.items():
        status = face.raw(data)
        expect(status in statuses, f"{name}: status {status}, not one of {sorted(statuses)}")
    # a request that takes longer than its time, though the connection is never idle for long
    status = face.raw(request + b"\r\n", pause=6)
    expect(status == 408, f"a slow request: status {status}, not 408")
    # one that never ends is dropped
    with socket.create_connection(("127.0.0.1", face.port), timeout=40) as s:
        s.sendall(b"GET / HTTP/1.1\r\n")
        started = time.monotonic()
        closed = False
        try:
            while time.monotonic() - started < 35:
                s.sendall(b"X")
                time.sleep(1)
        except OSError:
            closed = True
        expect(closed, "a request that never ends was not dropped")
    # 200 connections at once: every one answered, those beyond the bound with 429
    statuses = []
    lock = threading.Lock()
    barrier = threading.Barrier(200)

    def one():
        s = socket.create_connection(("127.0.0.1", face.port), timeout=30)
        try:
            barrier.wait()
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + b"\r\n")
            reply = b""
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                reply += piece
            status = int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/1.") else None
        except OSError:
            status = None
        finally:
            s.close()
        with lock:
            statuses.append(status)

    threads = [threading.Thread(target=one) for _ in range(200)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expect(all(s in (200, 429) for s in statuses), f"200 at once: statuses {sorted(set(map(str, statuses)))}")
    expect(statuses.count(429) > 0, "200 at once: none refused with 429")
    expect(face.get("/api/v1/ports")[0] == 200, "the server does not answer after the bounds were tried")
    expect(history_rows(workdir) == rows_before, "a verdict changed while the bounds were tried")
    ports_after = [(p["position"], p["state"], p["passed"], p["failed"]) for p in face.json("/api/v1/ports")["ports"]]
    expect(ports_after == ports_before, f"the ports changed: {ports_before} then {ports_after}")


def check_tls(url, workdir):
    """Over TLS with the station's certificate (WORKDIR/cert.pem) as the only authority; plain
    HTTP on the same port gets no answer."""
    face = Face(url, "", ssl.create_default_context(cafile=f"{workdir}/cert.pem"))
    status, body = face.get("/api/v1/station")
    expect(status == 200 and json.loads(body)["settings"]["web"]["tls"], f"over TLS: status {status}")
    plain = face.raw(b"GET /api/v1/station HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    expect(plain is None, f"plain HTTP on the TLS port: status {plain}")


def wait_for_viewer(face):
    """Waits until a viewer has the event stream open, up to 60 s."""
    for _ in range(600):
        status, body = face.get("/metrics")
        if status == 200:
            for family in text_string_to_metric_families(body.decode("utf-8")):
                if family.name == "firmware_line_web_event_streams" and family.samples[0].value >= 1:
                    return
        time.sleep(0.1)
    problems.append("no viewer opened the event stream")


def main():
    check, url, workdir, token, history_program, schema = sys.argv[1:7]
    if check == "tls":
        check_tls(url, workdir)
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    face = Face(url, token)
    if check == "api":
        check_api(face, workdir, history_program)
    elif check == "events":
        check_events(face, workdir, schema)
    elif check == "metrics":
        check_metrics(face, workdir)
    elif check == "token":
        check_token(face)
    elif check == "viewer":
        wait_for_viewer(face)
    elif check == "bounds":
        check_bounds(face, workdir)
    else:
        problems.append(f"no check {check}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
