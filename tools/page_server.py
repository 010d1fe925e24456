#!/usr/bin/env python3
"""Serves the row pages of one folder over HTTP on 127.0.0.1 at a limited rate,
for the download tests and benchmarks.

    python3 tools/page_server.py DIR [--rate BYTES_PER_SECOND] [--glob PATTERN]
                                     [--header 'Name: value' ...]

Prints the port it listens on (a free one) as its first line of standard
output. GET /pages/<n> gives the n-th file of DIR matching PATTERN (1-based,
in name order, numbers in names compared as numbers), 404 past the end.
GET /pages?$limit=L&$offset=O gives page O/L + 1 (O a multiple of L), and `[]`
past the end, as a portal's paging does when every file holds L rows. Each
answer is sent in slices paced to the rate (0: no limit), with the --header
lines added. The server exits on SIGTERM or SIGINT, when its standard input,
if it is a pipe, reaches its end (the parent closed it or died), or after
--idle-timeout seconds without a request.
"""

import argparse
import fnmatch
import http.server
import io
import os
import re
import signal
import stat
import sys
import threading
import time
import urllib.parse


def natural_key(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def list_pages(folder, pattern):
    names = [n for n in os.listdir(folder)
             if fnmatch.fnmatch(n, pattern) and os.path.isfile(os.path.join(folder, n))]
    return [os.path.join(folder, n) for n in sorted(names, key=natural_key)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: a client reuses its connection

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.touch()
        url = urllib.parse.urlsplit(self.path)
        pages = self.server.pages
        path = None
        m = re.fullmatch(r"/pages/(\d+)", url.path)
        if m:
            n = int(m.group(1))
            if 1 <= n <= len(pages):
                path = pages[n - 1]
        elif url.path == "/pages":
            query = urllib.parse.parse_qs(url.query)
            try:
                limit = int(query["$limit"][0])
                offset = int(query.get("$offset", ["0"])[0])
            except (KeyError, ValueError):
                limit, offset = 0, -1
            if limit > 0 and offset >= 0 and offset % limit == 0:
                n = offset // limit
                if n >= len(pages):
                    return self.answer(io.BytesIO(b"[]"), 2)
                path = pages[n]
            else:
                return self.refuse(400)
        if path is None:
            return self.refuse(404)
        with open(path, "rb") as f:
            self.answer(f, os.fstat(f.fileno()).st_size)

    def refuse(self, code):
        self.send_response(code)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def answer(self, body, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(size))
        for name, value in self.server.extra_headers:
            self.send_header(name, value)
        self.end_headers()
        # The file is read as it is sent, in slices of about 10 ms at the
        # rate, so reading it delays no first byte; the clock runs from the
        # first slice, so short sleeps and slow writes do not add up.
        rate = self.server.rate
        step = int(min(max(rate / 100, 4096), 1 << 20)) if rate > 0 else 1 << 20
        start = time.monotonic()
        sent = 0
        while True:
            chunk = body.read(step)
            if not chunk:
                break
            self.wfile.write(chunk)
            sent += len(chunk)
            if rate > 0:
                ahead = start + sent / rate - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def touch(self):
        self.last_request = time.monotonic()


def main():
    parser = argparse.ArgumentParser(description="Serves row pages at a limited rate.")
    parser.add_argument("dir")
    parser.add_argument("--rate", type=float, default=0, help="bytes per second, 0 for no limit")
    parser.add_argument("--glob", default="page*.json", help="which files of DIR are pages")
    parser.add_argument("--header", action="append", default=[], help="'Name: value' sent with every page")
    parser.add_argument("--idle-timeout", type=float, default=600)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.pages = list_pages(args.dir, args.glob)
    server.rate = args.rate
    server.extra_headers = [tuple(part.strip() for part in h.split(":", 1)) for h in args.header]
    server.touch()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    # A terminal or /dev/null as standard input says nothing about the
    # parent; a pipe's end does.
    mode = os.fstat(sys.stdin.fileno()).st_mode
    if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
        def watch_stdin():
            while os.read(sys.stdin.fileno(), 4096):
                pass
            stop.set()
        threading.Thread(target=watch_stdin, daemon=True).start()

    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    while not stop.wait(0.2):
        if time.monotonic() - server.last_request > args.idle_timeout:
            break
    # Threads answering a request are daemons: leaving ends them.
    server.server_close()


if __name__ == "__main__":
    main()
