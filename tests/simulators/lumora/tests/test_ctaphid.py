"""The USB front end's CTAPHID layer, report by report: channels, framing and its errors,
arrival and removal, and the injected faults."""

import os
import random
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fido2.ctap import CtapError

from fido2.ctap2 import Ctap2
from fido2.hid import CtapHidDevice
from fido2.hid.base import HidDescriptor

from simkey import RawHid, SimKey, SocketCtapHidConnection

BROADCAST = 0xFFFFFFFF
INIT, PING, MSG, WINK, CBOR, CANCEL, LOCK, ERROR, KEEPALIVE = 0x86, 0x81, 0x83, 0x88, 0x90, 0x91, 0x84, 0xBF, 0xBB


class Framing(unittest.TestCase):
    def test_init_allocates_channels_and_answers_the_nonce(self):
        with SimKey() as key:
            raw = RawHid(key)
            nonce = os.urandom(8)
            raw.send_init(BROADCAST, INIT, nonce)
            report = raw.receive()
            self.assertEqual(struct.unpack(">I", report[:4])[0], BROADCAST)
            self.assertEqual(report[4], INIT)
            self.assertEqual(struct.unpack(">H", report[5:7])[0], 17)
            self.assertEqual(report[7:15], nonce)
            cid, version, capabilities = struct.unpack(">I", report[15:19])[0], report[19], report[23]
            self.assertNotIn(cid, (0, BROADCAST))
            self.assertEqual(version, 2)
            self.assertEqual(capabilities & 0x05, 0x05)  # WINK and CBOR
            self.assertNotEqual(raw.allocate_channel(), cid)
            # INIT on an allocated channel resynchronises it and keeps its number.
            raw.send_init(cid, INIT, nonce)
            again = raw.receive()
            self.assertEqual(struct.unpack(">I", again[15:19])[0], cid)

    def test_ping_wink_and_long_messages(self):
        with SimKey() as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            for length in (0, 57, 58, 1000, 57 + 128 * 59):
                payload = os.urandom(length)
                self.assertEqual(raw.call(cid, PING, payload), (PING, payload), length)
            self.assertEqual(raw.call(cid, WINK), (WINK, b""))
            self.assertEqual(raw.call(cid, MSG, bytes.fromhex("00030000")), (MSG, b"\x6d\x00"))

    def test_errors_for_bad_framing(self):
        with SimKey() as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            cases = [
                ("unknown command", lambda: raw.send_init(cid, 0xA5, b"x"), cid, 0x01),
                ("lock is not offered", lambda: raw.send_init(cid, LOCK, b"\x05"), cid, 0x01),
                ("message too long", lambda: raw.send_init(cid, PING, b"", length=57 + 128 * 59 + 1), cid, 0x03),
                ("short report", lambda: raw.send(struct.pack(">IBH", cid, PING, 1) + b"x"), cid, 0x03),
                ("init with a wrong nonce length", lambda: raw.send_init(BROADCAST, INIT, b"1234"), BROADCAST, 0x03),
                ("unallocated channel", lambda: raw.send_init(0x01020304, PING, b"x"), 0x01020304, 0x0B),
                ("broadcast without INIT", lambda: raw.send_init(BROADCAST, PING, b"x"), BROADCAST, 0x0B),
                ("channel zero", lambda: raw.send_init(0, PING, b"x"), 0, 0x0B),
                ("empty CBOR", lambda: raw.send_init(cid, CBOR, b""), cid, 0x03),
            ]
            for name, send, error_cid, code in cases:
                with self.subTest(name):
                    send()
                    report = raw.receive()
                    self.assertEqual(struct.unpack(">I", report[:4])[0], error_cid)
                    self.assertEqual(report[4], ERROR)
                    self.assertEqual(report[7], code)

    def test_sequence_timeout_and_busy_channels(self):
        with SimKey("--touch", "never") as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            other = raw.allocate_channel()
            raw.send_init(cid, PING, os.urandom(100))
            raw.send((struct.pack(">IB", cid, 1) + b"z" * 59).ljust(64, b"\0"))
            report = raw.receive()
            self.assertEqual((report[4], report[7]), (ERROR, 0x04))
            raw.send_init(cid, PING, os.urandom(100))
            report = raw.receive(timeout=2)
            self.assertEqual((report[4], report[7]), (ERROR, 0x05))
            # A request waiting for a touch keeps the key busy for every other channel.
            raw.send_init(cid, CBOR, b"\x0b")
            keepalive = raw.receive(skip_keepalive=False)
            self.assertEqual((keepalive[4], keepalive[7]), (KEEPALIVE, 2))
            raw.send_init(other, PING, b"x")
            busy = raw.receive()
            self.assertEqual(struct.unpack(">I", busy[:4])[0], other)
            self.assertEqual((busy[4], busy[7]), (ERROR, 0x06))
            raw.send_init(cid, CANCEL)
            answer = raw.receive()
            self.assertEqual((answer[4], answer[7]), (CBOR, 0x2D))
            self.assertEqual(raw.call(other, PING, b"free"), (PING, b"free"))

    def test_bad_cbor_gets_ctap_statuses(self):
        with SimKey() as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            cases = [
                ("malformed", b"\x04\xa1\x01", 0x12),
                ("not a map", b"\x06\x82\x01\x02", 0x12),
                ("trailing bytes", b"\x06\xa0\x00", 0x12),
                ("unknown command", b"\x55", 0x01),
                ("wrong kind", b"\x06\xa2\x01\x61\x31\x02\x01", 0x11),
                ("missing subcommand", b"\x06\xa1\x01\x01", 0x14),
                ("unknown subcommand", b"\x06\xa2\x01\x01\x02\x18\x20", 0x3E),
                ("too large", b"\x06" + b"\x00" * 1300, 0x39),
            ]
            for name, request, status in cases:
                with self.subTest(name):
                    self.assertEqual(raw.call(cid, CBOR, request), (CBOR, bytes([status])))


class Robustness(unittest.TestCase):
    def test_random_and_mutated_input_never_breaks_the_key(self):
        rng = random.Random(20261217)
        mac = bytes.fromhex("5820") + bytes(32)
        seeds = [
            bytes.fromhex("06a201020201"),  # getPINRetries
            bytes.fromhex("0aa30101030204") + mac,  # getCredsMetadata
            bytes.fromhex("09a501010201 03a1031975300402 05".replace(" ", "")) + mac,  # enrollBegin
            bytes.fromhex("01a4015820") + bytes(32) + bytes.fromhex(  # makeCredential
                "02a162696461610" "3a16269644101" "0481a263616c672664747970656a7075626c69632d6b6579"),
        ]
        with SimKey("--profile", "lumora-plus-bio", "--touch", "auto:0", "--pin", "123456") as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            for round_ in range(400):
                kind = rng.randrange(4)
                if kind == 0:
                    request = bytearray(rng.choice(seeds))
                    for _ in range(rng.randrange(1, 4)):
                        request[rng.randrange(len(request))] = rng.randrange(256)
                    command, answer = raw.call(cid, CBOR, bytes(request))
                    self.assertEqual(command, CBOR, round_)
                elif kind == 1:
                    request = bytes([rng.choice([1, 2, 4, 6, 7, 8, 9, 10, 11, 0x40, 0x41])]) + rng.randbytes(
                        rng.randrange(0, 80))
                    command, answer = raw.call(cid, CBOR, request)
                    self.assertEqual(command, CBOR, round_)
                elif kind == 2:
                    payload = bytes([rng.choice([0x14, 0x15, 0x37, 0xDA, 0x20, 0xD9])]) + rng.randbytes(rng.randrange(0, 40))
                    command, answer = raw.call(cid, 0xC0, payload)
                    self.assertEqual(command, 0xC0, round_)
                    self.assertGreaterEqual(len(answer), 2)
                else:
                    apdu = bytes([0x80, rng.choice([0x33, 0xF1, 0xF2, 0x00])]) + rng.randbytes(rng.randrange(0, 40))
                    command, answer = raw.call(cid, 0xC1, apdu)
                    self.assertEqual(command, 0xC1, round_)
            self.assertEqual(raw.call(cid, PING, b"alive"), (PING, b"alive"))


class Presence(unittest.TestCase):
    def test_plug_and_unplug_are_announced_and_honoured(self):
        with SimKey() as key:
            self.assertEqual(key.next_event(), "plug %d" % key.report_port)
            raw = RawHid(key)
            cid = raw.allocate_channel()
            key.control("unplug")
            self.assertEqual(key.next_event(), "unplug %d" % key.report_port)
            raw.send_init(BROADCAST, INIT, os.urandom(8))
            self.assertIsNone(raw.receive(timeout=0.5))
            key.control("plug")
            self.assertEqual(key.next_event(), "plug %d" % key.report_port)
            raw.send_init(cid, PING, b"x")  # channels do not survive a power cycle
            self.assertEqual(raw.receive()[7], 0x0B)
            self.assertEqual(raw.call(raw.allocate_channel(), PING, b"back"), (PING, b"back"))


class PacketSocket(unittest.TestCase):
    def test_reports_over_an_inherited_packet_socket(self):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        with SimKey(hid_socket=theirs) as key:
            connection = SocketCtapHidConnection(ours)
            device = CtapHidDevice(HidDescriptor("socketpair", 0x4D93, 0, 64, 64), connection)
            info = Ctap2(device).get_info()
            self.assertEqual(info.aaguid.hex(), "7d3e1a904c2b4e8f9a610b5c2d8e4f17")
            self.assertEqual(device.ping(b"x" * 200), b"x" * 200)
            key.control("unplug")  # the descriptor goes away, as a hidraw one does
            with self.assertRaises(ConnectionError):
                connection.read_packet()
            ours.close()


class Faults(unittest.TestCase):
    def test_each_fault_hits_one_answer(self):
        with SimKey() as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            long_payload = os.urandom(120)

            key.control("fault error-answer")
            raw.send_init(cid, PING, b"x")
            self.assertEqual(raw.receive()[4:8], bytes([ERROR, 0, 1, 0x7F]))
            self.assertEqual(raw.call(cid, PING, b"ok"), (PING, b"ok"))

            key.control("fault unknown-keepalive")
            raw.send_init(cid, PING, b"x")
            report = raw.receive(skip_keepalive=False)
            self.assertEqual((report[4], report[7]), (KEEPALIVE, 0x07))
            self.assertEqual(raw.receive()[4], PING)

            key.control("fault short-report")
            raw.send_init(cid, PING, b"x")
            self.assertEqual(len(raw.receive()), 6)

            key.control("fault repeat-init")
            raw.send_init(cid, PING, b"x")
            self.assertEqual(raw.receive(), raw.receive())

            key.control("fault drop-packet")
            self.assertEqual(raw.call(cid, PING, b"y")[0], None)

            key.control("fault reorder")
            raw.send_init(cid, PING, long_payload)
            raw.send((struct.pack(">IB", cid, 0) + long_payload[57:116]).ljust(64, b"\0"))
            raw.send((struct.pack(">IB", cid, 1) + long_payload[116:]).ljust(64, b"\0"))
            # The last two continuation packets arrive swapped.
            self.assertEqual([raw.receive()[4] for _ in range(3)], [PING, 1, 0])

            key.control("fault slow-answer:400@2")
            started = time.monotonic()
            raw.call(cid, PING, b"1")
            self.assertLess(time.monotonic() - started, 0.4)  # not the slowed answer
            started = time.monotonic()
            self.assertEqual(raw.call(cid, PING, b"2"), (PING, b"2"))
            self.assertGreaterEqual(time.monotonic() - started, 0.4)

    def test_a_slow_cbor_answer_keeps_the_key_busy_processing(self):
        with SimKey() as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            other = raw.allocate_channel()
            key.control("fault slow-answer:600")
            raw.send_init(cid, CBOR, b"\x04")
            statuses = []
            report = raw.receive(skip_keepalive=False)
            while report[4] == KEEPALIVE:
                statuses.append(report[7])
                if len(statuses) == 2:
                    raw.send_init(other, PING, b"x")
                    busy = raw.receive()
                    self.assertEqual((busy[4], busy[7]), (ERROR, 0x06))
                report = raw.receive(skip_keepalive=False)
            self.assertGreaterEqual(len(statuses), 4)
            self.assertEqual(set(statuses), {1})
            self.assertEqual((report[4], report[7]), (CBOR, 0))

    def test_python_fido2_sees_an_error_answer_as_a_ctap_error(self):
        with SimKey() as key:
            ctap = key.ctap2()
            key.control("fault error-answer")
            with self.assertRaises(CtapError) as e:
                ctap.get_info()
            self.assertEqual(e.exception.code, CtapError.ERR.OTHER)


if __name__ == "__main__":
    unittest.main()


class SecondHostAndRefusals(unittest.TestCase):
    def reports_for(self, raw, seconds):
        deadline = time.monotonic() + seconds
        reports = []
        while time.monotonic() < deadline:
            report = raw.receive(timeout=deadline - time.monotonic(), skip_keepalive=False)
            if report is not None:
                reports.append(report)
        return reports

    def test_init_error_refuses_the_nth_init_on_the_broadcast_channel(self):
        with SimKey("--fault", "init-error@2", "--fault", "init-error:0x0B@3") as key:
            raw = RawHid(key)
            raw.allocate_channel()
            for code in (0x06, 0x0B):
                raw.send_init(BROADCAST, INIT, os.urandom(8))
                report = raw.receive()
                self.assertEqual(struct.unpack(">I", report[:4])[0], BROADCAST)
                self.assertEqual(report[4:8], bytes([ERROR, 0, 1, code]))
            raw.allocate_channel()  # the next one is answered

    def test_error_answer_takes_its_code(self):
        with SimKey("--fault", "error-answer:6@1") as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            self.assertEqual(raw.call(cid, PING, b"x"), (ERROR, b"\x06"))
            self.assertEqual(raw.call(cid, PING, b"x"), (PING, b"x"))

    def test_a_second_host_weaves_its_traffic_into_ours(self):
        with SimKey("--second-host") as key:
            raw = RawHid(key)
            nonce = os.urandom(8)
            raw.send_init(BROADCAST, INIT, nonce)
            reports = self.reports_for(raw, 0.5)
            inits = [r for r in reports if r[4] == INIT]
            self.assertEqual(len([r for r in inits if r[7:15] == nonce]), 1)
            self.assertGreater(len([r for r in inits if r[7:15] != nonce]), 0)
            foreign = {struct.unpack(">I", r[:4])[0] for r in reports if r[4] == KEEPALIVE and r[7] == 2}
            self.assertEqual(len(foreign), 1)
            self.assertNotIn(BROADCAST, foreign)
            # python-fido2 keeps talking to the key through it all.
            key.control("second-host off")
            self.assertTrue(key.ctap2().info.versions)
