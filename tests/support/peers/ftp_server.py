#!/usr/bin/python3
"""A real FTP server (pyftpdlib) on a free loopback port, for the tests.

Serves HOME to USER/PASSWORD with full write permissions, and optionally to the
anonymous user as well. Prints "PORT <n>" on standard output once it accepts
connections, then runs until it is killed, or until its standard input reaches end of
file (the test process that started it has gone), so no server outlives its test.

--tls-cert and --tls-key (PEM files) make it an explicit FTPS server (AUTH TLS, RFC
4217) that requires TLS on the control and the data connections.

Sessions start in pyftpdlib's default ASCII type; that is deliberate, the tests rely on
the real server's behaviour.

--drop-on-stor NAME closes the control connection of the first session that asks to
STOR NAME, without a reply, as a server that goes away under one session does; every
other session and every later STOR of NAME go on as usual.
"""

import argparse
import os
import sys
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

sys.dont_write_bytecode = True  # nothing is left beside the scripts, however they were started
from peer_lifetime import exit_when_stdin_closes  # noqa: E402

FULL_PERMISSIONS = "elradfmwMT"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--home", required=True, help="directory served to the users")
    parser.add_argument("--host", default="127.0.0.1",
                        help="loopback address to listen on: 127.0.0.1, or ::1 for IPv6")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--anonymous", action="store_true",
                        help="also accept the anonymous user (same home, same permissions)")
    parser.add_argument("--auth-failed-delay", type=float, default=0.1,
                        help="seconds before a failed login is answered (pyftpdlib waits 3 s "
                             "by default, which only slows the tests down)")
    parser.add_argument("--quiet", action="store_true", help="no session log on stderr")
    parser.add_argument("--upload-bytes-per-second", type=int, default=0,
                        help="receive uploads no faster than this, so a test can act while "
                             "one is under way (0: no limit)")
    parser.add_argument("--tls-cert", help="PEM certificate: explicit FTPS, TLS required")
    parser.add_argument("--tls-key", help="PEM private key for --tls-cert")
    parser.add_argument("--keep-name-bytes", action="store_true",
                        help="take command bytes that are not UTF-8 as they are, so a file is "
                             "stored under the exact bytes of its name (pyftpdlib replaces them "
                             "with U+FFFD by default)")
    parser.add_argument("--drop-on-stor", default="",
                        help="close the session that first asks to STOR this name")
    parser.add_argument("--max-cons-per-ip", type=int, default=0,
                        help="sessions one address may hold at once; more are refused with "
                             "421 (0: no limit)")
    parser.add_argument("--port", type=int, default=0,
                        help="the port to listen on (0: one the system picks)")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm=FULL_PERMISSIONS)
    if args.anonymous:
        with warnings.catch_warnings():
            # pyftpdlib warns about write permissions for anonymous; here they are wanted.
            warnings.simplefilter("ignore")
            authorizer.add_anonymous(args.home, perm=FULL_PERMISSIONS)

    handler = FTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_FTPHandler  # needs python3-openssl
        handler = TLS_FTPHandler
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key
        handler.tls_control_required = True
        handler.tls_data_required = True
    if args.drop_on_stor:
        base = handler
        dropped = []

        class DroppingHandler(base):
            def ftp_STOR(self, file, mode="w"):
                if not dropped and os.path.basename(file) == args.drop_on_stor:
                    dropped.append(file)
                    self.close()
                    return None
                return base.ftp_STOR(self, file, mode)

        handler = DroppingHandler
    handler.authorizer = authorizer
    handler.passive_ports = None  # the system picks each passive port
    handler.auth_failed_timeout = args.auth_failed_delay
    if args.keep_name_bytes:
        handler.unicode_errors = "surrogateescape"
    if args.upload_bytes_per_second:
        dtp_handler = ThrottledDTPHandler
        dtp_handler.read_limit = args.upload_bytes_per_second
        handler.dtp_handler = dtp_handler

    server = FTPServer((args.host, args.port), handler)
    server.max_cons_per_ip = args.max_cons_per_ip
    if args.quiet:
        import logging
        logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
    exit_when_stdin_closes()
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
