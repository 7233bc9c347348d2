"""The vendor channel (CTAPHID 0xC0), the OTP application with the RFC 4226 and RFC 6238 test
vectors, and the NFC chip's channel (0xC1), over the USB front end."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from simkey import RawHid, SimKey

VENDOR, CHIP = 0xC0, 0xC1
OK = b"\x90\x00"
DEFAULT_OTP_PIN = b"47158293"
ADMIN_KEY = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
UNLOCK_CODE = bytes.fromhex("4B59564E4643554E4C4F434B30303031")
ATS_PREFIX = bytes.fromhex("10788002A0000003080000100001FF00")
RFC_SHA1 = b"12345678901234567890"
RFC_SHA256 = b"12345678901234567890123456789012"
RFC_SHA512 = b"1234567890123456789012345678901234567890123456789012345678901234"


def frame(ins, data=b""):
    return bytes([0xD9, ins, 0x00, len(data)]) + data


def write_slot(slot, totp, digits, period, algorithm, secret):
    return frame(0x01, bytes([slot, 1 if totp else 0, 0x01, digits, period // 10 if totp else 0xFF, algorithm]) + secret)


class VendorSession:
    def __init__(self, key):
        self.raw = RawHid(key)
        self.cid = self.raw.allocate_channel()

    def vendor(self, payload):
        command, answer = self.raw.call(self.cid, VENDOR, payload)
        assert command == VENDOR
        return answer

    def chip(self, apdu):
        command, answer = self.raw.call(self.cid, CHIP, apdu)
        assert command == CHIP
        return answer


class DeviceQueries(unittest.TestCase):
    def test_firmware_serial_and_fingerprint_counts(self):
        with SimKey("--profile", "lumora-plus-bio", "--serial", "KYV0000000042") as key:
            session = VendorSession(key)
            self.assertEqual(session.vendor(bytes.fromhex("14010000")), b"1.00.00.5" + OK)
            self.assertEqual(session.vendor(bytes.fromhex("1500")), b"2.1.7" + OK)
            self.assertEqual(session.vendor(bytes.fromhex("14050010")), b"KYV0000000042" + OK)
            self.assertEqual(session.vendor(bytes.fromhex("3700")), bytes([10, 0]) + OK)
            self.assertEqual(session.vendor(bytes.fromhex("77")), b"\x67\x00")
            self.assertEqual(session.vendor(bytes.fromhex("7700")), b"\x6d\x00")
        with SimKey("--profile", "lumora-plus2") as key:
            session = VendorSession(key)
            self.assertEqual(session.vendor(bytes.fromhex("14010000")), b"1.04.00.3" + OK)
            self.assertEqual(session.vendor(bytes.fromhex("3700")), b"\x6d\x00")


class Otp(unittest.TestCase):
    def test_slots_and_codes_match_the_rfc_vectors(self):
        with SimKey() as key:
            s = VendorSession(key)
            self.assertEqual(s.vendor(frame(0x03, b"\xff")), b"\x90\x14")  # 20 slots
            self.assertEqual(s.vendor(frame(0x03, b"\x01")), b"\x69\x82")  # the PIN comes first
            self.assertEqual(s.vendor(frame(0x05, b"00000000")), b"\x63\xc7")
            self.assertEqual(s.vendor(frame(0x05, DEFAULT_OTP_PIN)), OK)
            self.assertEqual(s.vendor(frame(0x03, b"\x01")), b"\x6a\x83")
            self.assertEqual(s.vendor(frame(0x03, b"\x15")), b"\x6a\x80")

            self.assertEqual(s.vendor(write_slot(1, False, 6, 0, 0, RFC_SHA1)), OK)
            self.assertEqual(s.vendor(frame(0x02, b"\x01hotp \xc3\xa9")), OK)
            for expected in ("755224", "287082", "359152"):
                self.assertEqual(s.vendor(frame(0x04, b"\x01")), bytes.fromhex(expected) + OK)
            record = s.vendor(frame(0x03, b"\x01"))
            self.assertEqual(record[8], 0)  # HOTP
            self.assertEqual(record[10], 6)
            self.assertEqual(record[12], 0)
            self.assertEqual(record[13:-2].decode(), "hotp é")
            self.assertEqual(record[1:5], b"\x00\x00\x00\x03")  # the counter moved on

            vectors = [(2, 30, 1, RFC_SHA256, 59, "46119246"), (3, 30, 2, RFC_SHA512, 1111111109, "25091201"),
                       (4, 30, 0, RFC_SHA1, 20000000000 & 0xFFFFFFFF, None), (5, 60, 0, RFC_SHA1, 1234567890, None)]
            for slot, period, algorithm, secret, time, expected in vectors:
                self.assertEqual(s.vendor(write_slot(slot, True, 8, period, algorithm, secret)), OK)
                answer = s.vendor(frame(0x04, bytes([slot]) + time.to_bytes(4, "big")))
                self.assertEqual(len(answer), 6)
                if expected:
                    self.assertEqual(answer, bytes.fromhex(expected) + OK)
                self.assertEqual(s.vendor(frame(0x03, bytes([slot])))[8], 1)  # TOTP
            # A 60 s step at 118 s is counter 1, as a 30 s step at 59 s.
            self.assertEqual(s.vendor(frame(0x04, b"\x05" + (118).to_bytes(4, "big"))), bytes.fromhex("94287082") + OK)
            self.assertEqual(s.vendor(frame(0x04, b"\x02")), b"\x67\x00")  # TOTP needs the time

            self.assertEqual(s.vendor(write_slot(6, True, 5, 30, 0, RFC_SHA1)), b"\x6a\x80")  # 5 digits
            self.assertEqual(s.vendor(write_slot(6, True, 6, 30, 3, RFC_SHA1)), b"\x6a\x80")  # algorithm 3
            self.assertEqual(s.vendor(write_slot(21, True, 6, 30, 0, RFC_SHA1)), b"\x6a\x80")
            self.assertEqual(s.vendor(b"\xd9\x03\x00\x02\x01"), b"\x67\x00")  # Lc does not fit

            self.assertEqual(s.vendor(frame(0x07, b"\x01")), OK)
            self.assertEqual(s.vendor(frame(0x03, b"\x01")), b"\x6a\x83")
            self.assertEqual(s.vendor(frame(0x07, b"\x01")), b"\x6a\x83")

    def test_pin_change_retries_and_reset(self):
        with SimKey() as key:
            s = VendorSession(key)
            self.assertEqual(s.vendor(frame(0x06, b"1234")), b"\x69\x82")  # not verified yet
            self.assertEqual(s.vendor(frame(0x05, DEFAULT_OTP_PIN)), OK)
            self.assertEqual(s.vendor(write_slot(1, True, 6, 30, 0, RFC_SHA1)), OK)
            self.assertEqual(s.vendor(frame(0x06, b"1")), b"\x67\x00")
            self.assertEqual(s.vendor(frame(0x06, b"new-pin")), OK)
            self.assertEqual(s.vendor(frame(0x05, DEFAULT_OTP_PIN)), b"\x63\xc7")
            answers = [s.vendor(frame(0x05, b"wrong")) for _ in range(7)]
            self.assertEqual(answers[-2:], [b"\x63\xc1", b"\x69\x83"])
            self.assertEqual(s.vendor(frame(0x05, b"new-pin")), b"\x69\x83")  # blocked
            # The reset: administrator key, default PIN, verification, all slots deleted.
            self.assertEqual(s.vendor(b"\x20\x00\x00\x10" + bytes(16)), b"\x69\x82")
            self.assertEqual(s.vendor(frame(0x00, b"\x08\x08" + DEFAULT_OTP_PIN)), b"\x69\x82")
            self.assertEqual(s.vendor(b"\x20\x00\x00\x10" + ADMIN_KEY), OK)
            self.assertEqual(s.vendor(frame(0x00, b"\x08\x08" + DEFAULT_OTP_PIN)), OK)
            self.assertEqual(s.vendor(frame(0x05, DEFAULT_OTP_PIN)), OK)
            self.assertEqual(s.vendor(frame(0x07, b"\xff")), OK)
            self.assertEqual(s.vendor(frame(0x03, b"\x01")), b"\x6a\x83")
            # Removal forgets the verification.
            key.control("replug")
            s = VendorSession(key)
            self.assertEqual(s.vendor(frame(0x03, b"\x01")), b"\x69\x82")

    def test_keys_without_the_otp_application(self):
        with SimKey("--profile", "lumora-no-otp") as key:
            s = VendorSession(key)
            self.assertEqual(s.vendor(frame(0x03, b"\xff")), b"\x6d\x00")
            self.assertEqual(s.vendor(b"\x20\x00\x00\x10" + ADMIN_KEY), b"\x6d\x00")


class Chip(unittest.TestCase):
    def test_ats_areas_are_read_and_rewritten_after_unlocking(self):
        with SimKey("--profile", "lumora-plus2") as key:
            s = VendorSession(key)
            for p2 in (0x14, 0x34):
                area = s.chip(bytes([0x80, 0xF2, 0x00, p2, 0x10]))
                self.assertEqual(area, b"\x0cKYV VQD03PKI\x00\x00\x00" + OK)
            write = bytes([0x80, 0xF1, 0x00, 0x14, 0x1E]) + ATS_PREFIX + b"\x0cKYV VQD03PKI\x00"
            self.assertEqual(s.chip(write), b"\x69\x82")  # still locked
            self.assertEqual(s.chip(b"\x80\x33\x00\x00\x10" + bytes(16)), b"\x69\x82")
            self.assertEqual(s.chip(b"\x80\x33\x00\x00\x10" + UNLOCK_CODE), OK)
            self.assertEqual(s.chip(bytes([0x80, 0xF1, 0x00, 0x14, 0x1E]) + bytes(16) + b"\x0cKYV VQD03PKI\x00"),
                             b"\x6a\x80")  # a wrong fixed value
            repaired = bytes([0x80, 0xF1, 0x00, 0x34, 0x1E]) + ATS_PREFIX + b"\x0cKYV VQD07PKI\x00"
            self.assertEqual(s.chip(repaired), OK)
            self.assertEqual(s.chip(bytes([0x80, 0xF2, 0x00, 0x34, 0x10]))[:13], b"\x0cKYV VQD07PKI")
            self.assertEqual(s.chip(bytes([0x80, 0xF2, 0x00, 0x24, 0x10])), b"\x6a\x86")
            self.assertEqual(s.vendor(bytes.fromhex("DA00")), OK)  # the end of the repair locks again
            self.assertEqual(s.chip(repaired), b"\x69\x82")
            self.assertEqual(s.chip(b"\x00\xa4\x04\x00"), b"\x6e\x00")

    def test_a_chip_can_start_with_a_broken_area(self):
        with SimKey("--profile", "lumora-plus2", "--ats14", "XYZ VQD03PKI") as key:
            s = VendorSession(key)
            self.assertEqual(s.chip(bytes([0x80, 0xF2, 0x00, 0x14, 0x10]))[:13], b"\x0cXYZ VQD03PKI")
            self.assertEqual(s.chip(bytes([0x80, 0xF2, 0x00, 0x34, 0x10]))[:13], b"\x0cKYV VQD03PKI")


if __name__ == "__main__":
    unittest.main()
