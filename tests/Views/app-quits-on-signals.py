#!/usr/bin/env python3
"""The application, on a real X server under a window manager, ends on a quit signal whatever is up.

For each kind of box (the reset's question, the re-insert prompt, the touch prompt, an OK box and
the fingerprint enrolment) the application is started against a simulated key of its own, brought
to that box through the X server (clicks and keys, as a user would) and sent the signal. It must
end with status 0 within the limit, and a wait of the key's must have ended by the cancel. The
time from the signal to the end is printed for each box.

Usage: app-quits-on-signals.py VARNEL LUMORA_SIM TERM|INT  (on $DISPLAY, under a window manager)
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

VARNEL, SIM, SIGNAL_NAME = sys.argv[1], sys.argv[2], sys.argv[3]
QUIT_SIGNAL = {"TERM": signal.SIGTERM, "INT": signal.SIGINT}[SIGNAL_NAME]
PIN = "1234"
# Generous for a loaded machine: before the regression the application ended in well under 1 s.
END_LIMIT = 10.0

# Points of the window (1180 x 640, fixed layout), in window coordinates.
MENU_APPLICATION = (100, 172)
MENU_FINGERPRINT = (100, 272)
APPLICATION_RESET = (300, 180)  # "Reset" on the Application page; "Lumora Reset" on the next
RESET_PAGE_BUTTON = (898, 214)  # "Reset" on the Lumora Reset page
FINGERPRINT_ADD = (753, 180)
# A highlighted menu row is drawn in this blue.
HIGHLIGHT = (63, 123, 214)
APPLICATION_ROW = (10, 172)
LUMORA_RESET_ROW = (245, 180)
FINGERPRINT_ROW = (10, 272)


def free_ports(count):
    sockets = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def until(check, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(step)
    return check()


class Failure(Exception):
    pass


class Run:
    """One simulated key and one application process, in a folder of their own."""

    def __init__(self, profile, folder):
        self.folder = folder
        report, answer, events, control = free_ports(4)
        self.control_port = control
        self.sim_log = open(os.path.join(folder, "sim.log"), "w")
        self.sim = subprocess.Popen(
            [SIM, "--profile", profile, "--pin", PIN, "--report-port", str(report), "--answer-port", str(answer),
             "--event-port", str(events), "--control-port", str(control), "--exit-with-parent"],
            stdout=self.sim_log, stderr=subprocess.STDOUT)
        if not until(lambda: "lumora-sim ready" in self.read("sim.log"), 20):
            raise Failure("lumora-sim did not start: " + self.read("sim.log"))
        home = os.path.join(folder, "home")
        os.makedirs(home)
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_DATA_HOME=os.path.join(home, ".local/share"), QT_QPA_PLATFORM="xcb",
                           VARNEL_HID_UDP=f"{report}:{answer},events={events}",
                           PCSCLITE_CSOCK_NAME=os.path.join(folder, "no-pcscd.comm"))
        self.app_log = open(os.path.join(folder, "app.log"), "w")
        self.app = subprocess.Popen([VARNEL], env=environment, stdout=self.app_log, stderr=subprocess.STDOUT)
        if not until(lambda: "Key listed: " in self.read("app.log"), 60):
            raise Failure("the key was not listed")
        if not until(lambda: len(self.windows()) == 1, 30):
            raise Failure("the window did not appear")
        self.window = self.windows()[0]

    def read(self, name):
        with open(os.path.join(self.folder, name), errors="replace") as log:
            return log.read()

    def control(self, command):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(5)
            s.sendto(command.encode(), ("127.0.0.1", self.control_port))
            return s.recv(1000).decode().strip() == "ok"

    def windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                               capture_output=True, text=True)
        return found.stdout.split()

    # The boxes' windows: every window of the application's but the main one.
    def boxes(self):
        return set(self.windows()) - {self.window}

    def box_up(self):
        return bool(self.boxes())

    # Waits for a box other than the ones given (each sheet is a window of its own).
    def next_box(self, before, what):
        if not until(lambda: self.boxes() and self.boxes() != before, 20):
            raise Failure(what)
        return self.boxes()

    def click(self, point):
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(point[0]), str(point[1]), "click", "1"],
                       check=True)

    def key(self, name):
        subprocess.run(["xdotool", "key", name], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", text], check=True)

    def pixel(self, point):
        shown = subprocess.run(["import", "-window", self.window, "-crop", f"1x1+{point[0]}+{point[1]}", "txt:-"],
                               capture_output=True, text=True).stdout
        colour = shown.strip().splitlines()[-1].split("srgb(")[-1].rstrip(")")
        return tuple(int(part) for part in colour.split(",")[:3])

    def highlighted(self, point):
        return self.pixel(point) == HIGHLIGHT

    # Clicks until the screen shows what the click leads to; a click the busy window swallowed is
    # given again, after a wait long enough for a loaded machine to have drawn the first one's page.
    def click_until(self, point, shown, what, attempts=6):
        for _ in range(attempts):
            self.click(point)
            if until(shown, 8):
                return
        raise Failure(what)

    def end(self):
        for process in (self.app, self.sim):
            if process.poll() is None:
                process.kill()
                process.wait()
        self.app_log.close()
        self.sim_log.close()

    # The reset's question: Application, Reset, Lumora Reset, and the page's Reset button.
    def open_reset_question(self):
        self.click_until(MENU_APPLICATION, lambda: self.highlighted(APPLICATION_ROW), "no Application page")
        self.click_until(APPLICATION_RESET, lambda: self.highlighted(LUMORA_RESET_ROW), "no Reset menu")
        self.click_until(APPLICATION_RESET, lambda: not self.highlighted(LUMORA_RESET_ROW), "no Lumora Reset page")
        self.click_until(RESET_PAGE_BUTTON, self.box_up, "no question")

    # OK on the question: the re-insert prompt replaces it.
    def open_reinsert_prompt(self):
        self.open_reset_question()
        question = self.boxes()
        self.key("Return")
        return self.next_box(question, "no re-insert prompt")

    # The key plugged in again: the reset waits for its touch, with the touch prompt up.
    def open_touch_prompt(self, touch):
        reinsert = self.open_reinsert_prompt()
        if not self.control("touch " + touch) or not self.control("replug"):
            raise Failure("the simulated key did not take the replug")
        return reinsert

    def touch_prompt(self, before):
        if not until(lambda: self.control("waiting"), 20):
            raise Failure("the key does not wait for a touch")
        return self.next_box(before, "no touch prompt")


# Brings the box up; gives how the key's wait must have ended, if the key waits.
def bring_up(run, box):
    if box == "question":
        run.open_reset_question()
    elif box == "re-insert prompt":
        run.open_reinsert_prompt()
    elif box == "touch prompt":
        reinsert = run.open_touch_prompt("never")
        run.touch_prompt(reinsert)
        return "cancelled"
    elif box == "OK box":
        # The key refuses once the touch prompt has been up a while.
        touch = run.touch_prompt(run.open_touch_prompt("deny:1500"))
        if not until(lambda: run.control("waited denied"), 20):
            raise Failure("the key did not refuse the reset")
        run.next_box(touch, "no OK box")
    elif box == "enrolment":
        run.click_until(MENU_FINGERPRINT, lambda: run.highlighted(FINGERPRINT_ROW), "no Fingerprint page")
        run.type(PIN)
        run.key("Return")
        run.control("touch never")
        run.click_until(FINGERPRINT_ADD, lambda: run.control("waiting"), "no enrolment")
        return "cancelled"
    return None


CASES = [("question", "lumora"), ("re-insert prompt", "lumora"), ("touch prompt", "lumora"), ("OK box", "lumora"),
         ("enrolment", "lumora-plus-bio")]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as top:
        for box, profile in CASES:
            folder = os.path.join(top, box.replace(" ", "-"))
            os.makedirs(folder)
            run = None
            try:
                run = Run(profile, folder)
                expected_wait = bring_up(run, box)
                start = time.monotonic()
                run.app.send_signal(QUIT_SIGNAL)
                try:
                    status = run.app.wait(END_LIMIT)
                except subprocess.TimeoutExpired:
                    raise Failure(f"still running {END_LIMIT:.0f} s after SIG{SIGNAL_NAME}")
                took = time.monotonic() - start
                print(f"SIG{SIGNAL_NAME} with the {box} up: ended after {took:.2f} s, status {status}", flush=True)
                if status != 0:
                    raise Failure(f"ended with status {status}")
                if expected_wait and not run.control("waited " + expected_wait):
                    raise Failure("the key's wait did not end by the cancel")
            except Failure as failure:
                failures.append(f"{box}: {failure}")
                print(f"FAILED with the {box} up: {failure}", flush=True)
                if run:
                    print(run.read("app.log"), flush=True)
            finally:
                if run:
                    run.end()
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
