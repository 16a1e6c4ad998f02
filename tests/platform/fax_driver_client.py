#!/usr/bin/python3
"""A raw fax printer client: sends bytes to the program's socket and prints what came back.

usage: fax_driver_client.py SOCKET HEXBYTES [WAIT_SECONDS] [end|noend]
An empty HEXBYTES connects and sends nothing. Prints one line:
  reply EVENT LENGTH TEXTHEX fd|nofd [taken EVENT LENGTH TEXTHEX|nottaken]
  noreply
When a descriptor is passed, the bytes "DATA" are written to it; then, with "end" (the default),
the document end goes on the same connection and the program's answer to it is printed.
"""
import array
import os
import socket
import sys

path, payload = sys.argv[1], bytes.fromhex(sys.argv[2])
wait = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
send_end = (sys.argv[4] if len(sys.argv) > 4 else "end") == "end"
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(path)
s.settimeout(wait)


def receive():
    try:
        return s.recvmsg(257, socket.CMSG_SPACE(4))[:2]
    except (socket.timeout, ConnectionResetError, BrokenPipeError):
        # A server that refused us may have closed the connection before we sent anything.
        return b"", []


def describe(data):
    return "%d %d %s" % (data[0], data[1], data[2 : 2 + data[1]].hex())


try:
    if payload:
        s.send(payload)
except (ConnectionResetError, BrokenPipeError):
    pass
data, anc = receive()
if not data:
    print("noreply")
    sys.exit(0)
fds = array.array("i")
for level, kind, cdata in anc:
    if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
        fds.frombytes(cdata[: len(cdata) - len(cdata) % fds.itemsize])
for fd in fds:
    os.write(fd, b"DATA")
    os.close(fd)
line = "reply %s %s" % (describe(data), "fd" if fds else "nofd")
if fds and send_end:
    s.send(bytes([2, 0]))
    taken, _ = receive()
    line += " taken " + describe(taken) if taken else " nottaken"
print(line)
