#!/usr/bin/python3
"""Voxendo end to end on a Wayland desktop (sway or KWin), through the real binary.

Runs inside `VOXENDO_TEST_SESSION=sway|kwin scripts/test-session.sh`: a headless compositor
beside the X11 session's D-Bus, keyring and PulseAudio with the virtual microphone. It starts
voxendo-devserver, which answers every transcription with a text no recogniser would give (accents,
a dash, CJK), makes an account there and puts its session in the keyring (the window's sign-in is
the X11 test's), starts voxendo on the Wayland platform and then, for each case of a table:

  1. another application's clipboard holds some formats (our own data-control owner, or wl-copy);
  2. a text field of another Wayland-native application has the keyboard focus (Qt 6 or GTK 3);
  3. `voxendo toggle` starts a dictation, the virtual microphone says a phrase, `voxendo toggle`
     stops it;
  4. the field must hold exactly the devserver's text, the upload must hold the speech, and the
     clipboard must offer the same formats in the same order with the same bytes as before.

sway pastes through our virtual keyboard, KWin through the RemoteDesktop portal (keyboard only,
no dialog); both put the text on the clipboard through data-control.

With --press-shortcut (KWin), dictations are started and stopped by pressing Alt+Space on the
keyboard (KWin's fake input) instead: Voxendo must have bound it through the GlobalShortcuts
portal, as Plasma's shortcut daemon records it.

Must run under Debian's /usr/bin/python3 (python3-gi). Exit status 0 pass, 1 fail, 77 skip.
"""

import argparse
import base64
import os
import re
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_voxendo import (Failure, Process, Ui, log, run, run_scenario, voice_envelope,  # noqa: E402
                         wait_until)

TRANSCRIPT = "naïve café — 東京"
EMAIL = "e2e.wayland@example.com"
PASSWORD = "correct horse battery"
PHRASE = "hello world"
# Where Voxendo keeps its session (AuthManager's item in the keyring).
SESSION_ATTRIBUTES = {"service": "com.voxendo.app.auth", "account": "supabase.auth.token",
                      "accessGroup": "K8V3N6Q2P5.com.voxendo.app"}


def tiny_png():
    """A real 2x2 PNG: binary, with NUL bytes, so a text-only restore would show."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes([255, 0, 0, 0, 0, 255]) for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# The user's clipboard before each dictation: (MIME type, bytes) in the order they are offered.
RICH_CLIPBOARD = [
    ("text/plain", "the user's own text, with ümlauts\n".encode()),
    ("text/html", "<p>the user's <b>own</b> text — ü</p>".encode()),
    ("image/png", tiny_png()),
]
PLAIN_CLIPBOARD = [("text/plain", "copied with wl-copy".encode())]

# target: which field has the focus; owner: who serves the user's clipboard.
CASES = [
    {"name": "qt-rich", "target": "qt", "owner": "data-control", "clipboard": RICH_CLIPBOARD},
    {"name": "gtk-rich", "target": "gtk", "owner": "data-control", "clipboard": RICH_CLIPBOARD},
    {"name": "gtk-wl-copy", "target": "gtk", "owner": "wl-copy", "clipboard": PLAIN_CLIPBOARD},
]


def keyring_schema():
    import gi
    gi.require_version("Secret", "1")
    from gi.repository import Secret
    schema = Secret.Schema.new("com.voxendo.app.Keychain", Secret.SchemaFlags.DONT_MATCH_NAME,
                               {name: Secret.SchemaAttributeType.STRING for name in SESSION_ATTRIBUTES})
    return Secret, schema


def store_session(session):
    Secret, schema = keyring_schema()
    if not Secret.password_store_sync(schema, SESSION_ATTRIBUTES, Secret.COLLECTION_DEFAULT,
                                      "Voxendo: e2e session", session, None):
        raise Failure("could not store the session in the session's keyring")


def clear_session():
    Secret, schema = keyring_schema()
    Secret.password_clear_sync(schema, {"service": SESSION_ATTRIBUTES["service"]}, None)


class WaylandEndToEnd:
    def __init__(self, args):
        import tempfile
        self.args = args
        self.compositor = os.environ["VOXENDO_TEST_WAYLAND"]
        self.work = tempfile.mkdtemp(prefix="voxendo-e2e-wl-")
        self.data_dir = os.path.join(self.work, "devserver")
        self.speech = os.path.join(self.work, "speech.wav")
        self.processes = []
        self.devserver = None
        self.voxendo = None
        self.url = None

    def start(self, name, argv, env=None, stdin=None):
        process = Process(name, argv, self.work, env, stdin)
        self.processes.append(process)
        return process

    def exited(self, process):
        if not process.running():
            raise Failure(f"{process.name} exited with status {process.popen.returncode}")
        return False

    # -- services --

    def start_devserver(self):
        self.devserver = self.start("devserver", [
            self.args.devserver, "--port", "0", "--data-dir", self.data_dir,
            "--pbkdf2-iterations", "1000", "--transcript", TRANSCRIPT])

        def first_line():
            lines = self.devserver.stdout().splitlines()
            return lines[0] if lines else self.exited(self.devserver)

        self.url = wait_until("the devserver's URL", first_line, 30)
        if not self.url.startswith("https://"):
            raise Failure(f"unexpected first line from the devserver: {self.url!r}")

    def sign_up(self):
        """An account made through the devserver's sign-up, its session where Voxendo keeps it:
        the window's forms are the X11 test's business, this one is about the text."""
        import json
        import ssl
        import urllib.request
        context = ssl.create_default_context(cafile=os.path.join(self.data_dir, "ca.crt"))

        def fetch(path, body=None, headers=None):
            request = urllib.request.Request(self.url + path, data=body, headers=headers or {})
            with urllib.request.urlopen(request, context=context, timeout=30) as answer:
                return json.loads(answer.read())

        anon_key = fetch("/config")["supabaseAnonKey"]
        session = fetch("/auth/v1/signup", json.dumps({"email": EMAIL, "password": PASSWORD}).encode(),
                        {"apikey": anon_key, "Content-Type": "application/json"})
        if not session.get("access_token"):
            raise Failure(f"the devserver's sign-up gave no session: {sorted(session)}")
        clear_session()
        store_session(json.dumps(session, separators=(",", ":")))

    def start_voxendo(self):
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "wayland",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "VOXENDO_BACKEND_URL": self.url,
            "VOXENDO_OPENAI_API_BASE": self.url,
            "VOXENDO_EXTRA_CA_FILE": os.path.join(self.data_dir, "ca.crt"),
            "QT_LOGGING_RULES": ";".join(filter(None, [os.environ.get("QT_LOGGING_RULES"),
                                                       "com.voxendo.app.Trace.info=true"])),
            "QT_MESSAGE_PATTERN": "%{category}: %{message}",
        })
        self.voxendo = self.start("voxendo", [self.args.voxendo], env=env)
        # Up once it answers on the session bus and its window is on screen: a window mapped
        # after the field's would take the focus from it.
        wait_until("voxendo to answer `voxendo status`",
                   lambda: self.status() == "Ready" or self.exited(self.voxendo), 30)
        ui = Ui(self.voxendo.pid)
        ui.find("Voxendo's window on the accessibility bus", roles=[ui.atspi.ROLE_FRAME, ui.atspi.ROLE_WINDOW],
                timeout=30)
        if os.environ.get("SWAYSOCK"):
            wait_until("sway to map Voxendo's window",
                       lambda: '"app_id": "com.voxendo.Voxendo"' in run(["swaymsg", "-t", "get_tree"], check=False), 30)

    def status(self):
        return run([self.args.voxendo, "status"], check=False).strip()

    # -- the shortcut --

    def check_shortcut_bound(self):
        """Voxendo's line about the shortcut, and Plasma's record of it: the component is the
        portal session's token, the key the default Alt+Space."""
        wait_until("Voxendo to print \"Hotkey registered: Alt + Space\"",
                   lambda: "Hotkey registered: Alt + Space" in self.voxendo.stdout().splitlines()
                   or self.exited(self.voxendo), 30)
        path = os.path.join(os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config")), "kglobalshortcutsrc")

        def bound():
            try:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
            except FileNotFoundError:
                return False
            section = text.split("[voxendo]", 1)[1].split("\n[", 1)[0] if "[voxendo]" in text else ""
            return re.search(r"^toggle-dictation=Alt\+Space,", section, re.MULTILINE) is not None

        wait_until(f"Alt+Space for Voxendo's toggle-dictation in {path}", bound, 30)

    def toggle(self):
        if self.args.press_shortcut:
            run([self.args.press_shortcut, "--chord", "56", "57"])  # LEFTALT + SPACE, released in reverse
        else:
            run([self.args.voxendo, "toggle"])

    # -- the user's clipboard --

    def own_clipboard(self, case):
        formats = case["clipboard"]
        if case["owner"] == "wl-copy":
            mime, data = formats[0]
            self.start(f"wl-copy-{case['name']}", ["wl-copy", "--foreground", "--type", mime], stdin=data)
        else:
            argv = [self.args.wl_clipboard_owner, "serve"]
            for i, (mime, data) in enumerate(formats):
                path = os.path.join(self.work, f"{case['name']}-{i}")
                with open(path, "wb") as f:
                    f.write(data)
                argv.append(f"{mime}={path}")
            owner = self.start(f"owner-{case['name']}", argv)
            wait_until("the clipboard owner to own the clipboard",
                       lambda: "OWNED" in owner.stdout().split() or self.exited(owner), 10)
        wait_until("the user's clipboard to be readable", lambda: self.clipboard_holds(formats), 10)

    @staticmethod
    def clipboard_types():
        return run(["wl-paste", "--list-types"], check=False, timeout=10).split()

    @staticmethod
    def clipboard_bytes(mime):
        result = subprocess.run(["wl-paste", "--no-newline", "--type", mime], capture_output=True, timeout=10)
        return result.stdout if result.returncode == 0 else None

    def clipboard_holds(self, formats):
        """Every format back with its bytes, and (for more than one) offered in the same order."""
        types = self.clipboard_types()
        if len(formats) > 1 and types != [mime for mime, _ in formats]:
            return False
        return all(self.clipboard_bytes(mime) == data for mime, data in formats)

    def describe_clipboard(self):
        types = self.clipboard_types()
        return ", ".join(f"{t}: {self.clipboard_bytes(t)[:60]!r}" for t in types) or "(empty)"

    # -- the field --

    def open_target(self, case):
        program = self.args.paste_target if case["target"] == "qt" else self.args.gtk_paste_target
        target = self.start(f"target-{case['name']}", [program])
        wait_until(f"the {case['target']} field to have the keyboard focus",
                   lambda: "READY" in target.stdout().split() or self.exited(target), 20)
        return target

    @staticmethod
    def target_text(target):
        texts = [line[5:] for line in target.stdout().splitlines() if line.startswith("TEXT ")]
        return base64.b64decode(texts[-1]).decode("utf-8") if texts else ""

    # -- the dictation --

    def first_frames(self):
        return re.findall(r"^com\.voxendo\.app\.Trace: first-frame \d+$", self.voxendo.stderr(), re.MULTILINE)

    def voices(self):
        return [float(v) for v in re.findall(
            r"transcribed .* route\) .* characters; voice ([\d.]+) s", self.devserver.stderr())]

    def dictate(self):
        frames_before = len(self.first_frames())
        uploads_before = len(self.voices())
        self.toggle()
        wait_until("\"Recording...\"", lambda: self.status() == "Recording..." or
                   (self.exited(self.voxendo) if self.status() != "Ready" else False), 15)
        wait_until("the microphone's first audio (Voxendo's \"first-frame\" mark)",
                   lambda: len(self.first_frames()) > frames_before, 15)
        run(["paplay", "-d", os.environ.get("VOXENDO_TEST_SINK", "vsink"), self.speech], timeout=30)
        time.sleep(0.3)  # the end of the speech through the sink's latency
        self.toggle()
        wait_until("the upload to be transcribed", lambda: len(self.voices()) > uploads_before, 60)
        if self.voices()[-1] <= 0:
            raise Failure("the upload reached the devserver without the speech")

    def run_case(self, case):
        log(f"case {case['name']}: {case['target']} field, clipboard from {case['owner']}")
        self.own_clipboard(case)
        target = self.open_target(case)
        self.dictate()
        wait_until(f"{TRANSCRIPT!r} in the field (it holds {self.target_text(target)!r}; "
                   f"status {self.status()!r})",
                   lambda: self.target_text(target) == TRANSCRIPT or self.exited(target), 30)
        try:
            wait_until("the user's clipboard to come back", lambda: self.clipboard_holds(case["clipboard"]), 15)
        except Failure as failure:
            raise Failure(f"{failure}; it holds {self.describe_clipboard()}") from None
        final = wait_until("the dictation to end",
                           lambda: (s := self.status()) not in ("Recording...", "Processing...") and s, 15)
        # Nothing typed twice, nothing after the transcript.
        if self.target_text(target) != TRANSCRIPT:
            raise Failure(f"the field changed afterwards to {self.target_text(target)!r}")
        log(f"case {case['name']}: passed (status {final!r})")
        target.stop()

    def scenario(self):
        run(["espeak-ng", "-v", "en-us+m3", "-s", "140", "-w", self.speech, PHRASE])
        if voice_envelope(self.speech)[0] <= 0:
            raise Failure(f"espeak-ng wrote no audible speech to {self.speech}")
        self.start_devserver()
        self.sign_up()
        self.start_voxendo()
        if self.args.press_shortcut:
            self.check_shortcut_bound()
        for case in CASES:
            if self.args.cases and case["name"] not in self.args.cases.split(","):
                continue
            if case["target"] == "gtk" and not self.args.gtk_paste_target:
                log(f"case {case['name']}: no GTK 3 paste target was built; left out")
                continue
            self.run_case(case)
        log(f"all cases passed on {self.compositor}")

    def diagnostics(self):
        print("\n======== diagnostics ========", flush=True)
        for process in self.processes:
            for label, text in (("stdout", process.stdout()), ("stderr", process.stderr())):
                if text.strip():
                    print(f"---- {process.name} {label} ----\n{text.rstrip()[-6000:]}", flush=True)
        if os.environ.get("SWAYSOCK"):
            tree = run(["swaymsg", "-t", "get_tree"], check=False)
            windows = re.findall(r'"app_id": ("[^"]*"|null)', tree)
            focused = re.findall(r'"focused": true,.*?"app_id": ("[^"]*"|null)', tree, re.DOTALL)
            print(f"---- sway windows: {windows}; focused: {focused[:1]} ----", flush=True)
        session_dir = os.environ.get("VOXENDO_SESSION_DIR", "")
        for name in ("sway.log", "kwin.log", "xdp.log", "xdp-kde.log"):
            path = os.path.join(session_dir, name)
            if session_dir and os.path.exists(path):
                with open(path, "rb") as f:
                    print(f"---- {name} ----\n{f.read().decode('utf-8', 'replace')[-4000:]}", flush=True)

    def cleanup(self):
        import shutil
        for process in reversed(self.processes):
            try:
                process.stop()
            except Exception as error:
                log(f"stopping {process.name}: {error!r}")
        try:
            clear_session()
        except Exception as error:
            log(f"clearing the keyring: {error!r}")
        shutil.rmtree(self.work, ignore_errors=True)


def missing_session():
    if os.environ.get("VOXENDO_TEST_WAYLAND") not in ("sway", "kwin") or not os.environ.get("WAYLAND_DISPLAY"):
        return "needs a sway or KWin session (VOXENDO_TEST_SESSION=sway|kwin scripts/test-session.sh)"
    needs = {"VOXENDO_TEST_SINK": "PulseAudio with the virtual microphone",
             "VOXENDO_TEST_KEYRING": "an unlocked keyring",
             "VOXENDO_TEST_ATSPI": "the accessibility bus"}
    missing = [what for var, what in needs.items() if not os.environ.get(var)]
    if missing:
        return "needs the headless session (scripts/test-session.sh): " + ", ".join(missing)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--voxendo", required=True)
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--paste-target", required=True)
    parser.add_argument("--gtk-paste-target", default="")
    parser.add_argument("--wl-clipboard-owner", required=True)
    parser.add_argument("--press-shortcut", default="",
                        help="a tool that presses evdev key codes (KWin): toggle with Alt+Space")
    parser.add_argument("--cases", default="", help="comma-separated case names (default: all)")
    args = parser.parse_args()

    required = os.environ.get("CI") == "true" and bool(os.environ.get("VOXENDO_TEST_WAYLAND"))
    missing = missing_session()
    if not missing and args.press_shortcut and os.environ.get("VOXENDO_TEST_WAYLAND") != "kwin":
        missing = "pressing the shortcut needs the KWin session (VOXENDO_TEST_SESSION=kwin scripts/test-session.sh)"
    return run_scenario(lambda: WaylandEndToEnd(args), missing, required)

if __name__ == "__main__":
    sys.exit(main())
