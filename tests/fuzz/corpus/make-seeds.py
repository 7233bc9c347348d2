#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs: one folder per target, a handful of valid inputs each.

The records and answers are the ones the unit tests build (PKCS #15 records, CTAP answers, OTP
slot answers, secure-messaging answers); the certificate and the PKCS #12 files come from the
openssl command line, so a run gives other key bytes each time. Run from anywhere:
    tests/fuzz/corpus/make-seeds.py
"""
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


# --- CBOR, definite lengths, as keys answer -------------------------------------------------------
def cbor_head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    for info, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if n < 1 << (8 * size):
            return bytes([major << 5 | info]) + n.to_bytes(size, "big")
    raise ValueError(n)


def cbor(value):
    if value is True:
        return b"\xf5"
    if value is False:
        return b"\xf4"
    if value is None:
        return b"\xf6"
    if isinstance(value, int):
        return cbor_head(0, value) if value >= 0 else cbor_head(1, -1 - value)
    if isinstance(value, bytes):
        return cbor_head(2, len(value)) + value
    if isinstance(value, str):
        raw = value.encode()
        return cbor_head(3, len(raw)) + raw
    if isinstance(value, list):
        return cbor_head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, dict):
        return cbor_head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(value)


def cose_p256(x, y, alg):
    return {1: 2, 3: alg, -1: 1, -2: x, -3: y}


# --- certificate and key files from openssl -------------------------------------------------------
def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def der_element(data, at):
    """Tag, header length and value length of the DER element at data[at]."""
    length = data[at + 1]
    header = 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at + 2 : at + 2 + count], "big")
        header += count
    return data[at], header, length


def der_children(data, at):
    _, header, length = der_element(data, at)
    position, end, children = at + header, at + header + length, []
    while position < end:
        _, child_header, child_length = der_element(data, position)
        children.append(data[position : position + child_header + child_length])
        position += child_header + child_length
    return children


def make_files(work):
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "key.pem", cwd=work)
    openssl("req", "-x509", "-key", "key.pem", "-subj", "/C=DE/O=Example Org/OU=Keys/CN=Alice Example",
            "-days", "30", "-out", "cert.pem", cwd=work)
    openssl("x509", "-in", "cert.pem", "-outform", "DER", "-out", "cert.der", cwd=work)
    openssl("ec", "-in", "key.pem", "-pubout", "-outform", "DER", "-out", "pub.der", cwd=work)
    p12 = {
        "current-secret.p12": ["-passout", "pass:secret"],
        "legacy-secret.p12": ["-legacy", "-passout", "pass:secret"],
        "current-empty.p12": ["-passout", "pass:"],
        "certificate-only.p12": ["-nokeys", "-passout", "pass:secret"],
    }
    for name, extra in p12.items():
        inputs = ["-in", "cert.pem"] if "-nokeys" in extra else ["-inkey", "key.pem", "-in", "cert.pem"]
        openssl("pkcs12", "-export", *inputs, *extra, "-out", name, cwd=work)
    read = lambda name: open(os.path.join(work, name), "rb").read()
    return read("cert.der"), read("pub.der")[-65:], {name: read(name) for name in p12}


# --- PSS encoding over a hash of 32 zero bytes, SHA-256 and MGF1-SHA-256 ------------------------
def mgf1(seed, length):
    out, counter = b"", 0
    while len(out) < length:
        out += hashlib.sha256(seed + counter.to_bytes(4, "big")).digest()
        counter += 1
    return out[:length]


def pss_encoded(em_length, salt_length):
    """An encoding whose first byte is a multiple of 8, so the target reads the modulus as 8 * length bits."""
    while True:
        salt = os.urandom(salt_length)
        m_hash = bytes(32)
        digest = hashlib.sha256(bytes(8) + m_hash + salt).digest()
        db = bytes(em_length - salt_length - 32 - 2) + b"\x01" + salt
        masked = bytearray(a ^ b for a, b in zip(db, mgf1(digest, len(db))))
        masked[0] &= 0x7F
        em = bytes(masked) + digest + b"\xbc"
        if em[0] % 8 == 0:
            return em


def main():
    for entry in os.listdir(HERE):
        if os.path.isdir(os.path.join(HERE, entry)):
            shutil.rmtree(os.path.join(HERE, entry))
    with tempfile.TemporaryDirectory() as work:
        certificate, point, p12_files = make_files(work)
    tbs = der_children(certificate, 0)[0]
    tbs_fields = der_children(tbs, 0)
    serial, issuer, subject = tbs_fields[1], tbs_fields[3], tbs_fields[5]
    x, y = point[1:33], point[33:65]

    # CTAP answers (the CBOR after the status byte).
    info = cbor({
        1: ["U2F_V2", "FIDO_2_0", "FIDO_2_1"],
        2: ["credProtect", "hmac-secret"],
        3: h("2fc0579f811347eab116bb5a8db9202a"),
        4: {"rk": True, "up": True, "plat": False, "clientPin": True, "credMgmt": True,
            "bioEnroll": True, "pinUvAuthToken": True, "uv": False},
        5: 1200, 6: [2, 1], 7: 8, 8: 128, 9: ["usb", "nfc"],
        10: [{"alg": -7, "type": "public-key"}, {"alg": -8, "type": "public-key"}],
        13: 4, 20: 25,
    })
    answers = {
        "get-info": info,
        "pin-retries": cbor({3: 8, 4: False}),
        "uv-retries": cbor({5: 3}),
        "key-agreement": cbor({1: cose_p256(x, y, -25)}),
        "pin-token": cbor({2: bytes(range(48))}),
        "credentials-metadata": cbor({1: 2, 2: 23}),
        "enumerate-rps": cbor({3: {"id": "example.com", "name": "Example"},
                               4: hashlib.sha256(b"example.com").digest(), 5: 2}),
        "enumerate-credentials": cbor({
            6: {"id": b"user-1", "name": "alice", "displayName": "Alice Example"},
            7: {"id": bytes(range(32)), "type": "public-key"},
            8: cose_p256(x, y, -7), 9: 3, 10: 2}),
        "bio-sample": cbor({5: 0, 6: 2}),
        "bio-templates": cbor({7: [{1: b"\x01", 2: "Thumb"}, {1: b"\x02", 2: "Index"}]}),
        "bio-sensor": cbor({2: 1, 3: 16}),
    }
    for name, data in answers.items():
        write("fuzz_ctap_answers", name, data)
        write("fuzz_cbor_decode", name, data)
    write("fuzz_cbor_decode", "scalars", cbor([0, 23, 24, 255, 65536, 2**32, -1, -500, b"", "", True, None, [], {}]))

    # CTAPHID: a flags byte, then input reports, each one length byte and a 64-byte report.
    def reports(cid, command, payload):
        out = [cid + bytes([command, len(payload) >> 8, len(payload) & 0xFF]) + payload[:57]]
        rest, sequence = payload[57:], 0
        while rest:
            out.append(cid + bytes([sequence]) + rest[:59])
            rest, sequence = rest[59:], sequence + 1
        return b"".join(bytes([64]) + r.ljust(64, b"\0") for r in out)

    channel = h("01020304")
    write("fuzz_ctaphid_reassembly", "init-answer",
          b"\x05" + reports(h("ffffffff"), 0x86, h("0102030405060708") + channel + h("0205020105")))
    write("fuzz_ctaphid_reassembly", "cbor-answer", b"\x02" + reports(channel, 0x90, b"\x00" + info))
    write("fuzz_ctaphid_reassembly", "keepalive-then-answer",
          b"\x02" + reports(channel, 0xBB, b"\x02") + reports(channel, 0x90, b"\x00"))
    write("fuzz_ctaphid_reassembly", "error-answer", b"\x02" + reports(channel, 0xBF, b"\x06"))

    # APDU transport: two bytes give the request length, then answers of one length byte each.
    def apdu_input(request_length, *replies):
        return bytes([request_length >> 2, request_length & 3]) + b"".join(bytes([len(r)]) + r for r in replies)

    write("fuzz_apdu_answers", "plain-ok", apdu_input(8, h("0102039000")))
    write("fuzz_apdu_answers", "get-response", apdu_input(8, h("AABB6110"), bytes(range(16)) + h("9000")))
    write("fuzz_apdu_answers", "chained-request", apdu_input(600, h("9000"), h("9000"), b"\x00" * 4 + h("9000")))
    write("fuzz_apdu_answers", "status-updates", apdu_input(16, h("029100"), h("019100"), b"\x00" + info[:40] + h("9000")))
    write("fuzz_apdu_answers", "select-u2f", b"U2F_V2\x90\x00")
    write("fuzz_apdu_answers", "select-fido2", b"FIDO_2_0\x90\x00")
    write("fuzz_apdu_answers", "raw-apdu", h("00A4040008A0000006472F000100"))

    # OTP slot answers: 13 header bytes (type at 8, digits at 10, hash at 12), the name, 90 00.
    def slot(type_, digits, algorithm, name):
        header = bytearray(13)
        header[8], header[10], header[12] = type_, digits, algorithm
        return bytes(header) + name.encode() + h("9000")

    write("fuzz_otp_slot", "hotp-sha512", slot(0, 8, 2, "Bank"))
    write("fuzz_otp_slot", "totp-sha256", slot(1, 6, 1, "GitHub:alice@example.com"))
    write("fuzz_otp_slot", "totp-utf8-name", slot(1, 6, 0, "Büro – Zugang"))
    write("fuzz_otp_slot", "slot-empty", h("6A83"))
    write("fuzz_otp_slot", "vendor-text", b"1.4.2" + h("9000"))

    # Secrets as users type them.
    for name, text in {
        "base32": "JBSWY3DPEHPK3PXP",
        "base32-spaced-lower": "jbsw y3dp ehpk 3pxp gq2d",
        "base32-padded": "MFRGGZDFMZTWQ2LK====",
        "base64": "SGVsbG8gV29ybGQhIQ==",
        "base64-url": "AAECAwQF-_8=",
        "unicode": "sécret ключ",
    }.items():
        write("fuzz_secret_decode", name, text.encode())

    # Certificates, names and PKCS #12 files.
    write("fuzz_der_names", "certificate", certificate)
    write("fuzz_der_names", "subject", subject)
    write("fuzz_der_names", "issuer-multi-value-rdn",
          h("3030310B3009060355040613024445") + h("3121300C060355040A0C054F7267204130110603550403") + h("0C0A416C69636520546573"))
    for name, data in p12_files.items():
        write("fuzz_pkcs12", name, data)

    # The token's PKCS #15 records, as the record tests write them.
    aod = h("303B30080C023032030207803003030182A12A3028030307CB800A0101020104020108020114"
            "A003020108040100180D32303030303130313030303030")
    cia = h("3018020101040400000108030205200C034B7976A0040C026162")
    reordered = h("A02A0C28") + b"x" * 40 + h("0C014B0302042104050102030405020102")
    cia_reordered = bytes([0x30, len(reordered)]) + reordered
    directory = h("610B4F02A0A150015651024100")
    certificate_record = h("302230070C014C030200103007040201020C0141A10E300C04026301020200008002012C")
    key_record = h("302230060C0003020000300A04010903020640040100A10C300A30040402610102020800")
    secret_record = h("302530060C0003020000300E0401070303070080020400000024A10B3009300704026401020103")

    def blob(*parts):
        return b"".join(struct.pack("<H", len(p)) + p for p in parts)

    certificate_blob = blob(certificate, issuer, serial, subject)
    for name, data in {"aod": aod.ljust(130, b"\0"), "cia": cia, "cia-reordered": cia_reordered,
                       "dir": directory, "certificate": certificate_record.ljust(164, b"\0"),
                       "key": key_record, "secret-key": secret_record,
                       "certificate-blob": blob(h("AABBCC"), h("11"), b"", h("2233"))}.items():
        write("fuzz_pkcs15_records", name, data)
    write("fuzz_certificate_records", "certificate",
          bytes([0x80 | len(certificate_record)]) + certificate_record + certificate_blob)
    write("fuzz_certificate_records", "data-object",
          bytes([len(certificate_record)]) + certificate_record + b"application data")
    write("fuzz_key_records", "ec-public", b"\x00" + key_record + point)
    write("fuzz_key_records", "ec-private", b"\x01" + key_record)
    write("fuzz_key_records", "secret", b"\x02" + secret_record)

    # BER-TLV the card answers: the target looks for 30{80 80 04} 04 BF20 02.
    write("fuzz_tlv", "templates", h("300A800101800102040211220402AABBBF200301020302020100"))
    inner = h("808180") + bytes(128) + h("800101") + h("0402AABB")
    write("fuzz_tlv", "long-lengths", h("3081") + bytes([len(inner)]) + inner)
    write("fuzz_tlv", "certificate", certificate)
    write("fuzz_tlv_der", "integer-in-certificate", b"\x02" + certificate)
    write("fuzz_tlv_der", "octet-string", b"\x04" + h("3009040101040103040105"))
    write("fuzz_tlv_der", "name-in-certificate", b"\x31" + certificate)

    # SELECT answers without their 62 L header: a transparent EF, a DF with its name, a record EF.
    write("fuzz_fcp", "transparent-ef", h("830263018801008A01058C037F0000820201008002012C"))
    write("fuzz_fcp", "dedicated-file",
          h("830250158801008A01058C077F00000000000082023800") + h("8D024003") + h("AB0A800101A40683010191") +
          h("840CA000000063504B43532D3135"))
    write("fuzz_fcp", "record-ef", h("830240018801008A01058C0101820604000000400008"))

    # Secure-messaging answers: 87 (padding indicator and cryptogram) or 81, 99 status, 8E MAC.
    write("fuzz_sm_answer", "cryptogram", h("871101") + bytes(range(16)) + h("990290008E0401020304"))
    write("fuzz_sm_answer", "long-cryptogram", h("878181") + b"\x01" + bytes(128) + h("990290008E0401020304"))
    write("fuzz_sm_answer", "plain", h("8104CAFEBABE990290008E04A1B2C3D4"))
    write("fuzz_sm_answer", "status-only", h("990263C28E0401020304"))

    # Mechanism parameters: PSS parameters (hash, MGF, salt length as unsigned longs), EC points, a PSS encoding.
    write("fuzz_mechanism_parameters", "pss-sha256", b"\x00" + struct.pack("<QQQ", 0x250, 2, 32))
    write("fuzz_mechanism_parameters", "pss-sha512", b"\x00" + struct.pack("<QQQ", 0x270, 4, 64))
    write("fuzz_mechanism_parameters", "ec-point", b"\x01" + point)
    write("fuzz_mechanism_parameters", "ec-point-der", b"\x01" + h("0441") + point)
    write("fuzz_mechanism_parameters", "ec-point-compressed", b"\x01" + bytes([2 + (y[-1] & 1)]) + x)
    write("fuzz_mechanism_parameters", "pss-encoding", b"\x02" + bytes([32]) + pss_encoded(128, 32))

    # Decrypted unwrap inputs: the first byte is the key type (DES, DES2, DES3, AES, RSA) plus 5 x form.
    aes = bytes(range(16))
    write("fuzz_unwrap_input", "aes-padded-cbc", bytes([3 + 5 * 1]) + aes + bytes([16]) * 16)
    write("fuzz_unwrap_input", "des3-padded", bytes([2 + 5 * 0]) + bytes(range(24)) + bytes([8]) * 8)
    write("fuzz_unwrap_input", "aes-rsa-pkcs1",
          bytes([3 + 5 * 2]) + b"\x00\x02" + b"\x5a" * (128 - 3 - 16) + b"\x00" + aes)
    write("fuzz_unwrap_input", "des-rsa-raw", bytes([0 + 5 * 3]) + bytes(120) + bytes(range(1, 9)))


if __name__ == "__main__":
    main()
