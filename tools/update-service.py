#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reference update service for tests and demos: HTTPS on loopback, the four endpoints of the update protocol.

    update-service.py --cert server.pem --key server.key --answers answers.json [--log requests.jsonl] [--port 0]

Prints "PORT <n>" once it listens. The answers file is read again on every request, so a test can change it
between exchanges. It maps "<METHOD> <path>" (for example "POST /update/check" or
"GET /v1/update/download/abc") to one answer or to a list of answers used in turn (the last one repeats).
An answer is an object with these optional members:
  status   HTTP status (200)
  body     text of the body, or json: any JSON value sent as the body
  file     path of a file sent as the body (instead of body)
  headers  object of extra response headers (a "token" header for example)
  delay    seconds to wait before answering
  chunked  true: the body is sent with chunked transfer encoding
  cut      number of body bytes after which the connection is closed (a broken download)
  pace     seconds between pieces of 1000 body bytes (a slow but steady sender)
  stall    [bytes, seconds]: after that many body bytes, nothing for that long (a stalled sender)
A path without an answer gets 404. Every request is appended to the log as one JSON line:
method, path, headers, body.
"""
import argparse
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

counters = {}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer_for(self, key):
        try:
            with open(self.server.answers_file, encoding="utf-8") as f:
                answers = json.load(f)
        except (OSError, ValueError):
            answers = {}
        entry = answers.get(key)
        if isinstance(entry, list):
            with lock:
                n = counters.get(key, 0)
                counters[key] = n + 1
            entry = entry[min(n, len(entry) - 1)] if entry else None
        return entry

    def record(self, body):
        if not self.server.log_file:
            return
        line = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                "body": body.decode("utf-8", "replace")}
        with lock, open(self.server.log_file, "a", encoding="utf-8") as f:
            f.write(json.dumps(line) + "\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        entry = self.answer_for(f"{self.command} {self.path}")
        if entry is None:
            entry = {"status": 404, "body": "not found"}
        time.sleep(float(entry.get("delay", 0)))
        if "file" in entry:
            with open(entry["file"], "rb") as f:
                data = f.read()
        elif "json" in entry:
            data = json.dumps(entry["json"]).encode()
        else:
            data = str(entry.get("body", "")).encode()
        status = int(entry.get("status", 200))
        self.send_response(status)
        for name, value in entry.get("headers", {}).items():
            self.send_header(name, str(value))
        chunked = bool(entry.get("chunked"))
        cut = entry.get("cut")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif status not in (204, 304):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if status in (204, 304):
            return
        if cut is not None:
            data = data[: int(cut)]
        if chunked:
            for i in range(0, len(data), 1000):
                part = data[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            if cut is None:
                self.wfile.write(b"0\r\n\r\n")
        elif "pace" in entry or "stall" in entry:
            pace = float(entry.get("pace", 0))
            stall_at, stall_for = entry.get("stall", [-1, 0])
            for i in range(0, len(data), 1000):
                if 0 <= int(stall_at) < i + 1000 and int(stall_at) >= i:
                    self.wfile.write(data[i:int(stall_at)])
                    self.wfile.flush()
                    time.sleep(float(stall_for))
                    self.wfile.write(data[int(stall_at):i + 1000])
                else:
                    self.wfile.write(data[i:i + 1000])
                self.wfile.flush()
                if pace and i + 1000 < len(data):
                    time.sleep(pace)
        else:
            self.wfile.write(data)
        self.wfile.flush()
        if cut is not None:
            self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--answers", required=True)
    parser.add_argument("--log")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.answers_file = args.answers
    server.log_file = args.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
