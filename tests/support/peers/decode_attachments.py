#!/usr/bin/python3
"""Decodes a received multipart message with Python's email package, for the tests.

Reads the message file named on the command line and prints one JSON object: "type"
(the message's content type), "text" (the first text part's content, line ends written
"\\n"), "defects" (the number of defects the parser found in any part) and
"attachments", a list of {"filename", "content_type", "data"} with the decoded bytes in
Base64.
"""

import base64
import email
import email.policy
import json
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.default)
    text = message.get_body(preferencelist=("plain",))
    attachments = [
        {
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "data": base64.b64encode(part.get_payload(decode=True)).decode("ascii"),
        }
        for part in message.iter_attachments()
    ]
    print(json.dumps({
        "type": message.get_content_type(),
        "text": text.get_content().replace("\r\n", "\n") if text is not None else None,
        "defects": sum(len(part.defects) for part in message.walk()),
        "attachments": attachments,
    }))


if __name__ == "__main__":
    main()
