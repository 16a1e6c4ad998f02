#!/usr/bin/python3
"""A raw fax printer client: sends bytes to the program's socket and prints what came back.

usage: fax_driver_client.py SOCKET HEXBYTES [WAIT_SECONDS]
An empty HEXBYTES connects and sends nothing. Prints one line:
  reply EVENT LENGTH TEXTHEX fd|nofd    (a passed descriptor gets the bytes "DATA" written to it)
  noreply
"""
import array
import socket
import sys

path, payload = sys.argv[1], bytes.fromhex(sys.argv[2])
wait = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(path)
s.settimeout(wait)
try:
    if payload:
        s.send(payload)
    data, anc, _, _ = s.recvmsg(257, socket.CMSG_SPACE(4))
except (socket.timeout, ConnectionResetError, BrokenPipeError):
    # A server that refused us may have closed the connection before we sent anything.
    data, anc = b"", []
if not data:
    print("noreply")
    sys.exit(0)
fds = array.array("i")
for level, kind, cdata in anc:
    if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
        fds.frombytes(cdata[: len(cdata) - len(cdata) % fds.itemsize])
for fd in fds:
    import os
    os.write(fd, b"DATA")
    os.close(fd)
print("reply %d %d %s %s" % (data[0], data[1], data[2 : 2 + data[1]].hex(), "fd" if fds else "nofd"))
