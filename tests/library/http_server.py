#!/usr/bin/env python3
"""Local HTTP server for the download tests: serves the files of a folder, appends every
request's path to a log file, and misbehaves on purpose below a few path prefixes:
/loop/ redirects to itself, /cut/ closes the connection halfway through the file,
/page/ answers with an HTML page, /scheme/ redirects to a file: address.
Prints its port on the first line of standard output, then serves until killed."""
import http.server
import os
import sys
import urllib.parse

folder, log = os.path.realpath(sys.argv[1]), sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        prefix, _, rest = self.path[1:].partition("/")
        if prefix == "loop":
            return self.reply(302, headers=[("Location", self.path)])
        if prefix == "scheme":
            return self.reply(302, headers=[("Location", "file:///etc/passwd")])
        if prefix == "page":
            return self.reply(200, b"<!DOCTYPE html><html><body>No such file</body></html>")
        name = urllib.parse.unquote(rest if prefix == "cut" else self.path[1:])
        path = os.path.realpath(os.path.join(folder, name))
        if not path.startswith(folder + "/") or not os.path.isfile(path):
            return self.reply(404, b"not found")
        with open(path, "rb") as f:
            data = f.read()
        if prefix != "cut":
            return self.reply(200, data)
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2])
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
