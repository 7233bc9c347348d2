"""python-fido2 (with pyscard) drives lumora-sim as a card on a virtual reader of the private
pcscd: the same client through the real PC/SC stack, and the card's own APDU rules."""

import hashlib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fido2.ctap import CtapError
from fido2.ctap2 import Ctap2
from fido2.ctap2.bio import FPBioEnrollment
from fido2.ctap2.credman import CredentialManagement
from fido2.ctap2.pin import ClientPin, PinProtocolV1
from fido2.hid import CTAPHID
from fido2.pcsc import CtapPcscDevice
from smartcard.System import readers
from smartcard.scard import (SCARD_SCOPE_USER, SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE, SCardEstablishContext,
                             SCardGetStatusChange, SCardReleaseContext)

from simkey import SimKey, profile_names

ERR = CtapError.ERR
PERM = ClientPin.PERMISSION
OK = b"\x90\x00"
ES256 = [{"type": "public-key", "alg": -7}]
READER = os.environ.get("VARNEL_TEST_READER_PREFIX", "Varnel Test PCD") + " 00 00"
VPCD_PORT = os.environ.get("VARNEL_VPCD_PORT", "28963")


def reader():
    return next(r for r in readers() if str(r) == READER)


def wait_for_card(present, timeout=10):
    """Waits until pcscd itself reports the card present or gone. A failing connect is no proof
    of absence: pcscd notices a card that left only at its next presence poll."""
    _, context = SCardEstablishContext(SCARD_SCOPE_USER)
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result, states = SCardGetStatusChange(context, 0, [(READER, SCARD_STATE_UNAWARE)])
            if result == 0 and bool(states[0][1] & SCARD_STATE_PRESENT) == present:
                return
            time.sleep(0.05)
    finally:
        SCardReleaseContext(context)
    raise TimeoutError("card presence did not become %s" % present)


class CardKey(SimKey):
    def __init__(self, *args):
        super().__init__("--vpcd-port", VPCD_PORT, *args, front="card")

    def __enter__(self):
        wait_for_card(False)  # the card of an earlier test may not have left yet
        super().__enter__()
        wait_for_card(True)
        return self

    def __exit__(self, *exc):
        result = super().__exit__(*exc)
        wait_for_card(False)
        return result

    def device(self):
        return CtapPcscDevice(reader().createConnection(), READER)

    def apdu(self, device, apdu):
        data, sw1, sw2 = device._conn.transmit(list(apdu))
        return bytes(data) + bytes([sw1, sw2])


# The first pattern of the application's PKI card table, with its mask.
PKI_ATR = bytes.fromhex("3B8C80014B5956205651440000504B4900")
PKI_MASK = bytes.fromhex("FFFFFFFFFFFFFFFFFFFFFF0000FFFFFF00")


def matches_pki_pattern(atr):
    return len(atr) >= len(PKI_MASK) and bytes(a & m for a, m in zip(atr, PKI_MASK)) == PKI_ATR


def client_data_hash():
    return hashlib.sha256(b"nfc").digest()


class Nfc(unittest.TestCase):
    def test_pin_credentials_and_long_messages_through_pcsc(self):
        with CardKey("--profile", "lumora-nfc") as key:
            device = key.device()
            ctap = Ctap2(device)
            self.assertEqual(ctap.info.aaguid.hex(), "2f8b6c149d074a3e8c2561e0b7d9a3c4")
            self.assertFalse(matches_pki_pattern(bytes(device.get_atr())))  # a FIDO-only card
            pin = ClientPin(ctap, PinProtocolV1())
            pin.set_pin("1234")
            pin.change_pin("1234", "24681357")
            with self.assertRaises(CtapError) as wrong:
                pin.get_pin_token("1111", PERM.CREDENTIAL_MGMT)
            self.assertEqual(wrong.exception.code, ERR.PIN_INVALID)
            self.assertEqual(pin.get_pin_retries()[0], 7)
            # A long user entity makes a request that needs command chaining, and the
            # attestation an answer that needs GET RESPONSE.
            for n in range(2):
                token = pin.get_pin_token("24681357", PERM.MAKE_CREDENTIAL)
                attestation = ctap.make_credential(
                    client_data_hash(), {"id": "nfc.example", "name": "N" * 60},
                    {"id": os.urandom(32), "name": "user%d-" % n + "x" * 58, "displayName": "D" * 64}, ES256,
                    exclude_list=[{"type": "public-key", "id": os.urandom(64)} for _ in range(3)],
                    options={"rk": True}, pin_uv_param=pin.protocol.authenticate(token, client_data_hash()),
                    pin_uv_protocol=1)
                self.assertEqual(attestation.fmt, "packed")
            token = pin.get_pin_token("24681357", PERM.CREDENTIAL_MGMT)
            credman = CredentialManagement(ctap, pin.protocol, token)
            creds = credman.enumerate_creds(hashlib.sha256(b"nfc.example").digest())
            self.assertEqual(len(creds), 2)
            credman.delete_cred(creds[0][CredentialManagement.RESULT.CREDENTIAL_ID])
            self.assertEqual(credman.get_metadata()[CredentialManagement.RESULT.EXISTING_CRED_COUNT], 1)
            device.close()

    def test_every_profile_starts_and_answers(self):
        # Entering CardKey waits for the simulator's ready line and for pcscd to see the card.
        for profile in profile_names():
            with self.subTest(profile=profile), CardKey("--profile", profile) as key:
                device = key.device()
                self.assertTrue(Ctap2(device).info.versions)
                device.close()

    def test_touch_is_polled_and_reset_needs_a_fresh_tap(self):
        with CardKey("--profile", "lumora-plus-bio", "--touch", "auto:300", "--reset-window", "3000",
                     "--user-timeout", "700") as key:
            device = key.device()
            ctap = Ctap2(device)
            statuses = []
            ctap.selection(on_keepalive=statuses.append)
            self.assertIn(2, statuses)
            # python-fido2 polls on while the key waits, until the key's own time-out.
            key.control("touch never")
            with self.assertRaises(CtapError) as timeout:
                ctap.selection()
            self.assertEqual(timeout.exception.code, ERR.USER_ACTION_TIMEOUT)
            # Any other command while a request waits cancels that request.
            self.assertEqual(key.apdu(device, b"\x80\x10\x80\x00\x01\x0b\x00"), b"\x02\x91\x00")
            self.assertEqual(key.apdu(device, b"\x80\x11\x00\x00\x00"), b"\x02\x91\x00")
            self.assertEqual(key.apdu(device, b"\x80\x40\x00\x00\x02\x15\x00\x00"), b"2.1.7" + OK)
            self.assertEqual(key.apdu(device, b"\x80\x11\x00\x00\x00"), b"\x69\x85")
            # The same connection, so the card keeps its power while the window closes.
            key.control("touch auto:100")
            time.sleep(3.1)
            with self.assertRaises(CtapError) as late:
                ctap.reset()
            self.assertEqual(late.exception.code, ERR.NOT_ALLOWED)
            device.close()
            # Out and in again in two steps: pcscd must see the card leave before it counts as back.
            key.control("unplug")
            wait_for_card(False)
            key.control("plug")
            wait_for_card(True)
            device = key.device()
            Ctap2(device).reset()
            device.close()

    def test_fingerprints_over_nfc(self):
        with CardKey("--profile", "lumora-plus-bio", "--pin", "123456") as key:
            device = key.device()
            ctap = Ctap2(device)
            pin = ClientPin(ctap)
            bio = FPBioEnrollment(ctap, pin.protocol, pin.get_pin_token("123456", PERM.BIO_ENROLL))
            enrolment = bio.enroll(timeout=5000)
            template = None
            while template is None:
                template = enrolment.capture()
            self.assertEqual(bio.enumerate_enrollments(), {template: ""})
            bio.set_name(template, "Left index")
            self.assertEqual(bio.enumerate_enrollments(), {template: "Left index"})
            counts = key.apdu(device, b"\x80\x40\x00\x00\x02\x37\x00\x00")
            self.assertEqual(counts, bytes([10, 1]) + OK)
            bio.remove_enrollment(template)
            device.close()

    def test_vendor_otp_and_chip_apdus(self):
        with CardKey("--profile", "lumora-plus2") as key:
            device = key.device()
            vendor = lambda payload: key.apdu(device, b"\x80\x40\x00\x00" + bytes([len(payload)]) + payload + b"\x00")
            self.assertEqual(vendor(bytes.fromhex("14010000")), b"1.04.00.3" + OK)
            self.assertEqual(vendor(b"\xd9\x05\x00\x08" + b"47158293"), OK)
            secret = b"12345678901234567890"
            self.assertEqual(vendor(b"\xd9\x01\x00" + bytes([6 + len(secret)]) + b"\x01\x00\x01\x06\xff\x00" + secret), OK)
            self.assertEqual(vendor(b"\xd9\x04\x00\x01\x01"), bytes.fromhex("755224") + OK)
            chip = key.apdu(device, b"\x80\xf2\x00\x14\x10")
            self.assertEqual(chip, b"\x0cKYV VQD03PKI\x00\x00\x00" + OK)
            # The card's ATR carries the ATS text, as the PKI ATR table expects.
            self.assertTrue(matches_pki_pattern(bytes(device.get_atr())))
            # Bad input gets an ISO status word, or a CTAP status inside 90 00.
            self.assertEqual(key.apdu(device, b"\x80\x10\x80\x00\x05\x04"), b"\x67\x00")
            self.assertEqual(key.apdu(device, b"\x80\x10\x80\x00\x03\x04\xa1\x01\x00"), b"\x12" + OK)
            self.assertEqual(key.apdu(device, b"\x80\x10\x80\x00\x01\x55\x00"), b"\x01" + OK)
            self.assertEqual(key.apdu(device, b"\x00\xc0\x00\x00\x00"), b"\x69\x85")  # nothing to get
            self.assertEqual(key.apdu(device, b"\x80\x12\x01\x00"), OK)  # DESELECT
            self.assertEqual(key.apdu(device, b"\x80\x10\x80\x00\x01\x04\x00"), b"\x69\x85")
            self.assertEqual(key.apdu(device, b"\x00\xa4\x04\x00\x05\xa0\x00\x00\x00\x01"), b"\x6a\x82")
            self.assertEqual(key.apdu(device, b"\x00\x01\x02\x03"), b"\x6d\x00")
            self.assertEqual(key.apdu(device, b"\xa0\x01\x02\x03"), b"\x6e\x00")
            device.close()

    def test_endless_more_data_and_error_answers(self):
        with CardKey("--profile", "lumora-nfc") as key:
            device = key.device()  # selects the applet and asks for getInfo once
            key.control("fault endless-61xx")
            first = key.apdu(device, b"\x80\x10\x80\x00\x01\x04\x00")
            self.assertEqual(first[-2:], b"\x61\x10")
            for _ in range(5):
                self.assertEqual(key.apdu(device, b"\x00\xc0\x00\x00\x10")[-2:], b"\x61\x10")
            key.control("fault error-answer")
            self.assertEqual(key.apdu(device, b"\x80\x10\x80\x00\x01\x04\x00"), b"\x6f\x00")
            self.assertEqual(key.apdu(device, b"\x80\x10\x80\x00\x01\x04\x00")[:1], b"\x00")
            device.close()


if __name__ == "__main__":
    unittest.main()
