#!/usr/bin/python3
"""Scripted HTTP/HTTPS server for the download tests (127.0.0.1 only).

Serves the files of a root folder. The path chooses the behaviour:

    /<name>                      the file, Range honoured
    /m/<modes>/<name>            the file with the comma-separated modes below

Modes (a fault applies to requests skip+1 .. skip+times of that exact path,
counted from the server's start; skip defaults to 0, times to 1, and times=0
means every request after the skipped ones):
    norange          ignore Range (always a 200 with the whole file)
    shiftrange=N     answer a Range request from N bytes after its start
                     (a 206 whose Content-Range says so)
    close=N          send N body bytes, then close the connection (FIN)
    reset=N          send N body bytes, then reset the connection (RST)
    stall=N          send N body bytes, then send nothing more until the
                     client goes away (at most 120 s)
    status=NNN       answer NNN with a short body
    nolength         no Content-Length; the body ends when the connection does
    chunked          Transfer-Encoding: chunked
    redirect         302 to the same path without "redirect"
    auth             Basic authentication as tvuser/tvpass required (401 otherwise)
    slow=MS          sleep MS milliseconds after every 16 KiB sent
    skip=S           the first S requests are served without the faults
    times=K          how many requests the faults apply to after those
A fault mode stops applying after `times` requests, and the file is then
served normally (still honouring norange/nolength/chunked/auth/slow).

Every request is appended to the request log as JSON lines: one when it
arrives,
    {"event": "request", "n": seq, "port": p, "method": m, "path": path,
     "headers": {...}}
and one when its answer is finished (or the connection broke),
    {"event": "done", "n": seq, "port": p, "status": code, "sent": body bytes}

Started by scripts/test-servers: binds 127.0.0.1 port 0 and writes the port
chosen into --port-file once it listens.
"""
import argparse
import http.server
import json
import os
import socket
import socketserver
import ssl
import struct
import threading
import time
import urllib.parse

FAULTS = ("close", "reset", "stall", "status", "redirect")


class State:
    def __init__(self, root, log):
        self.root = root
        self.log_path = log
        self.lock = threading.Lock()
        self.counts = {}
        self.seq = 0

    def count(self, path):
        with self.lock:
            self.counts[path] = self.counts.get(path, 0) + 1
            return self.counts[path]

    def next_seq(self):
        with self.lock:
            self.seq += 1
            return self.seq

    def record(self, entry):
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")


def parse_modes(text):
    modes = {}
    for item in text.split(","):
        if not item:
            continue
        key, _, value = item.partition("=")
        modes[key] = value
    return modes


def parse_range(header, size):
    """Start offset of a "bytes=N-" or "bytes=N-M" range, or None."""
    if not header or not header.startswith("bytes="):
        return None
    spec = header[6:].split(",")[0].strip()
    first, _, _ = spec.partition("-")
    try:
        start = int(first)
    except ValueError:
        return None
    if start < 0 or start > size:
        return None
    return start


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tvtest"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        state = self.server.state
        n = state.next_seq()
        port = self.server.server_address[1]
        state.record({"event": "request", "n": n, "port": port, "method": self.command,
                      "path": self.path, "headers": {k: v for k, v in self.headers.items()}})
        self.entry = {"event": "done", "n": n, "port": port, "status": 0, "sent": 0}
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True
        finally:
            state.record(self.entry)

    do_HEAD = do_GET

    def send_status(self, code, body=b"", extra=None):
        self.entry["status"] = code
        self.send_response(code)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
            self.entry["sent"] = len(body)

    def answer(self):
        state = self.server.state
        path = urllib.parse.urlsplit(self.path).path
        modes = {}
        name = path.lstrip("/")
        if path.startswith("/m/"):
            rest = path[3:]
            mode_text, _, name = rest.partition("/")
            modes = parse_modes(mode_text)
        n = state.count(path)
        times = int(modes.get("times", "1") or "1")
        skip = int(modes.get("skip", "0") or "0")
        fault = n > skip and (times == 0 or n <= skip + times)

        if "auth" in modes:
            import base64
            wanted = "Basic " + base64.b64encode(b"tvuser:tvpass").decode()
            if self.headers.get("Authorization") != wanted:
                self.send_status(401, b"authorization required\n",
                                 {"WWW-Authenticate": 'Basic realm="tvtest"'})
                return
        if fault and "status" in modes:
            self.send_status(int(modes["status"]), b"scripted status\n")
            return
        if fault and "redirect" in modes:
            kept = ",".join(k + ("=" + v if v else "") for k, v in modes.items()
                            if k != "redirect")
            target = ("/m/" + kept + "/" + name) if kept else ("/" + name)
            self.send_status(302, b"moved\n", {"Location": target})
            return

        file_path = os.path.join(state.root, urllib.parse.unquote(name))
        if not name or not os.path.isfile(file_path):
            self.send_status(404, b"not found\n")
            return
        size = os.path.getsize(file_path)
        start = None if "norange" in modes else parse_range(self.headers.get("Range"), size)
        if start is not None and "shiftrange" in modes:
            start = min(size, start + int(modes["shiftrange"] or "0"))

        chunked = "chunked" in modes
        nolength = "nolength" in modes
        code = 206 if start is not None else 200
        offset = start or 0
        self.entry["status"] = code
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Last-Modified", self.date_time_string(int(os.path.getmtime(file_path))))
        if "norange" not in modes:
            self.send_header("Accept-Ranges", "bytes")
        if code == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (offset, size - 1, size))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif nolength:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size - offset))
        self.end_headers()
        if self.command == "HEAD":
            return

        limit = None
        kind = None
        for k in ("close", "reset", "stall"):
            if fault and k in modes:
                limit, kind = int(modes[k] or "0"), k
        slow = int(modes.get("slow", "0") or "0") / 1000.0
        sent = 0
        with open(file_path, "rb") as f:
            f.seek(offset)
            while True:
                want = 65536 if not slow else 16384
                if limit is not None:
                    want = min(want, limit - sent)
                block = f.read(want) if want > 0 else b""
                if not block:
                    break
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                else:
                    self.wfile.write(block)
                sent += len(block)
                self.entry["sent"] = sent
                if slow:
                    self.wfile.flush()
                    time.sleep(slow)
        self.wfile.flush()
        if kind is None:
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            return
        self.close_connection = True
        if kind == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
        elif kind == "stall":
            # Hold the connection open, sending nothing, until the client closes.
            self.connection.settimeout(1.0)
            deadline = time.time() + 120
            while time.time() < deadline:
                try:
                    if not self.connection.recv(4096):
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
        else:
            try:
                self.connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    tls = None

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that stalls in it holds up nobody else.
        if self.tls:
            request.settimeout(30)
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            request.settimeout(None)
        self.RequestHandlerClass(request, client_address, self)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.root, args.log)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.tls = ctx
    port = server.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
