#!/usr/bin/python3
"""Reads a mail message file with Python's email package and prints what it holds as JSON:
from, to (addresses), subject, the plain-text body and each attachment's name and content (hex).
A reader of our own making would only repeat our idea of the format; this one is independent."""
import email
import email.policy
import json
import sys
from email.utils import getaddresses

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)

body = msg.get_body(preferencelist=("plain",))
out = {
    "from": [a for _, a in getaddresses([str(msg.get("From", ""))])],
    "from_name": [n for n, _ in getaddresses([str(msg.get("From", ""))])],
    "to": [a for _, a in getaddresses([str(h) for h in msg.get_all("To", [])])],
    "to_names": [n for n, _ in getaddresses([str(h) for h in msg.get_all("To", [])])],
    "subject": str(msg.get("Subject", "")),
    "headers": list(msg.keys()),
    "body": body.get_content() if body is not None else "",
    "attachments": [
        {"name": part.get_filename() or "", "type": part.get_content_type(),
         "data": (part.get_payload(decode=True) or b"").hex()}
        for part in msg.iter_attachments()
    ],
}
print(json.dumps(out))
