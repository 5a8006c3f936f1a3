#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) on a free loopback port, for the tests.

Each accepted message is written to MAILDIR as <n>.eml (n = 1, 2, ...; the content as
received, after the transparency dots are removed) with <n>.json beside it holding the
envelope: {"mail_from": ..., "rcpt_tos": [...], "auth_login": ... or null}. The .json is
written first and the .eml appears last and whole (renamed into place), so a test that
sees the .eml can read both.

--user/--password turn on AUTH LOGIN and AUTH PLAIN over the plain connection;
--require-auth refuses mail before a successful AUTH. --refuse rcpt answers every RCPT
TO with REFUSE_RCPT_REPLY, --refuse data every message (after its final ".") with
REFUSE_DATA_REPLY; nothing is written then. --stall accepts connections and never says
anything, for time-out tests.

--tls starttls offers STARTTLS and requires it before any other command but EHLO,
HELO, NOOP and QUIT (and before AUTH); --tls implicit speaks TLS from the first byte.
Both take the server's certificate and key from --cert and --key (PEM files).

--port takes that port instead of a free one (the benchmarks keep theirs fixed).

Prints "PORT <n>" on standard output once it accepts connections, then runs until it is
killed or its standard input reaches end of file (the test process has gone).
"""

import argparse
import json
import os
import socket
import sys
import threading
import time
import warnings

sys.dont_write_bytecode = True  # nothing is left beside the scripts, however they were started
from peer_lifetime import exit_when_stdin_closes  # noqa: E402

CONTROLLER_ATTEMPTS = 5
REFUSE_RCPT_REPLY = "550 5.1.1 Mailbox unavailable for the test"
REFUSE_DATA_REPLY = "554 5.6.0 Message refused for the test"


def free_port(host):
    # The controller binds a fixed port, so one is chosen by letting the system assign it.
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class MailDirHandler:
    def __init__(self, maildir, refuse=None):
        self.maildir = maildir
        self.refuse = refuse
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse == "rcpt":
            return REFUSE_RCPT_REPLY
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse == "data":
            return REFUSE_DATA_REPLY
        with self.lock:
            self.count += 1
            n = self.count
        login = session.auth_data.login if getattr(session, "auth_data", None) else None
        if isinstance(login, bytes):
            login = login.decode("utf-8", "replace")
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "auth_login": login,
        }
        base = os.path.join(self.maildir, str(n))
        with open(base + ".json", "w", encoding="utf-8") as f:
            json.dump(meta, f)
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.part", base + ".eml")
        return "250 OK message %d accepted" % n


def make_authenticator(user, password):
    from aiosmtpd.smtp import AuthResult, LoginPassword

    def authenticate(server, session, envelope, mechanism, auth_data):
        if mechanism not in ("LOGIN", "PLAIN") or not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login == user.encode() and auth_data.password == password.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    return authenticate


def server_tls_context(cert, key):
    import ssl

    # A context for both sides: aiosmtpd's controller checks that its server is up by
    # connecting to it with the same context.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS)
    context.load_cert_chain(cert, key)
    return context


def run_stalled(host):
    listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET,
                             socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(16)
    exit_when_stdin_closes()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    held = []

    def drain(conn):
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass

    while True:
        conn, _ = listener.accept()
        held.append(conn)  # kept open and silent
        threading.Thread(target=drain, args=(conn,), daemon=True).start()


def run_smtp(args):
    from aiosmtpd.controller import Controller

    os.makedirs(args.maildir, exist_ok=True)
    kwargs = {"server_hostname": "smtp.peer.test"}
    if args.user is not None:
        kwargs.update(
            authenticator=make_authenticator(args.user, args.password or ""),
            auth_require_tls=False,
            auth_required=args.require_auth,
        )
    if args.tls == "starttls":
        kwargs.update(tls_context=server_tls_context(args.cert, args.key),
                      require_starttls=True)
        if args.user is not None:
            kwargs["auth_require_tls"] = True
    elif args.tls == "implicit":
        kwargs["ssl_context"] = server_tls_context(args.cert, args.key)
    handler = MailDirHandler(args.maildir, args.refuse)
    last_error = None
    for _ in range(1 if args.port else CONTROLLER_ATTEMPTS):
        port = args.port or free_port(args.host)
        controller = Controller(handler, hostname=args.host, port=port, **kwargs)
        try:
            with warnings.catch_warnings():
                # aiosmtpd warns that AUTH without TLS is unsafe; on loopback in a test
                # that is the point.
                warnings.simplefilter("ignore")
                controller.start()
            break
        except Exception as error:  # the port was taken in between; try another
            last_error = error
            time.sleep(0.05)
    else:
        print("cannot start the SMTP server: %s" % last_error, file=sys.stderr, flush=True)
        sys.exit(1)

    print("PORT %d" % port, flush=True)
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        controller.stop()


def main():
    warnings.simplefilter("ignore", DeprecationWarning)  # aiosmtpd's own, about itself
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--maildir", help="directory for the received messages")
    parser.add_argument("--host", default="127.0.0.1",
                        help="loopback address to listen on: 127.0.0.1, or ::1 for IPv6")
    parser.add_argument("--user", help="enable AUTH LOGIN and PLAIN for this user")
    parser.add_argument("--password")
    parser.add_argument("--require-auth", action="store_true")
    parser.add_argument("--refuse", choices=("rcpt", "data"),
                        help="refuse every recipient, or every message")
    parser.add_argument("--tls", choices=("starttls", "implicit"))
    parser.add_argument("--cert", help="PEM certificate for --tls")
    parser.add_argument("--key", help="PEM private key for --tls")
    parser.add_argument("--port", type=int, default=0,
                        help="listen on this port instead of a free one")
    parser.add_argument("--stall", action="store_true",
                        help="accept connections and never answer")
    args = parser.parse_args()
    if args.stall:
        run_stalled(args.host)
    elif not args.maildir:
        parser.error("--maildir is required")
    else:
        run_smtp(args)


if __name__ == "__main__":
    main()
