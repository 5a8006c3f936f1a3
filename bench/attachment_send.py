#!/usr/bin/python3
"""The peer of bench/attachment.sh: Python's smtplib sends the message the attachment
benchmark sends (a short text and the file attached in Base64) to the SMTP server on
host:port, and prints "seconds X" timed from building the message to the end of QUIT.
"""

import os
import smtplib
import sys
import time
from email.message import EmailMessage

ADDRESS = "bench@x.example"


def main():
    host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    start = time.perf_counter()
    message = EmailMessage()
    message["From"] = message["To"] = ADDRESS
    message["Subject"] = "Attachment"
    message.set_content("The file is attached.\n")
    with open(path, "rb") as f:
        message.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                               filename=os.path.basename(path))
    with smtplib.SMTP(host, port, local_hostname="bench.test") as server:
        server.send_message(message)
    print("seconds %.3f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
