#!/usr/bin/python3
# Local peers that hold connections to a loopback port the way a careless or hostile
# process of the same machine does, for tests only:
#   slow_peers.py PORT COUNT
# Even peers send junk (zero bytes), one byte a second; odd ones send the start of a request line,
# "GET /" and then one byte of its target a second. A peer whose connection is closed
# connects again 50 ms later. Prints "ready" once every peer has connected, and ends when
# its standard input closes, or after 90 seconds in any case.

import errno
import os
import selectors
import socket
import sys
import time

port = int(sys.argv[1])
count = int(sys.argv[2])
end = time.monotonic() + 90
selector = selectors.DefaultSelector()
selector.register(sys.stdin, selectors.EVENT_READ, None)


class Peer:
    def __init__(self, index):
        self.bytes = b"\0" * 64 if index % 2 == 0 else b"GET /" + b"a" * 64
        self.sock = None
        self.connected_once = False
        self.reconnect_at = 0.0

    def connect(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        err = self.sock.connect_ex(("127.0.0.1", port))
        if err not in (0, errno.EINPROGRESS):
            self.sock.close()
            self.sock = None
            self.reconnect_at = time.monotonic() + 0.05
            return
        self.sent = 0
        self.next_at = time.monotonic() + 1
        self.open = False
        selector.register(self.sock, selectors.EVENT_WRITE, self)

    def closed(self):
        selector.unregister(self.sock)
        self.sock.close()
        self.sock = None
        self.reconnect_at = time.monotonic() + 0.05

    def event(self, mask):
        if not self.open:
            if self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                return self.closed()
            self.open = True
            self.connected_once = True
            selector.modify(self.sock, selectors.EVENT_READ, self)
            return
        try:
            if not self.sock.recv(4096):
                self.closed()
        except OSError:
            self.closed()

    def tick(self, now):
        if self.sock is None:
            if now >= self.reconnect_at:
                self.connect()
            return
        if self.open and now >= self.next_at and self.sent < len(self.bytes):
            try:
                self.sock.send(self.bytes[self.sent:self.sent + 1])
                self.sent += 1
            except OSError:
                return self.closed()
            self.next_at = now + 1


peers = [Peer(i) for i in range(count)]
for p in peers:
    p.connect()
ready = False
while time.monotonic() < end:
    for key, mask in selector.select(timeout=0.05):
        if key.data is None:
            if not os.read(sys.stdin.fileno(), 1):
                sys.exit(0)
            continue
        key.data.event(mask)
    now = time.monotonic()
    for p in peers:
        p.tick(now)
    if not ready and all(p.connected_once for p in peers):
        ready = True
        print("ready", flush=True)
