"""What the test peers share about how long they live."""

import os
import sys
import threading


def exit_when_stdin_closes():
    """Ends the process once standard input reaches end of file: the test process that
    started the peer has gone, and no server may outlive its test."""

    def watch():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
