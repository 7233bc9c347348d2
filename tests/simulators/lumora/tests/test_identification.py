"""The exchanges with which the application identifies a key and repairs its NFC chip, sent
byte for byte as the application sends them, and the answers it relies on."""

import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fido2.cbor as cbor

from simkey import RawHid, SimKey

CBOR, VENDOR, CHIP = 0x90, 0xC0, 0xC1
OK = b"\x90\x00"
UNLOCK_CODE = bytes.fromhex("4B59564E4643554E4C4F434B30303031")
ATS_PREFIX = bytes.fromhex("10788002A0000003080000100001FF00")
VERSION = re.compile(r"\d+(\.\d+)+")


def extract_version(answer):
    match = VERSION.search(answer[:-2].decode())
    return match.group(0) if match else ""


class Identification(unittest.TestCase):
    def identify(self, profile):
        with SimKey("--profile", profile) as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            command, info = raw.call(cid, CBOR, b"\x04")
            self.assertEqual((command, info[0]), (CBOR, 0))
            info = cbor.decode(info[1:])
            protocol = max(info[6])
            found = {"aaguid": info[3].hex(), "options": info[4], "protocol": protocol}
            if "bioEnroll" in info[4]:
                _, modality = raw.call(cid, CBOR, bytes.fromhex("09A106F5"))
                found["modality"] = cbor.decode(modality[1:])[1]
            _, retries = raw.call(cid, CBOR, bytes([0x06, 0xA2, 0x01, protocol, 0x02, 0x01]))
            found["retries"] = cbor.decode(retries[1:])[3]
            _, serial = raw.call(cid, VENDOR, bytes.fromhex("14050010"))
            _, thd89 = raw.call(cid, VENDOR, bytes.fromhex("14010000"))
            _, thm36 = raw.call(cid, VENDOR, bytes.fromhex("1500"))
            self.assertTrue(serial.endswith(OK) and len(serial) > 3)
            found["thd89"], found["thm36"] = extract_version(thd89), extract_version(thm36)
            return found

    def test_each_profile_answers_the_identification(self):
        expected = {
            "lumora": ("7d3e1a904c2b4e8f9a610b5c2d8e4f17", "1.00.00.16", 2),
            "lumora-nfc": ("2f8b6c149d074a3e8c2561e0b7d9a3c4", "1.00.00.9", 2),
            "lumora-plus": ("e41c7b523a964d08b1f78c2e05a9d6b3", "1.03.00.9", 2),
            "lumora-plus2": ("e41c7b523a964d08b1f78c2e05a9d6b3", "1.04.00.3", 2),
            "lumora-plus-bio": ("5a09d3e7b6184f2ca4d097c3e1b85f26", "1.00.00.5", 2),
            "lumora-preview": ("7d3e1a904c2b4e8f9a610b5c2d8e4f17", "1.00.00.12", 1),
        }
        for profile, (aaguid, thd89, protocol) in expected.items():
            with self.subTest(profile=profile):
                found = self.identify(profile)
                self.assertEqual((found["aaguid"], found["thd89"], found["protocol"]), (aaguid, thd89, protocol))
                self.assertEqual(found["thm36"], "2.1.7")
                self.assertEqual(found["retries"], 8)
                self.assertEqual(found.get("modality"), 1 if profile == "lumora-plus-bio" else None)
                preview = "credentialMgmtPreview" in found["options"] and "credMgmt" not in found["options"]
                self.assertEqual(preview, profile == "lumora-preview")


class AtsRepair(unittest.TestCase):
    def repair(self, raw, cid, model_digit):
        """The application's repair: unlock, look at both areas, rewrite a wrong one, end with DA 00."""
        write = bytearray(b"\x80\xf1\x00\x14\x1e" + ATS_PREFIX + b"\x0cKYV VQD" + b"%02XPKI\x00" % model_digit)
        writes = []
        _, unlocked = raw.call(cid, CHIP, b"\x80\x33\x00\x00\x10" + UNLOCK_CODE)
        if unlocked == OK:
            for p2 in (0x14, 0x34):
                _, area = raw.call(cid, CHIP, bytes([0x80, 0xF2, 0x00, p2, 0x10]))
                self.assertTrue(len(area) >= 14 and area.endswith(OK))
                if area[1:8] != b"KYV VQD":
                    write[3] = p2
                    _, answer = raw.call(cid, CHIP, bytes(write))
                    self.assertEqual(answer, OK)
                    writes.append(p2)
        raw.call(cid, VENDOR, b"\xda\x00")
        return unlocked, writes

    def test_only_the_wrong_area_is_rewritten(self):
        with SimKey("--profile", "lumora-plus2", "--ats14", "VQD KYV 03PKI") as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            self.assertEqual(self.repair(raw, cid, 3), (OK, [0x14]))
            self.assertEqual(self.repair(raw, cid, 3), (OK, []))

    def test_a_wrong_unlock_code_leaves_the_chip_alone(self):
        with SimKey("--profile", "lumora-plus2", "--chip-unlock-code", "00" * 16, "--ats14", "broken") as key:
            raw = RawHid(key)
            cid = raw.allocate_channel()
            unlocked, writes = self.repair(raw, cid, 3)
            self.assertEqual((unlocked, writes), (b"\x69\x82", []))


if __name__ == "__main__":
    unittest.main()
