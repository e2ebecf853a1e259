# SPDX-License-Identifier: MIT
"""A pointer for a headless wlroots compositor, which has no input devices: a Wayland client
that speaks the wire protocol itself and makes a virtual pointer
(zwlr_virtual_pointer_manager_v1), so that clicks reach the compositor's clients as a user's
would, serials and all. Only the few requests it needs are written out."""
import os
import socket
import struct
import time

BUTTON_LEFT = 0x110  # linux/input-event-codes.h


def _string(text):
    data = text.encode() + b'\0'
    return struct.pack('<I', len(data)) + data + b'\0' * (-len(data) % 4)


class VirtualPointer:
    """One virtual pointer on the compositor at `runtime`/`display`, on its default seat."""

    def __init__(self, runtime, display):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(20)
        self.socket.connect(os.path.join(runtime, display))
        self.buffer = b''
        self.next_id = 2
        registry = self._new_id()
        self._send(1, 1, struct.pack('<I', registry))  # wl_display.get_registry
        globals_ = {}
        for sender, opcode, body in self._until_synced():
            if sender == registry and opcode == 0:  # wl_registry.global
                name, = struct.unpack_from('<I', body)
                length, = struct.unpack_from('<I', body, 4)
                interface = body[8:8 + length - 1].decode()
                version, = struct.unpack_from('<I', body, 8 + length + (-length % 4))
                globals_[interface] = (name, version)
        if 'zwlr_virtual_pointer_manager_v1' not in globals_:
            raise RuntimeError('the compositor offers no virtual pointers')
        name, _ = globals_['zwlr_virtual_pointer_manager_v1']
        manager = self._new_id()
        self._send(registry, 0, struct.pack('<I', name) + _string('zwlr_virtual_pointer_manager_v1')
                   + struct.pack('<II', 1, manager))  # wl_registry.bind, version 1
        self.pointer = self._new_id()
        self._send(manager, 0, struct.pack('<II', 0, self.pointer))  # create_virtual_pointer(null seat)
        list(self._until_synced())

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, target, opcode, body):
        self.socket.sendall(struct.pack('<II', target, (8 + len(body)) << 16 | opcode) + body)

    def _events(self):
        while True:
            while len(self.buffer) >= 8:
                sender, word = struct.unpack_from('<II', self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                body, self.buffer = self.buffer[8:size], self.buffer[size:]
                if sender == 1 and word & 0xffff == 0:  # wl_display.error
                    raise RuntimeError('the compositor refused a request: %r' % body)
                yield sender, word & 0xffff, body
            chunk = self.socket.recv(65536)
            if not chunk:
                raise RuntimeError('the compositor closed the connection')
            self.buffer += chunk

    def _until_synced(self):
        """The events until the compositor has handled every request sent so far."""
        callback = self._new_id()
        self._send(1, 0, struct.pack('<I', callback))  # wl_display.sync
        for sender, opcode, body in self._events():
            if sender == callback:
                return
            yield sender, opcode, body

    def _now(self):
        return int(time.monotonic() * 1000) & 0xffffffff

    def click(self, x, y, extent):
        """Moves to (x, y) of an area `extent` (width, height) big, the output's, and clicks
        the left button there."""
        self._send(self.pointer, 1, struct.pack('<IIIII', self._now(), x, y, *extent))  # motion_absolute
        self._send(self.pointer, 4, struct.pack('<I', self._now()))  # frame
        for state in (1, 0):
            self._send(self.pointer, 2, struct.pack('<III', self._now(), BUTTON_LEFT, state))  # button
            self._send(self.pointer, 4, struct.pack('<I', self._now()))
        list(self._until_synced())

    def close(self):
        self.socket.close()
