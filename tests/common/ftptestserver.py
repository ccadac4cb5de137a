#!/usr/bin/python3
"""FTP server for the tests: serves one folder on 127.0.0.1, anonymously and to one user.

Binds a free port, prints "PORT <n>" on standard output and runs until standard input is
closed or the lifetime has passed, so a test that dies never leaves it behind.

A RETR of a file whose name starts with "drop" closes the control connection instead of
sending the file, so that a client sees the connection go away during a download. SIZE of a
file whose name starts with "short" announces 100 bytes more than the file holds. With
--no-anonymous only the users log in; with --masquerade the passive-mode reply names that
address instead of the server's own (the server still listens on its own).
"""

import argparse
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class Handler(FTPHandler):
    def ftp_RETR(self, file):
        if os.path.basename(file).startswith("drop"):
            self.close()
            return
        return super().ftp_RETR(file)

    def ftp_SIZE(self, path):
        if os.path.basename(path).startswith("short"):
            self.respond("213 %d" % (os.path.getsize(path) + 100))
            return
        return super().ftp_SIZE(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--password", default="secret")
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--throttle", type=int, default=0, help="bytes per second sent")
    parser.add_argument("--no-anonymous", action="store_true")
    parser.add_argument("--masquerade", default=None)
    args = parser.parse_args()

    logging.basicConfig(level=logging.ERROR)
    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)

    authorizer = DummyAuthorizer()
    if not args.no_anonymous:
        authorizer.add_anonymous(args.root, perm="elr")
    for user in args.user or ["tester"]:
        authorizer.add_user(user, args.password, args.root, perm="elr")
    Handler.authorizer = authorizer
    if args.throttle:
        ThrottledDTPHandler.write_limit = args.throttle
        Handler.dtp_handler = ThrottledDTPHandler
    Handler.banner = "test server ready"
    Handler.auth_failed_timeout = 0.1
    if args.masquerade:
        Handler.masquerade_address = args.masquerade

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)

    stop = threading.Event()

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(1024):
                pass
        finally:
            stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()

    deadline = time.monotonic() + args.lifetime
    try:
        while not stop.is_set() and time.monotonic() < deadline:
            server.serve_forever(timeout=0.1, blocking=False)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
