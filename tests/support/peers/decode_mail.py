#!/usr/bin/python3
"""Decodes one received message with Python's email package, for the tests.

Reads the message file named on the command line and prints one JSON object: "subject"
(the decoded header), "from", "transfer_encoding", "charset", "body" (the text as a
reader gets it, line ends written "\\n") and "longest_line" (the longest line of the
file as it was received, without its line end).
"""

import email
import email.policy
import json
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    body = message.get_content()
    print(json.dumps({
        "subject": str(message["subject"]),
        "from": str(message["from"]),
        "transfer_encoding": message.get("content-transfer-encoding", ""),
        "charset": message.get_content_charset() or "",
        "body": body.replace("\r\n", "\n"),
        "longest_line": max(len(line) for line in raw.split(b"\r\n")),
    }))


if __name__ == "__main__":
    main()
