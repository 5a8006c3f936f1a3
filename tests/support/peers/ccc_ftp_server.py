#!/usr/bin/python3
"""A small explicit FTPS control-connection server (Python's ssl module) that honours CCC.

Speaks just enough FTP: greeting, AUTH TLS, PBSZ, PROT, USER/PASS (any user, any
password, only under TLS), CCC, PWD, NOOP, TYPE, PASV and STOR (the data connection in
TLS after PROT P; the file is only counted and hashed), and QUIT. After its
200 to CCC it exchanges close_notify alerts (SSLSocket.unwrap) and goes on in plain text
on the same TCP connection. PWD names the protection its command arrived under, so a
test can tell which way it went; every command is logged on stderr with it too.

PBSZ and PROT can be given other answers (--pbsz-reply, --prot-reply), for a server that
accepts AUTH TLS but refuses to protect the data connections; a refused PROT P leaves
them unprotected. Commands it does not know (PORT, RETR, LIST...) get a 502, and are
logged like the others, so a test sees whether they were sent at all.

Prints "PORT <n>" on standard output once it accepts connections, serves one connection
at a time, and runs until it is killed or its standard input reaches end of file.
"""

import argparse
import hashlib
import socket
import ssl
import sys

sys.dont_write_bytecode = True  # nothing is left beside the scripts, however they were started
from peer_lifetime import exit_when_stdin_closes  # noqa: E402


class Control:
    """The control connection: a socket that may change from plain to TLS and back."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.tls = False
        self.cleared = False  # CCC took the connection back to plain text
        self.protect_data = False
        self.passive = None  # the listener of the last PASV

    def in_tls(self):
        # Not the socket's type: unwrap() hands back the same SSLSocket, without TLS.
        return self.tls

    def reply(self, line):
        self.sock.sendall(line.encode("latin-1") + b"\r\n")

    def read_line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("latin-1")

    def switch(self, make, tls):
        # Nothing the client sent before the switch may be taken for what follows it.
        if self.buffer:
            raise RuntimeError("bytes before the protection changed: %r" % self.buffer)
        self.sock = make(self.sock)
        self.tls = tls


def serve(conn, context, replies):
    control = Control(conn)
    try:
        converse(control, context, replies)
    finally:
        control.sock.close()  # wrapping and unwrapping hand the descriptor on


def converse(control, context, replies):
    ccc_reply, hang_up_after_ccc = replies.ccc_reply, replies.hang_up_after_ccc
    control.reply("220 ccc peer ready")
    while True:
        line = control.read_line()
        if line is None:
            return
        mode = "TLS" if control.in_tls() else "PLAIN"
        verb, _, argument = line.partition(" ")
        verb = verb.upper()
        shown = "PASS ***" if verb == "PASS" else line
        print("%s: %s" % (mode, shown), file=sys.stderr, flush=True)
        if verb == "AUTH" and argument.upper() == "TLS" and not control.in_tls():
            control.reply("234 AUTH TLS successful")
            control.switch(lambda s: context.wrap_socket(s, server_side=True), True)
        elif verb in ("USER", "PASS") and mode == "PLAIN" and not control.cleared:
            control.reply("530 TLS required first")
        elif verb == "USER":
            control.reply("331 password please")
        elif verb == "PASS":
            control.reply("230 logged in")
        elif verb == "PBSZ":
            control.reply(replies.pbsz_reply)
        elif verb == "PROT" and not replies.prot_reply.startswith("2"):
            control.protect_data = False
            control.reply(replies.prot_reply)
        elif verb == "PROT":
            control.protect_data = argument.upper() == "P"
            control.reply("200 Protection level set to " + argument.upper())
        elif verb == "TYPE":
            control.reply("200 Type set to " + argument)
        elif verb == "PASV":
            if control.passive:
                control.passive.close()
            control.passive = socket.create_server(("127.0.0.1", 0))
            port = control.passive.getsockname()[1]
            control.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 255))
        elif verb == "STOR" and control.passive:
            receive_file(control, context, argument)
        elif verb == "CCC" and not control.in_tls():
            control.reply("533 CCC needs TLS on the control connection")
        elif verb == "CCC":
            control.reply(ccc_reply)
            if ccc_reply.startswith("200") and hang_up_after_ccc:
                # No close_notify of its own: the TCP connection just ends.
                control.sock.shutdown(socket.SHUT_RDWR)
                return
            if ccc_reply.startswith("200"):
                control.switch(lambda s: s.unwrap(), False)
                control.cleared = True
        elif verb == "PWD":
            where = "over TLS" if control.in_tls() else "in plain text"
            control.reply('257 "/" is the current directory, %s' % where)
        elif verb == "NOOP":
            control.reply("200 NOOP ok")
        elif verb == "QUIT":
            control.reply("221 bye")
            return
        else:
            control.reply("502 %s not implemented" % verb)


def receive_file(control, context, name):
    control.reply("150 Opening data connection for " + name)
    listener, control.passive = control.passive, None
    with listener:
        data, _ = listener.accept()
    if control.protect_data:
        data = context.wrap_socket(data, server_side=True)
    digest = hashlib.sha256()
    count = 0
    with data:
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            digest.update(chunk)
            count += len(chunk)
    how = "over TLS" if control.protect_data else "in plain text"
    print("STORED %s %d %s %s" % (name, count, digest.hexdigest(), how), file=sys.stderr,
          flush=True)
    control.reply("226 Transfer complete")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tls-cert", required=True, help="PEM certificate")
    parser.add_argument("--tls-key", required=True, help="PEM private key")
    parser.add_argument("--ccc-reply", default="200 CCC command successful",
                        help="the answer to CCC; only a 200 goes back to plain text")
    parser.add_argument("--hang-up-after-ccc", action="store_true",
                        help="end the connection after the 200 to CCC, without close_notify")
    parser.add_argument("--pbsz-reply", default="200 PBSZ=0", help="the answer to PBSZ")
    parser.add_argument("--prot-reply", default="200",
                        help="the answer to PROT; anything but a 2yz refuses it")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.tls_cert, args.tls_key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    exit_when_stdin_closes()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, context, args)
        except (OSError, ssl.SSLError, RuntimeError) as e:
            print("connection ended: %s" % e, file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
