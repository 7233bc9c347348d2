"""The peer of hid_exchange_bench: python3-fido2 runs the same exchange with the same key over
loopback UDP (CTAPHID INIT, getInfo, getPINRetries, a pinUvAuthToken with protocol two and the
credential-management metadata request) and prints the mean wall-clock and process CPU seconds per exchange as
"mean_seconds <wall> cpu_seconds <cpu>".

Usage: fido2_exchange.py REPORT_PORT ANSWER_PORT PIN ITERATIONS
"""

import select
import socket
import sys
import time

from fido2.ctap2 import Ctap2
from fido2.ctap2.credman import CredentialManagement
from fido2.ctap2.pin import ClientPin, PinProtocolV2
from fido2.hid import CtapHidDevice
from fido2.hid.base import CtapHidConnection, HidDescriptor


class UdpConnection(CtapHidConnection):
    def __init__(self, sock, report_port):
        self.sock = sock
        self.report_port = report_port

    def write_packet(self, data):
        self.sock.sendto(bytes(data), ("127.0.0.1", self.report_port))

    def read_packet(self):
        if not select.select([self.sock], [], [], 5.0)[0]:
            raise TimeoutError("no answer from the key")
        return self.sock.recv(1024)

    def close(self):
        pass


def exchange(sock, report_port, pin):
    device = CtapHidDevice(HidDescriptor("udp", 0x4D93, 1, 64, 64), UdpConnection(sock, report_port))
    ctap2 = Ctap2(device)  # asks for getInfo
    protocol = PinProtocolV2()
    client_pin = ClientPin(ctap2, protocol)
    client_pin.get_pin_retries()
    token = client_pin.get_pin_token(pin, ClientPin.PERMISSION.CREDENTIAL_MGMT)
    return CredentialManagement(ctap2, protocol, token).get_metadata()


def main():
    report_port, answer_port, pin, iterations = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", answer_port))
    exchange(sock, report_port, pin)  # warm up
    start = time.perf_counter()
    cpu_start = time.process_time()
    for _ in range(iterations):
        exchange(sock, report_port, pin)
    cpu = (time.process_time() - cpu_start) / iterations
    print("mean_seconds %.9f cpu_seconds %.9f" % ((time.perf_counter() - start) / iterations, cpu))


if __name__ == "__main__":
    main()
