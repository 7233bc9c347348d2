"""python-fido2, a client we did not write, drives lumora-sim over its USB front end."""

import hashlib
import os
import tempfile
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fido2.cbor as cbor
from fido2.ctap import CtapError
from fido2.ctap2.bio import BioEnrollment, CaptureError, FPBioEnrollment
from fido2.ctap2.credman import CredentialManagement
from fido2.ctap2.pin import ClientPin, PinProtocolV1, PinProtocolV2

from simkey import RawHid, SimKey, profile_names

ERR = CtapError.ERR
ES256 = [{"type": "public-key", "alg": -7}]
PERM = ClientPin.PERMISSION


def client_data_hash(text="challenge"):
    return hashlib.sha256(text.encode()).digest()


def make_resident(ctap, pin_protocol, token, rp_id, user_id, name):
    param = pin_protocol.authenticate(token, client_data_hash())
    return ctap.make_credential(
        client_data_hash(),
        {"id": rp_id, "name": rp_id.upper()},
        {"id": user_id, "name": name, "displayName": name.title()},
        ES256,
        options={"rk": True},
        pin_uv_param=param,
        pin_uv_protocol=pin_protocol.VERSION,
    )


def set_pin_unchecked(pin, pin_bytes):
    """setPIN as ClientPin.set_pin sends it, without the client's own length check."""
    key_agreement, shared_secret = pin._get_shared_secret()
    new_pin_enc = pin.protocol.encrypt(shared_secret, pin_bytes.ljust(64, b"\0"))
    pin.ctap.client_pin(pin.protocol.VERSION, ClientPin.CMD.SET_PIN, key_agreement=key_agreement,
                        new_pin_enc=new_pin_enc, pin_uv_param=pin.protocol.authenticate(shared_secret, new_pin_enc))


class Info(unittest.TestCase):
    def test_profiles_report_their_model_and_capabilities(self):
        cases = [
            ("lumora", "7d3e1a904c2b4e8f9a610b5c2d8e4f17", [2, 1], {"credMgmt": True, "pinUvAuthToken": True}),
            ("lumora-nfc", "2f8b6c149d074a3e8c2561e0b7d9a3c4", [2, 1], {"credMgmt": True}),
            ("lumora-plus2", "e41c7b523a964d08b1f78c2e05a9d6b3", [2, 1], {"credMgmt": True}),
            ("lumora-plus-bio", "5a09d3e7b6184f2ca4d097c3e1b85f26", [2, 1], {"bioEnroll": False, "uv": False}),
            ("lumora-preview", "7d3e1a904c2b4e8f9a610b5c2d8e4f17", [1], {"credentialMgmtPreview": True}),
            ("lumora-pin-one", "7d3e1a904c2b4e8f9a610b5c2d8e4f17", [1], {"credMgmt": True}),
            ("lumora-21-pre", "7d3e1a904c2b4e8f9a610b5c2d8e4f17", [1], {"credMgmt": True}),
        ]
        for profile, aaguid, protocols, options in cases:
            with self.subTest(profile=profile), SimKey("--profile", profile) as key:
                info = key.ctap2().info
                self.assertEqual(info.aaguid.hex(), aaguid)
                self.assertEqual(info.pin_uv_protocols, protocols)
                self.assertFalse(info.options["clientPin"])
                for name, value in options.items():
                    self.assertEqual(info.options.get(name), value, name)
                if profile in ("lumora-preview", "lumora-21-pre"):
                    self.assertEqual(info.versions, ["FIDO_2_0", "FIDO_2_1_PRE"])
                    self.assertNotIn("pinUvAuthToken", info.options)
                    self.assertEqual("credMgmt" in info.options, profile == "lumora-21-pre")
                else:
                    self.assertIn("FIDO_2_1", info.versions)


    def test_every_profile_starts_and_answers(self):
        for profile in profile_names():
            with self.subTest(profile=profile), SimKey("--profile", profile) as key:
                self.assertTrue(key.ctap2().info.versions)


class Pin(unittest.TestCase):
    def check_pin_lifecycle(self, profile, protocol):
        with SimKey("--profile", profile) as key:
            ctap = key.ctap2()
            pin = ClientPin(ctap, protocol)
            self.assertEqual(pin.get_pin_retries()[0], 8)
            with self.assertRaises(CtapError) as short:
                set_pin_unchecked(pin, b"123")  # python-fido2 itself refuses to send it
            self.assertEqual(short.exception.code, ERR.PIN_POLICY_VIOLATION)
            pin.set_pin("1234")
            self.assertTrue(key.ctap2().info.options["clientPin"])
            with self.assertRaises(CtapError) as again:
                pin.set_pin("5678")
            self.assertEqual(again.exception.code, ERR.NOT_ALLOWED)
            with self.assertRaises(CtapError) as same:
                pin.change_pin("1234", "1234")
            self.assertEqual(same.exception.code, ERR.PIN_POLICY_VIOLATION)
            pin.change_pin("1234", "héllo-wörld")
            with self.assertRaises(CtapError) as wrong:
                pin.change_pin("1234", "99999")
            self.assertEqual(wrong.exception.code, ERR.PIN_INVALID)
            self.assertEqual(pin.get_pin_retries()[0], 7)
            self.assertTrue(pin.get_pin_token("héllo-wörld", PERM.CREDENTIAL_MGMT))
            self.assertEqual(pin.get_pin_retries()[0], 8)

    def test_set_change_and_wrong_pin_under_protocol_one(self):
        self.check_pin_lifecycle("lumora-pin-one", PinProtocolV1())

    def test_set_change_and_wrong_pin_under_protocol_two(self):
        self.check_pin_lifecycle("lumora", PinProtocolV2())

    def test_protocol_one_on_a_key_with_both(self):
        self.check_pin_lifecycle("lumora-pin-two-one", PinProtocolV1())

    def test_protocol_two_refused_by_a_protocol_one_key(self):
        with SimKey("--profile", "lumora-pin-one") as key:
            ctap = key.ctap2()
            with self.assertRaises(CtapError) as refused:
                ctap.client_pin(2, ClientPin.CMD.GET_KEY_AGREEMENT)
            self.assertEqual(refused.exception.code, ERR.INVALID_PARAMETER)

    def test_a_platform_key_off_the_curve_is_refused_without_costing_a_retry(self):
        with SimKey("--profile", "lumora-pin-two-one") as key:
            ctap = key.ctap2()
            pin = ClientPin(ctap, PinProtocolV2())
            pin.set_pin("1234")
            key_agreement, shared_secret = pin._get_shared_secret()
            key_agreement[-3] = key_agreement[-3][:-1] + bytes([key_agreement[-3][-1] ^ 0x01])
            pin_hash_enc = pin.protocol.encrypt(shared_secret, hashlib.sha256(b"1234").digest()[:16])
            with self.assertRaises(CtapError) as refused:
                ctap.client_pin(2, ClientPin.CMD.GET_TOKEN_USING_PIN, key_agreement=key_agreement,
                                pin_hash_enc=pin_hash_enc, permissions=PERM.CREDENTIAL_MGMT)
            self.assertEqual(refused.exception.code, ERR.INVALID_PARAMETER)
            self.assertEqual(pin.get_pin_retries()[0], 8)
            self.assertTrue(pin.get_pin_token("1234", PERM.CREDENTIAL_MGMT))

    def test_three_wrong_pins_block_until_power_cycle_and_eight_block_the_pin(self):
        with SimKey("--pin", "123456") as key:
            pin = ClientPin(key.ctap2())
            wrong = []
            for attempt in range(3):
                with self.assertRaises(CtapError) as e:
                    pin.get_pin_token("000000", PERM.CREDENTIAL_MGMT)
                wrong.append(e.exception.code)
            self.assertEqual(wrong, [ERR.PIN_INVALID, ERR.PIN_INVALID, ERR.PIN_AUTH_BLOCKED])
            retries, power_cycle = pin.get_pin_retries()
            self.assertEqual((retries, power_cycle), (5, True))
            with self.assertRaises(CtapError) as blocked:
                pin.get_pin_token("123456", PERM.CREDENTIAL_MGMT)  # even the right PIN waits for the power cycle
            self.assertEqual(blocked.exception.code, ERR.PIN_AUTH_BLOCKED)
            key.control("replug")
            pin = ClientPin(key.ctap2())
            codes = []
            for attempt in range(5):
                if attempt == 3:
                    key.control("replug")
                    pin = ClientPin(key.ctap2())
                with self.assertRaises(CtapError) as e:
                    pin.get_pin_token("000000", PERM.CREDENTIAL_MGMT)
                codes.append(e.exception.code)
            self.assertEqual(codes[-1], ERR.PIN_BLOCKED)
            self.assertEqual(pin.get_pin_retries()[0], 0)
            with self.assertRaises(CtapError) as still:
                pin.get_pin_token("123456", PERM.CREDENTIAL_MGMT)
            self.assertEqual(still.exception.code, ERR.PIN_BLOCKED)

    def test_force_pin_change_refuses_tokens_until_changed(self):
        with SimKey("--pin", "123456", "--force-pin-change") as key:
            ctap = key.ctap2()
            self.assertTrue(ctap.info.force_pin_change)
            pin = ClientPin(ctap)
            with self.assertRaises(CtapError) as refused:
                pin.get_pin_token("123456", PERM.CREDENTIAL_MGMT)
            self.assertEqual(refused.exception.code, ERR.PIN_POLICY_VIOLATION)
            pin.change_pin("123456", "654321")
            self.assertFalse(key.ctap2().info.force_pin_change)
            self.assertTrue(pin.get_pin_token("654321", PERM.CREDENTIAL_MGMT))


class Tokens(unittest.TestCase):
    def test_permissions_are_granted_and_enforced(self):
        with SimKey("--pin", "123456") as key:
            ctap = key.ctap2()
            pin = ClientPin(ctap)
            protocol = pin.protocol
            with self.assertRaises(CtapError) as bio:
                pin.get_pin_token("123456", PERM.BIO_ENROLL)
            self.assertEqual(bio.exception.code, ERR.UNAUTHORIZED_PERMISSION)
            with self.assertRaises(CtapError) as none:
                ctap.client_pin(2, ClientPin.CMD.GET_TOKEN_USING_PIN, key_agreement={}, pin_hash_enc=b"x" * 32,
                                permissions=0)
            self.assertIn(none.exception.code, (ERR.INVALID_PARAMETER, ERR.CBOR_UNEXPECTED_TYPE))
            mc_token = pin.get_pin_token("123456", PERM.MAKE_CREDENTIAL, "example.com")
            make_resident(ctap, protocol, mc_token, "example.com", b"user-1", "alice")
            with self.assertRaises(CtapError) as other_rp:
                make_resident(ctap, protocol, mc_token, "other.example", b"user-2", "bob")
            self.assertEqual(other_rp.exception.code, ERR.PIN_AUTH_INVALID)
            with self.assertRaises(CtapError) as wrong_permission:
                CredentialManagement(ctap, protocol, mc_token).get_metadata()
            self.assertEqual(wrong_permission.exception.code, ERR.PIN_AUTH_INVALID)
            cm_token = pin.get_pin_token("123456", PERM.CREDENTIAL_MGMT)
            forged = CredentialManagement(ctap, protocol, os.urandom(32))
            with self.assertRaises(CtapError) as forged_param:
                forged.get_metadata()
            self.assertEqual(forged_param.exception.code, ERR.PIN_AUTH_INVALID)
            metadata = CredentialManagement(ctap, protocol, cm_token).get_metadata()
            self.assertEqual(metadata[CredentialManagement.RESULT.EXISTING_CRED_COUNT], 1)
            with self.assertRaises(CtapError) as no_param:
                ctap.credential_mgmt(CredentialManagement.CMD.GET_CREDS_METADATA)
            self.assertEqual(no_param.exception.code, ERR.PIN_REQUIRED)

    def test_pin_is_required_for_make_credential_once_set(self):
        with SimKey("--pin", "123456") as key:
            with self.assertRaises(CtapError) as e:
                key.ctap2().make_credential(client_data_hash(), {"id": "a.example"}, {"id": b"u"}, ES256)
            self.assertEqual(e.exception.code, ERR.PIN_REQUIRED)


class Credentials(unittest.TestCase):
    def fill_and_manage(self, profile, command_byte, then=None):
        with SimKey("--profile", profile, "--pin", "123456") as key:
            ctap = key.ctap2()
            pin = ClientPin(ctap)
            protocol = pin.protocol
            for rp, user, name in [("one.example", b"u1", "alice"), ("one.example", b"u2", "bob"),
                                   ("two.example", b"u3", "carol")]:
                make_token = pin.get_pin_token("123456", PERM.MAKE_CREDENTIAL)
                attestation = make_resident(ctap, protocol, make_token, rp, user, name)
                self.assertEqual(attestation.fmt, "packed")
                self.assertTrue(attestation.auth_data.is_user_present())
                self.assertTrue(attestation.auth_data.is_user_verified())
            token = pin.get_pin_token("123456", PERM.CREDENTIAL_MGMT)
            sent = []
            original = ctap.send_cbor

            def spy(cmd, *args, **kwargs):
                sent.append(cmd)
                return original(cmd, *args, **kwargs)

            ctap.send_cbor = spy
            credman = CredentialManagement(ctap, protocol, token)
            metadata = credman.get_metadata()
            self.assertEqual(metadata[CredentialManagement.RESULT.EXISTING_CRED_COUNT], 3)
            self.assertEqual(metadata[CredentialManagement.RESULT.MAX_REMAINING_COUNT], 22)
            rps = credman.enumerate_rps()
            self.assertEqual(sorted(rp[CredentialManagement.RESULT.RP]["id"] for rp in rps),
                             ["one.example", "two.example"])
            one_hash = hashlib.sha256(b"one.example").digest()
            creds = credman.enumerate_creds(one_hash)
            self.assertEqual(sorted(c[CredentialManagement.RESULT.USER]["name"] for c in creds), ["alice", "bob"])
            for cred in creds:
                self.assertEqual(cred[CredentialManagement.RESULT.PUBLIC_KEY][3], -7)
            bob = next(c for c in creds if c[CredentialManagement.RESULT.USER]["name"] == "bob")
            credman.delete_cred(bob[CredentialManagement.RESULT.CREDENTIAL_ID])
            remaining = credman.enumerate_creds(one_hash)
            self.assertEqual([c[CredentialManagement.RESULT.USER]["name"] for c in remaining], ["alice"])
            with self.assertRaises(CtapError) as gone:
                credman.delete_cred(bob[CredentialManagement.RESULT.CREDENTIAL_ID])
            self.assertEqual(gone.exception.code, ERR.NO_CREDENTIALS)
            self.assertTrue(all(c == command_byte for c in sent))
            if then:
                then(credman, remaining[0])

    def test_resident_credentials_through_credential_management(self):
        self.fill_and_manage("lumora", 0x0A, self.update_user)

    def update_user(self, credman, alice):
        credential_id = alice[CredentialManagement.RESULT.CREDENTIAL_ID]
        credman.update_user_info(credential_id, {"id": b"u1", "name": "alice2", "displayName": "Alice Two"})
        updated = credman.enumerate_creds(hashlib.sha256(b"one.example").digest())[0]
        self.assertEqual(updated[CredentialManagement.RESULT.USER]["name"], "alice2")
        with self.assertRaises(CtapError) as other_user:
            credman.update_user_info(credential_id, {"id": b"someone-else", "name": "x"})
        self.assertEqual(other_user.exception.code, ERR.INVALID_PARAMETER)

    def test_resident_credentials_on_a_preview_only_key(self):
        self.fill_and_manage("lumora-preview", 0x41)

    def test_a_21_pre_key_takes_credential_management_with_the_ctap20_token(self):
        # python-fido2 asks for the CTAP 2.0 token, as the key does not list pinUvAuthToken.
        self.fill_and_manage("lumora-21-pre", 0x0A)
        with SimKey("--profile", "lumora-21-pre", "--pin", "123456") as key:
            ctap = key.ctap2()
            with self.assertRaises(CtapError) as refused:
                ctap.client_pin(1, ClientPin.CMD.GET_TOKEN_USING_PIN, permissions=PERM.CREDENTIAL_MGMT)
            self.assertEqual(refused.exception.code, ERR.OTHER)

    def test_next_without_begin_is_refused(self):
        with SimKey("--pin", "123456") as key:
            ctap = key.ctap2()
            with self.assertRaises(CtapError) as e:
                ctap.credential_mgmt(CredentialManagement.CMD.ENUMERATE_RPS_NEXT)
            self.assertEqual(e.exception.code, ERR.NOT_ALLOWED)
            token = ClientPin(ctap).get_pin_token("123456", PERM.CREDENTIAL_MGMT)
            with self.assertRaises(CtapError) as empty:
                CredentialManagement(ctap, ClientPin(ctap).protocol, token).enumerate_rps_begin()
            self.assertEqual(empty.exception.code, ERR.NO_CREDENTIALS)

    def test_quirks_answer_as_some_keys_do(self):
        with SimKey("--quirk", "empty-enumeration", "--quirk", "negative-retries", "--quirk", "no-rp-name") as key:
            ctap = key.ctap2()
            pin = ClientPin(ctap)
            self.assertEqual(ctap.client_pin(pin.protocol.VERSION, ClientPin.CMD.GET_PIN_RETRIES)[3], -1)
            pin.set_pin("123456")
            self.assertEqual(pin.get_pin_retries()[0], 8)
            token = pin.get_pin_token("123456", PERM.CREDENTIAL_MGMT)
            self.assertEqual(CredentialManagement(ctap, pin.protocol, token).enumerate_rps_begin(), {})
            make_token = pin.get_pin_token("123456", PERM.MAKE_CREDENTIAL)
            make_resident(ctap, pin.protocol, make_token, "named.example", b"u1", "alice")
            token = pin.get_pin_token("123456", PERM.CREDENTIAL_MGMT)
            rps = CredentialManagement(ctap, pin.protocol, token).enumerate_rps()
            self.assertEqual([rp[CredentialManagement.RESULT.RP] for rp in rps], [{"id": "named.example"}])

    def test_key_store_full(self):
        with SimKey() as key:
            ctap = key.ctap2()
            for n in range(25):
                ctap.make_credential(client_data_hash(), {"id": "full.example"}, {"id": b"u%d" % n}, ES256,
                                     options={"rk": True})
            with self.assertRaises(CtapError) as full:
                ctap.make_credential(client_data_hash(), {"id": "full.example"}, {"id": b"one-more"}, ES256,
                                     options={"rk": True})
            self.assertEqual(full.exception.code, ERR.KEY_STORE_FULL)
            with self.assertRaises(CtapError) as algorithm:
                ctap.make_credential(client_data_hash(), {"id": "x.example"}, {"id": b"u"},
                                     [{"type": "public-key", "alg": -257}])
            self.assertEqual(algorithm.exception.code, ERR.UNSUPPORTED_ALGORITHM)


class Assertions(unittest.TestCase):
    def test_assertions_verify_with_the_credential_key(self):
        from fido2.cose import ES256 as CoseEs256
        with SimKey("--pin", "123456") as key:
            ctap = key.ctap2()
            pin = ClientPin(ctap)
            keys = {}
            for user, name in ((b"u1", "alice"), (b"u2", "bob")):
                attestation = make_resident(ctap, pin.protocol, pin.get_pin_token("123456", PERM.MAKE_CREDENTIAL),
                                            "login.example", user, name)
                data = attestation.auth_data.credential_data
                keys[data.credential_id] = CoseEs256(data.public_key)
            token = pin.get_pin_token("123456", PERM.GET_ASSERTION)
            assertions = ctap.get_assertions("login.example", client_data_hash("login"),
                                             pin_uv_param=pin.protocol.authenticate(token, client_data_hash("login")),
                                             pin_uv_protocol=pin.protocol.VERSION)
            self.assertEqual(len(assertions), 2)
            self.assertEqual(sorted(a.user["name"] for a in assertions), ["alice", "bob"])
            for assertion in assertions:
                assertion.verify(client_data_hash("login"), keys[assertion.credential["id"]])
                self.assertTrue(assertion.auth_data.is_user_verified())
            single = ctap.get_assertion("login.example", client_data_hash("x"),
                                        allow_list=[{"type": "public-key", "id": assertions[0].credential["id"]}])
            self.assertEqual(single.auth_data.counter, 2)
            self.assertFalse(single.auth_data.is_user_verified())
            with self.assertRaises(CtapError) as none:
                ctap.get_assertion("nobody.example", client_data_hash())
            self.assertEqual(none.exception.code, ERR.NO_CREDENTIALS)
            with self.assertRaises(CtapError) as next_alone:
                ctap.get_next_assertion()
            self.assertEqual(next_alone.exception.code, ERR.NOT_ALLOWED)


class State(unittest.TestCase):
    def test_a_state_file_keeps_the_key_across_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "key.state")
            with SimKey("--state", path, "--pin", "123456") as key:
                ctap = key.ctap2()
                pin = ClientPin(ctap)
                make_resident(ctap, pin.protocol, pin.get_pin_token("123456", PERM.MAKE_CREDENTIAL),
                              "kept.example", b"u", "kept")
                pin.change_pin("123456", "7654321")
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            with SimKey("--state", path, "--pin", "ignored") as key:
                ctap = key.ctap2()
                pin = ClientPin(ctap)
                token = pin.get_pin_token("7654321", PERM.CREDENTIAL_MGMT)
                rps = CredentialManagement(ctap, pin.protocol, token).enumerate_rps()
                self.assertEqual([rp[CredentialManagement.RESULT.RP]["id"] for rp in rps], ["kept.example"])


class Bio(unittest.TestCase):
    def test_enrol_list_rename_and_remove_fingerprints(self):
        with SimKey("--profile", "lumora-plus-bio", "--pin", "123456", "--samples", "good,too-high,good") as key:
            ctap = key.ctap2()
            self.assertEqual(BioEnrollment(ctap, 1).get_modality(), 1)
            pin = ClientPin(ctap)
            token = pin.get_pin_token("123456", PERM.BIO_ENROLL)
            bio = FPBioEnrollment(ctap, pin.protocol, token)
            info = bio.get_fingerprint_sensor_info()
            self.assertEqual(info[BioEnrollment.RESULT.MAX_SAMPLES_REQUIRED], 4)
            self.assertEqual(bio.enumerate_enrollments(), {})
            enrolment = bio.enroll(timeout=5000)
            self.assertIsNone(enrolment.capture())
            self.assertEqual(enrolment.remaining, 3)
            with self.assertRaises(CaptureError) as too_high:
                enrolment.capture()
            self.assertEqual(too_high.exception.code, FPBioEnrollment.FEEDBACK.FP_TOO_HIGH)
            self.assertEqual(enrolment.remaining, 3)
            template = None
            while template is None:
                template = enrolment.capture()
            self.assertEqual(bio.enumerate_enrollments(), {template: ""})
            self.assertTrue(key.ctap2().info.options["bioEnroll"])
            bio.set_name(template, "Right thumb")
            self.assertEqual(bio.enumerate_enrollments(), {template: "Right thumb"})
            key.control("samples no-activity,timeout")
            second = bio.enroll(timeout=5000)
            with self.assertRaises(CaptureError) as idle:
                second.capture()
            self.assertEqual(idle.exception.code, FPBioEnrollment.FEEDBACK.NO_USER_ACTIVITY)
            second.cancel()
            # A finger on the sensor gives a token, as the PIN does.
            uv_token = pin.get_uv_token(PERM.CREDENTIAL_MGMT)
            self.assertEqual(CredentialManagement(ctap, pin.protocol, uv_token).get_metadata()[1], 0)
            self.assertEqual(pin.get_uv_retries()[0], 8)
            # Each new token replaces the last one.
            with self.assertRaises(CtapError) as replaced:
                bio.enumerate_enrollments()
            self.assertEqual(replaced.exception.code, ERR.PIN_AUTH_INVALID)
            bio = FPBioEnrollment(ctap, pin.protocol, pin.get_pin_token("123456", PERM.BIO_ENROLL))
            bio.remove_enrollment(template)
            self.assertEqual(bio.enumerate_enrollments(), {})
            with self.assertRaises(CtapError) as unknown:
                bio.remove_enrollment(template)
            self.assertEqual(unknown.exception.code, ERR.INVALID_OPTION)

    def test_capture_time_out_and_preview_command(self):
        with SimKey("--profile", "lumora-plus-bio", "--pin", "123456", "--samples", "timeout") as key:
            ctap = key.ctap2()
            pin = ClientPin(ctap)
            token = pin.get_pin_token("123456", PERM.BIO_ENROLL)
            bio = FPBioEnrollment(ctap, pin.protocol, token)
            with self.assertRaises(CtapError) as timeout:
                bio.enroll_begin(5000)
            self.assertEqual(timeout.exception.code, ERR.USER_ACTION_TIMEOUT)
            # The preview command byte 0x40 reaches the same sensor.
            answer = ctap.send_cbor(0x40, {1: 1, 2: 7})
            self.assertEqual(answer[3], 4)

    def test_other_keys_have_no_sensor(self):
        with SimKey() as key:
            with self.assertRaises(CtapError) as e:
                key.ctap2().send_cbor(0x09, {6: True})
            self.assertEqual(e.exception.code, ERR.INVALID_COMMAND)


class TouchAndReset(unittest.TestCase):
    def test_selection_follows_the_touch(self):
        with SimKey("--touch", "auto:150") as key:
            ctap = key.ctap2()
            statuses = []
            ctap.selection(on_keepalive=statuses.append)
            self.assertIn(2, statuses)
            key.control("touch deny:50")
            with self.assertRaises(CtapError) as denied:
                ctap.selection()
            self.assertEqual(denied.exception.code, ERR.OPERATION_DENIED)
            key.control("touch never")
            cancel = threading.Event()
            threading.Timer(0.3, cancel.set).start()
            with self.assertRaises(CtapError) as cancelled:
                ctap.selection(event=cancel)
            self.assertEqual(cancelled.exception.code, ERR.KEEPALIVE_CANCEL)

    def test_touch_never_times_out_on_the_key_side(self):
        with SimKey("--touch", "never", "--user-timeout", "400") as key:
            with self.assertRaises(CtapError) as e:
                key.ctap2().selection()
            self.assertEqual(e.exception.code, ERR.USER_ACTION_TIMEOUT)

    def test_preview_keys_have_no_selection(self):
        with SimKey("--profile", "lumora-preview") as key:
            with self.assertRaises(CtapError) as e:
                key.ctap2().selection()
            self.assertEqual(e.exception.code, ERR.INVALID_COMMAND)

    def test_reset_needs_a_fresh_power_up_and_a_touch(self):
        with SimKey("--pin", "123456", "--reset-window", "1500") as key:
            ctap = key.ctap2()
            ctap.make_credential(client_data_hash(), {"id": "r.example"}, {"id": b"u"}, ES256,
                                 options={"rk": True}, pin_uv_param=PinProtocolV2().authenticate(
                                     ClientPin(ctap).get_pin_token("123456", PERM.MAKE_CREDENTIAL),
                                     client_data_hash()), pin_uv_protocol=2)
            time.sleep(1.6)
            with self.assertRaises(CtapError) as late:
                ctap.reset()
            self.assertEqual(late.exception.code, ERR.NOT_ALLOWED)
            key.control("replug")
            self.assertEqual(key.next_event(), "plug %d" % key.report_port)  # the start
            self.assertEqual(key.next_event(), "unplug %d" % key.report_port)
            self.assertEqual(key.next_event(), "plug %d" % key.report_port)
            key.control("touch deny:50")
            ctap = key.ctap2()
            with self.assertRaises(CtapError) as denied:
                ctap.reset()
            self.assertEqual(denied.exception.code, ERR.OPERATION_DENIED)
            key.control("touch auto:100")
            ctap.reset()
            info = key.ctap2().info
            self.assertFalse(info.options["clientPin"])
            self.assertEqual(info.remaining_disc_creds, 25)

    def test_fixed_make_credential_request_waits_for_a_touch(self):
        # The request the application sends to have the user touch a key.
        params = {
            1: bytes.fromhex("A6CB97932A23D9DA7F87221AB61D432B2BC28E66EE94397C1DC71FEDF47897CB"),
            2: {"id": "SelectDevice", "name": "SelectDevice"},
            3: {"id": bytes.fromhex("112233445544332211"), "name": "SelectDevice", "displayName": "SelectDevice"},
            4: [{"alg": -7, "type": "public-key"}],
            8: b"",
            9: 1,
        }
        for args, expected in (((), ERR.PIN_NOT_SET), (("--pin", "123456"), ERR.PIN_INVALID)):
            with self.subTest(args=args), SimKey("--touch", "auto:200", *args) as key:
                raw = RawHid(key)
                cid = raw.allocate_channel()
                payload = b"\x01" + cbor.encode(params)
                self.assertEqual(len(payload), 159)
                raw.send_init(cid, 0x90, payload)
                raw.send((struct.pack(">IB", cid, 0) + payload[57:116]).ljust(64, b"\0"))
                raw.send((struct.pack(">IB", cid, 1) + payload[116:]).ljust(64, b"\0"))
                statuses = set()
                while True:
                    report = raw.receive(skip_keepalive=False)
                    if report[4] == 0xBB:
                        statuses.add(report[7])
                        continue
                    break
                self.assertEqual(report[4], 0x90)
                self.assertEqual(report[7], expected)
                self.assertIn(2, statuses)


if __name__ == "__main__":
    unittest.main()
