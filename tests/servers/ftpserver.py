#!/usr/bin/python3
"""FTP server for the download tests: pyftpdlib on 127.0.0.1, port chosen by
the system and written to --port-file once it listens. Anonymous users and
the user "tvuser" (password "tvpass") may read the root folder. Active and
passive transfers both work; passive ports are chosen by the system too.
"""
import argparse
import logging
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log")
    args = ap.parse_args()

    logging.basicConfig(filename=args.log or os.devnull, level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root, perm="elr")
    authorizer.add_user("tvuser", "tvpass", args.root, perm="elr")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    handler.banner = "tvtest ftp"

    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
