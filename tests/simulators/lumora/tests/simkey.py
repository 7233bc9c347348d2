"""Starts lumora-sim for a test and connects python-fido2 to it.

The simulator's path comes from the environment variable LUMORA_SIM. Every key gets ports the
system picks, so tests can run in parallel: the test binds its own answer and event sockets
first, the simulator binds its report and control ports and prints them on its ready line.
"""

import os
import select
import socket
import struct
import subprocess
import time

from fido2.ctap2 import Ctap2
from fido2.hid import CtapHidDevice
from fido2.hid.base import CtapHidConnection, HidDescriptor

READ_TIMEOUT = 15.0


class SocketCtapHidConnection(CtapHidConnection):
    """64-byte CTAPHID reports over a packet socket, one report per message, as hidraw has them."""

    def __init__(self, sock):
        self.sock = sock

    def write_packet(self, data):
        self.sock.send(bytes(data))

    def read_packet(self):
        ready, _, _ = select.select([self.sock], [], [], READ_TIMEOUT)
        if not ready:
            raise TimeoutError("no report from the simulated key")
        report = self.sock.recv(1024)
        if not report:
            raise ConnectionError("the simulated key went away")
        return report

    def close(self):
        self.sock.close()


class UdpCtapHidConnection(CtapHidConnection):
    """64-byte CTAPHID reports over loopback UDP."""

    def __init__(self, answer_socket, report_port):
        self.sock = answer_socket
        self.report_port = report_port

    def write_packet(self, data):
        self.sock.sendto(bytes(data), ("127.0.0.1", self.report_port))

    def read_packet(self):
        ready, _, _ = select.select([self.sock], [], [], READ_TIMEOUT)
        if not ready:
            raise TimeoutError("no report from the simulated key")
        return self.sock.recv(1024)

    def drain(self):
        """Drops reports still queued, such as keep-alives sent after an answer was read."""
        while select.select([self.sock], [], [], 0)[0]:
            self.sock.recv(1024)

    def close(self):
        pass


def profile_names():
    listing = subprocess.run([os.environ["LUMORA_SIM"], "--list-profiles"], capture_output=True, text=True,
                             check=True).stdout
    return [line.split()[0] for line in listing.splitlines()]


def bind_loopback_udp():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    return sock


class SimKey:
    """One running simulated key; use as a context manager."""

    def __init__(self, *args, front="usb", env=None, hid_socket=None):
        """hid_socket: one end of a SOCK_SEQPACKET pair whose other end carries the reports."""
        self.args = list(args)
        self.hid_socket = hid_socket
        self.front = front
        self.env = env
        self.proc = None
        self.answers = None
        self.events = None
        self.control_port = None
        self.report_port = None
        self.ready_line = None

    def __enter__(self):
        exe = os.environ["LUMORA_SIM"]
        command = [exe, "--front", self.front, "--control-port", "0", "--exit-with-parent"] + self.args
        pass_fds = ()
        if self.hid_socket is not None:
            pass_fds = (self.hid_socket.fileno(),)
            command += ["--hid-fd", str(self.hid_socket.fileno())]
        elif self.front == "usb":
            self.answers = bind_loopback_udp()
            self.events = bind_loopback_udp()
            command += [
                "--report-port", "0",
                "--answer-port", str(self.answers.getsockname()[1]),
                "--event-port", str(self.events.getsockname()[1]),
            ]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, env=self.env, text=True, pass_fds=pass_fds)
        if self.hid_socket is not None:
            self.hid_socket.close()  # the simulator holds its own copy
        self.ready_line = self.proc.stdout.readline().strip()
        if not self.ready_line.startswith("lumora-sim ready"):
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("lumora-sim did not start: %r" % self.ready_line)
        fields = dict(f.split("=", 1) for f in self.ready_line.split() if "=" in f)
        self.control_port = int(fields["control-port"])
        if self.front == "usb":
            self.report_port = int(fields["report-port"])
        self.control_socket = bind_loopback_udp()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            code = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        for sock in (self.answers, self.events, self.control_socket):
            if sock:
                sock.close()
        if exc[0] is None and code != 0:
            raise RuntimeError("lumora-sim ended with %d" % code)

    def control(self, command):
        self.control_socket.sendto(command.encode(), ("127.0.0.1", self.control_port))
        ready, _, _ = select.select([self.control_socket], [], [], 10)
        if not ready:
            raise TimeoutError("no answer to control command %r" % command)
        answer = self.control_socket.recv(512).decode()
        if answer != "ok":
            raise RuntimeError("control %r: %s" % (command, answer))

    def next_event(self, timeout=5):
        ready, _, _ = select.select([self.events], [], [], timeout)
        if not ready:
            return None
        return self.events.recv(512).decode()

    def connection(self):
        return UdpCtapHidConnection(self.answers, self.report_port)

    def hid_device(self):
        descriptor = HidDescriptor("udp:%d" % self.report_port, 0x4D93, 0, 64, 64)
        connection = self.connection()
        connection.drain()
        return CtapHidDevice(descriptor, connection)

    def ctap2(self):
        return Ctap2(self.hid_device())


class RawHid:
    """Report-level access to the key, for the transport's own edge cases."""

    def __init__(self, key):
        self.key = key
        self.sock = key.answers

    def send(self, report):
        self.sock.sendto(bytes(report), ("127.0.0.1", self.key.report_port))

    def send_init(self, cid, command, payload=b"", length=None):
        length = len(payload) if length is None else length
        report = struct.pack(">IBH", cid, command, length) + payload[:57]
        self.send(report.ljust(64, b"\0"))

    def receive(self, timeout=3.0, skip_keepalive=True):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], remaining)
            if not ready:
                return None
            report = self.sock.recv(1024)
            if skip_keepalive and len(report) >= 5 and report[4] == 0xBB:
                continue
            return report

    def allocate_channel(self):
        nonce = os.urandom(8)
        self.send_init(0xFFFFFFFF, 0x86, nonce)
        report = self.receive()
        assert report[7:15] == nonce
        return struct.unpack(">I", report[15:19])[0]

    def call(self, cid, command, payload=b""):
        """Sends one message and reassembles the answer: (command byte, data)."""
        self.send_init(cid, command, payload)
        offset, seq = 57, 0
        while offset < len(payload):
            self.send((struct.pack(">IB", cid, seq) + payload[offset:offset + 59]).ljust(64, b"\0"))
            offset += 59
            seq += 1
        report = self.receive()
        if report is None:
            return None, None
        answer_command = report[4]
        length = struct.unpack(">H", report[5:7])[0]
        data = report[7:7 + min(length, 57)]
        while len(data) < length:
            report = self.receive()
            data += report[5:5 + min(length - len(data), 59)]
        return answer_command, data
