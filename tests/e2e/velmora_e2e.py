#!/usr/bin/env python3
"""velmora.exe end to end under Wine, operated with the keyboard as an
administrator would, and checked through the real registry and service
manager of the prefix.

    velmora_e2e.py pristine          boot the prefix every scenario copies
    velmora_e2e.py run GROUP...      run the scenarios of the named groups
    velmora_e2e.py list              the scenario table

Each scenario is a row of SCENARIOS: a Windows version, what an earlier run
left behind, and the runs of velmora.exe with the keys pressed. What each run
must show and leave behind follows from a model of the program's rules
(Model below), walked in step with the real program.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402
from wineenv import E2EError, Prefix, Probe, Xvfb, boot_pristine, output, wait_line  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BASE_KEY = "Software\\Wirp\\Velmora"
BACKUP_KEY = BASE_KEY + "\\Backup"
NO_RECORD = 0xFFFFFFFF

# Texts the design fixes, as the user must see them.
LEVEL_TEXTS = {
    1001: "&Einzelner Computer - möglichst viele überflüssige Dienste abschalten",
    1002: "Computer in einem &Netzwerk - alle Dienste außer die für ein lokales Netz abschalten",
    1003: "&Unsicher - Alle Dienste unverändert lassen",
    1: "OK", 2: "Abbrechen", 1004: "&Info...", 1005: "&Sicherheit...",
}
LEVEL_STATICS = [
    "Dienste abschalten",
    "Die Standardeinstellungen von Microsoft Windows sind leider sicherheitstechnisch nicht optimal.",
    "Unter anderem sind sehr viele Dienste nach der Installation angeschaltet, die es Angreifern ermöglichen "
    "können, Ihren Computer zu stören oder an Ihre gespeicherten Daten zu kommen. Viele dieser Dienste benötigen "
    "Sie gar nicht.",
    "Dieses Programm ermöglicht es Ihnen, die nicht benötigten Dienste abzuschalten, um so möglichst wenig "
    "Angriffsfläche zu bieten.",
    "Dadurch wird eine \"Personal Firewall\" sehr oft überflüssig.",
]
REBOOT_TEXT = ("Änderungen erfolgreich.\n\nDamit die Änderungen wirksam werden, müssen Sie Ihren Computer neu "
               "starten.")
BAD_VERSION = ("Nicht unterstützte Windows-Version.\n\nDieses Programm unterstützt nur Windows 2000 Professional, "
               "Windows XP Home Edition und Windows XP Professional.")
RUN_INCOMPLETE = "Nicht alle Änderungen konnten vorgenommen werden."
RUN_FAILED_SERVICES = "Folgende Dienste wurden nicht geändert:"
RUN_RESTART_REST = ("Damit die übrigen Änderungen wirksam werden, müssen Sie Ihren Computer neu starten.\n\n"
                    "Jetzt neu starten?")
SECURITY_TEXT = re.compile(
    r"'Surfen' Sie mit Internet Explorer und Outlook \(Express\)\?\n\nDiese Programme bieten erweiterte "
    r"Funktionalität wie z\.B\. ActiveX und ActiveScripting, die immer wieder für Angriffe genutzt wurden\.\n\n"
    r"Zum Beispiel auf https?://\S+ und https?://\S+ gibt es kostenlose, deutsche Alternativen, die diese "
    r"zusätzlichen Funktionen erst gar nicht bieten und somit weniger Angriffsfläche\.$")
# The about text's wording is ours to choose (it is read from velmora.rc);
# it must be two paragraphs.
INFO_PARAGRAPHS = re.compile(r"^[^\n]+\n\n[^\n]+$")

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
KEY_OF_LEVEL = {2: "alt+e", 1: "alt+n", 0: "alt+u"}


# ---------------------------------------------------------------------------
# The model: what the program must do, from its rules alone.

def signed(v):
    return v - (1 << 32) if v is not None and v >= 1 << 31 else v


class Model:
    def __init__(self, version, status, records):
        self.edition = fixture.EDITION_OF_VERSION[version]
        self.starts = dict(fixture.seeds())
        self.status = status
        self.records = dict(records) if records else None  # None: no Backup key
        self.snapshots = False
        self.refusing = set()  # services that refuse every change (held while deleted)

    def dialog_status(self):
        """g_nStatus: "Status" or 0, a value above 2 (signed) read as 0."""
        s = signed(self.status) if self.status is not None else 0
        return 0 if s > 2 else s

    def checked(self):
        s = self.dialog_status()
        return tuple(1 if 1003 - s == rid else 0 for rid in (1001, 1002, 1003))

    def service(self, name):
        for known in self.starts:
            if known.lower() == name.lower():
                return known
        return None

    def refuses(self, name, start):
        # Wine answers ERROR_INVALID_PARAMETER for start types 0 and 1 on a
        # Win32 service, and ERROR_SERVICE_MARKED_FOR_DELETE for a held one.
        return name in self.refusing or start in (0, 1)

    def run(self, level):
        """Carries out a level; returns (outcome, failed services)."""
        failed, changed = [], 0
        if level == 0:
            for name, value in (self.records or {}).items():
                svc = self.service(name)
                if value == NO_RECORD or svc is None or self.starts[svc] is None:
                    continue
                if self.refuses(svc, value):
                    failed.append(name)
                else:
                    self.starts[svc] = value
                    changed += 1
            if not failed:  # nothing recorded, or everything put back: the backup goes
                self.records, self.snapshots = None, False
        else:
            if self.records is None:
                self.records = {}
            self.snapshots = True
            for name, target in fixture.steps(level, self.edition):
                current = self.starts.get(name)
                if current is None:
                    continue
                if current != target and name.lower() not in {r.lower() for r in self.records}:
                    self.records[name] = current
                if self.refuses(name, target):
                    failed.append(name)
                else:
                    self.starts[name] = target
                    changed += 1
        outcome = "complete" if not failed else "partial" if changed else "none"
        if outcome == "complete" or (outcome == "partial" and level != 0):
            self.status = level
        return outcome, failed


def report_text(failed, ask_restart):
    text = RUN_INCOMPLETE
    if failed:
        text += "\n\n" + RUN_FAILED_SERVICES + "\n" + ", ".join(failed)
    if ask_restart:
        text += "\n\n" + RUN_RESTART_REST
    return text


# ---------------------------------------------------------------------------
# The scenario table.
#
# A run: "pick" is the level key pressed in the level dialog (None: leave the
# preselection); "leave" is the key that ends the level dialog (Return for OK,
# Escape); "boxes" are the Info (alt+i) and Sicherheit (alt+s) boxes opened
# first; "answer" ends the dialog or box that follows the run (Escape or
# Return on the reboot dialog, "no"/"yes" on the warning, Return on the
# warning with OK). "release" ends the process holding a deleted service
# before the run.

def run_(pick=None, leave="Return", answer="Escape", boxes=(), release=False):
    return dict(pick=pick, leave=leave, answer=answer, boxes=boxes, release=release)


SCENARIOS = [
    # Group "typical": the run of the overview on XP, then level 1 on top, then back.
    dict(name="xp-single-network-insecure", group="typical", version="winxp",
         runs=[run_(pick=2), run_(pick=1), run_(pick=0)]),
    # Group "editions".
    dict(name="win2k-network", group="editions", version="win2k", runs=[run_(pick=1, answer="Return")]),
    dict(name="win2003-unsupported-single", group="editions", version="win2003", runs=[run_(pick=2)]),
    dict(name="win7-unsupported-network", group="editions", version="win7", runs=[run_(pick=1), run_(pick=0)]),
    # Group "dialog": nothing to do, odd stored levels, the two information boxes.
    dict(name="ok-without-change", group="dialog", version="winxp", status=1,
         runs=[run_(), run_(pick=2, leave="Escape")]),
    dict(name="status-7-reads-as-insecure", group="dialog", version="winxp", status=7,
         runs=[run_(), run_(pick=1)]),
    dict(name="status-minus-one-checks-nothing", group="dialog", version="winxp", status=NO_RECORD,
         runs=[run_(), run_(pick=0)]),
    dict(name="info-and-security-boxes", group="dialog", version="winxp",
         runs=[run_(boxes=("alt+i", "alt+s", "alt+i"), leave="Escape")]),
    # Group "partial": a service deleted while we hold it refuses every change.
    dict(name="marked-for-delete", group="partial", version="winxp", hold="Nla",
         runs=[run_(pick=2, answer="no"), run_(pick=0, answer="no"), run_(pick=0, release=True)]),
    dict(name="record-of-one-with-others", group="partial", version="winxp", status=2,
         records={"messenger": 1, "alerter": 4, "W32Time": 2},
         runs=[run_(pick=0, answer="no"), run_(pick=0, answer="no")]),
    dict(name="record-of-one-alone", group="partial", version="winxp", status=2, records={"messenger": 1},
         runs=[run_(pick=0, answer="Return")]),
]


# ---------------------------------------------------------------------------
# Reading the screen.

def describe(windows):
    if not windows:
        return "no window of velmora.exe"
    return "; ".join("%r %s%s [%s]" % (w["title"], w["class"], "" if w["enabled"] else " (disabled)",
                                        ", ".join("%d %s %r" % (c["id"], c["class"], c["text"][:40])
                                                  for c in w["controls"]))
                     for w in windows)


def classify(window):
    ids = {c["id"]: c for c in window["controls"]}
    if 1001 in ids and 1003 in ids:
        return "level"
    if IDOK in ids and ids[IDOK]["text"] == "Jetzt neu starten":
        return "reboot"
    if any("icon" in c for c in window["controls"]):
        return "message"
    return "unknown"


def message_parts(window):
    icon = [c["icon"] for c in window["controls"] if "icon" in c]
    texts = [c["text"] for c in window["controls"] if c["class"].lower() == "static" and "icon" not in c]
    buttons = sorted(c["id"] for c in window["controls"] if c["class"].lower() == "button")
    return (icon[0] if icon else None), max(texts, key=len, default=""), buttons


class Session:
    """One scenario: its prefix, X server, probe, sentinel and screenshots."""

    def __init__(self, args, scenario):
        self.args = args
        self.sc = scenario
        self.dir = os.path.join(args.work, scenario["name"])
        self.shots = args.shots
        self.shot_no = 0
        self.x = None
        self.prefix = None
        self.holder = None
        self.sentinel = None

    # -- set-up and tear-down
    def __enter__(self):
        if os.path.exists(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        self.x = Xvfb()
        self.prefix = Prefix.copy(os.path.join(self.args.work, "pristine"), os.path.join(self.dir, "prefix"),
                                  self.x.display)
        self.prefix.start_server()
        self.probe = Probe(self.prefix, self.args.probe)
        self.prefix.import_reg(fixture.scenario_reg(self.sc["version"], self.sc.get("status"),
                                                    self.sc.get("records")))
        return self

    def __exit__(self, *exc):
        for proc in (self.holder, self.sentinel):
            if proc is not None and proc.poll() is None:
                proc.stdin.close()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        if self.prefix:
            self.prefix.close()
        if self.x:
            self.x.close()
        if exc[0] is None and not self.args.keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def peak_working_set_kib(self):
        """The peak resident size (VmHWM) of the velmora.exe process started
        by this run, as Linux counts it for the Wine process: the program with
        the Wine DLLs it has mapped. None when it cannot be found."""
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    pass
        # Wine may run the program in a process of its own below the launcher;
        # the largest of them is the program.
        peak = None
        for pid in parents:
            ancestor = pid
            while ancestor in parents and ancestor != self.velmora.pid:
                ancestor = parents[ancestor]
            if ancestor != self.velmora.pid:
                continue
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"velmora.exe" not in f.read():
                        continue
                with open("/proc/%d/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak or 0, int(line.split()[1]))
            except OSError:
                continue
        return peak

    def screenshot(self, what):
        self.shot_no += 1
        name = "%s-%02d-%s.png" % (self.sc["name"], self.shot_no, what)
        subprocess.run(["timeout", "20", "import", "-display", self.x.display, "-window", "root",
                        os.path.join(self.shots, name)], capture_output=True)

    def xdo(self, *args):
        done = subprocess.run(["timeout", "10", "xdotool", *args], env=dict(os.environ, DISPLAY=self.x.display),
                              capture_output=True, text=True)
        return done.stdout.split()

    def press(self, keys):
        """Keys go to the program's window with the focus, as typed by a user.
        Without a window manager Wine routes them to its active window (a
        message box over the dialog) whichever of the program's X windows
        has the X focus."""
        ids = self.xdo("search", "--name", "^Velmora$")
        if not ids:
            raise E2EError("no X window titled Velmora to type %r into" % keys)
        self.xdo("windowfocus", "--sync", ids[-1])
        self.xdo("key", "--delay", "80", *keys.split())

    # -- waiting
    def wait_for(self, expected, kind, seconds=30):
        """Polls until exactly one enabled window of velmora.exe is of the kind
        expected (and, for message boxes, shows its icon)."""
        deadline = time.monotonic() + seconds
        windows = []
        while time.monotonic() < deadline:
            if self.velmora.poll() is not None:
                raise E2EError("velmora.exe ended (exit code %s) while %s was expected"
                               % (self.velmora.returncode, expected))
            windows = self.probe.windows()
            active = [w for w in windows if w["enabled"]]
            if len(active) == 1 and classify(active[0]) == kind:
                w = active[0]
                if kind != "message" or message_parts(w)[0] not in (None, "unknown"):
                    return w
            time.sleep(0.25)
        raise E2EError("%s did not appear within %d s; on screen: %s" % (expected, seconds, describe(windows)))

    def wait_exit(self, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.velmora.poll() is not None:
                return self.velmora.returncode
            time.sleep(0.2)
        raise E2EError("velmora.exe did not end within %d s; on screen: %s"
                       % (seconds, describe(self.probe.windows())))

    # -- checks
    def check(self, ok, what, *details):
        if not ok:
            raise E2EError("%s: %s %s" % (self.sc["name"], what, " ".join(str(d) for d in details)))

    def check_level_dialog(self, w, checked):
        self.check(w["title"] == "Velmora", "level dialog title", repr(w["title"]))
        texts = {c["id"]: c["text"] for c in w["controls"] if c["id"] != -1}
        for cid, text in LEVEL_TEXTS.items():
            self.check(texts.get(cid) == text, "level dialog control %d shows" % cid, repr(texts.get(cid)))
        statics = [c["text"] for c in w["controls"] if c["id"] == -1]
        self.check(statics == LEVEL_STATICS, "level dialog texts", statics)
        state = tuple(next(c["checked"] for c in w["controls"] if c["id"] == rid) for rid in (1001, 1002, 1003))
        self.check(state == checked, "radio buttons 1001..1003 checked", state, "expected", checked)

    def check_message(self, w, icon, text, buttons):
        got_icon, got_text, got_buttons = message_parts(w)
        self.check(w["title"] == "Velmora", "message box title", repr(w["title"]))
        self.check(got_icon == icon, "message box icon", got_icon, "expected", icon)
        if isinstance(text, str):
            self.check(got_text == text, "message box text", repr(got_text), "expected", repr(text))
        else:
            self.check(text.search(got_text), "message box text", repr(got_text))
        self.check(got_buttons == buttons, "message box buttons", got_buttons, "expected", buttons)

    def answer_box(self, w, answer):
        """Yes and No have no Esc; the user types the button's mnemonic. Their
        texts follow the prefix's locale under Wine ("&Yes"/"&No" here,
        "&Ja"/"&Nein" on a German Windows), so the mnemonic is read off the
        button."""
        if answer in ("yes", "no"):
            wanted = IDYES if answer == "yes" else IDNO
            text = next(c["text"] for c in w["controls"] if c["id"] == wanted)
            key = text[text.index("&") + 1].lower() if "&" in text else None
            if key:
                self.press(key)
            else:
                self.probe.click(w["hwnd"], wanted)
        else:
            self.press(answer)

    def snapshot_trees(self):
        return {dest: self.probe.regdump(root, path) for root, path, dest in fixture.SNAPSHOTS}

    def check_state(self, model, sources):
        base = self.probe.regdump("HKLM", BASE_KEY)
        status = None
        if base and "Status" in base["values"]:
            v = base["values"]["Status"]
            self.check(v["type"] == 4 and v["size"] == 4, "Status is a REG_DWORD", v)
            status = int.from_bytes(bytes.fromhex(v["hex"]), "little")
        self.check(status == model.status, '"Status"', status, "expected", model.status)

        backup = (base or {}).get("keys", {}).get("Backup")
        if model.records is None:
            self.check(backup is None, "the Backup key is gone", json.dumps(backup)[:300] if backup else "")
        else:
            self.check(backup is not None, "the Backup key exists")
            got = {n.lower(): int.from_bytes(bytes.fromhex(v["hex"]), "little")
                   for n, v in backup["values"].items() if v["type"] == 4}
            want = {n.lower(): v for n, v in model.records.items()}
            self.check(got == want, "start-type records", sorted(got.items()), "expected", sorted(want.items()))
            keys = backup["keys"]
            if model.snapshots:
                for dest, tree in sources.items():
                    expect = tree
                    if dest == "Ole":
                        self.check(fixture.BIG_VALUE not in keys.get("Ole", {}).get("values", {}),
                                   "the value over 32768 bytes is not copied")
                        expect = json.loads(json.dumps(tree))
                        del expect["values"][fixture.BIG_VALUE]
                    self.check(keys.get(dest) == expect, "snapshot %s" % dest, json.dumps(keys.get(dest))[:400],
                               "expected", json.dumps(expect)[:400])
            else:
                self.check(keys == {}, "no snapshots in the Backup key", list(keys))

        names = list(model.starts)
        got = self.probe.start_types(names)
        wrong = {n: (got.get(n), model.starts[n]) for n in names if got.get(n) != model.starts[n]}
        self.check(not wrong, "start types (found, expected)", wrong)
        self.check(self.snapshot_trees() == sources, "the snapshot sources are unchanged")

    # -- the scenario
    def start_sentinel(self):
        self.sentinel = self.prefix.spawn(self.args.probe, "sentinel", stdin=subprocess.PIPE, seconds=900)
        wait_line(self.sentinel, '"ready"', 20, "the session sentinel")

    def sentinel_saw_session_end(self, expected):
        """Ends the sentinel; True when it was told that the session ends.
        Wine's ExitWindowsEx hands the session end to wineboot, which tells
        the other processes after velmora.exe may have ended: an expected end
        is waited for, and an unexpected one gets a grace period of 3 s."""
        try:
            wait_line(self.sentinel, "endsession", 30 if expected else 3, "the session sentinel")
        except E2EError:
            pass
        self.sentinel.stdin.close()
        try:
            self.sentinel.wait(15)
        except subprocess.TimeoutExpired:
            self.sentinel.kill()
            self.sentinel.wait(5)
        seen = "endsession" in output(self.sentinel)
        self.sentinel = None
        return seen

    def hold(self, name):
        self.holder = self.prefix.spawn(self.args.probe, "hold-delete", name, stdin=subprocess.PIPE, seconds=900)
        wait_line(self.holder, '"deleted":true', 20, "deleting %s while holding it" % name)
        refused = self.probe.call("svc-set", name, "3")
        self.check(refused.get("error") == 1072, "a held deleted service refuses a change with 1072", refused)

    def release(self, model):
        self.holder.stdin.close()
        self.holder.wait(30)
        self.holder = None
        for name in list(model.refusing):
            gone = self.probe.start_types([name])
            self.check(gone[name] is None, "%s is gone once nobody holds it" % name, gone)
            model.starts[name] = None
        model.refusing.clear()

    def run(self):
        sc = self.sc
        model = Model(sc["version"], sc.get("status"), sc.get("records"))
        sources = self.snapshot_trees()
        self.check(sources["AIM"] is None and sources["Ole"] is not None, "snapshot sources seeded", list(sources))
        if sc.get("hold"):
            self.hold(sc["hold"])
            model.refusing.add(sc["hold"])
        for n, r in enumerate(sc["runs"], 1):
            if r["release"]:
                self.release(model)
            self.one_run(n, r, model, sources)

    def one_run(self, n, r, model, sources):
        self.start_sentinel()
        before = self.probe.regdump("HKLM", BASE_KEY)
        self.velmora = self.prefix.spawn(self.args.exe, seconds=300)
        try:
            if model.edition == -1:
                w = self.wait_for("message 501 (unsupported Windows version)", "message")
                self.check_message(w, "error", BAD_VERSION, [IDOK])
                self.screenshot("run%d-501" % n)
                self.press("Return")
            w = self.wait_for("the level dialog", "level")
            self.check_level_dialog(w, model.checked())
            self.screenshot("run%d-level" % n)
            for key in r["boxes"]:
                self.press(key)
                box = self.wait_for("the %s box" % ("Info" if key == "alt+i" else "Sicherheit"), "message")
                text = self.args.info_text if key == "alt+i" else SECURITY_TEXT
                self.check_message(box, "information", text, [IDOK])
                self.screenshot("run%d-%s" % (n, "info" if key == "alt+i" else "security"))
                self.press("Return")
                self.wait_for("the level dialog again after the box", "level")
            if r["pick"] is not None:
                self.press(KEY_OF_LEVEL[r["pick"]])
            self.press(r["leave"])

            status = model.dialog_status()
            level = r["pick"] if r["pick"] is not None else status
            restart = False
            if r["leave"] == "Escape" or level == status or level < 0:
                pass  # the dialog ends with -1: nothing is done
            else:
                outcome, failed = model.run(level)
                if outcome == "complete":
                    w = self.wait_for("the reboot dialog (level %d complete)" % level, "reboot", seconds=60)
                    statics = [c["text"] for c in w["controls"] if c["id"] == -1]
                    buttons = {c["id"]: c["text"] for c in w["controls"] if c["id"] in (IDOK, IDCANCEL)}
                    self.check(w["title"] == "Velmora" and statics == [REBOOT_TEXT], "reboot dialog", statics)
                    self.check(buttons == {IDOK: "Jetzt neu starten", IDCANCEL: "Später neu starten"},
                               "reboot dialog buttons", buttons)
                    restart = r["answer"] == "Return"
                    if level == 2:
                        print("peak working set of velmora.exe after a level 2 run: %s KiB"
                              % self.peak_working_set_kib(), flush=True)
                else:
                    w = self.wait_for("the warning of a %s run naming %s" % (outcome, ", ".join(failed)),
                                      "message", seconds=60)
                    ask = outcome == "partial"
                    self.check_message(w, "warning", report_text(failed, ask), [IDYES, IDNO] if ask else [IDOK])
                    restart = r["answer"] == "yes"
                self.screenshot("run%d-%s" % (n, outcome))
                self.answer_box(w, r["answer"])
            code = self.wait_exit()
            self.check(code == 0, "exit code", code)
        finally:
            if self.velmora.poll() is None:
                self.screenshot("run%d-left-open" % n)
                self.velmora.kill()
                self.velmora.wait(10)
        self.check(self.sentinel_saw_session_end(restart) == restart,
                   "Windows restart requested" if restart else "no restart requested")
        if restart:
            # Wine ends every process of the session for a restart; the next
            # run starts them afresh.
            time.sleep(1)
        self.check_state(model, sources)
        if level == status or r["leave"] == "Escape" or level < 0:
            self.check(self.probe.regdump("HKLM", BASE_KEY) == before, "nothing is written when nothing is chosen")


def read_rc_string(name):
    text = open(os.path.join(SOURCE_DIR, "resources", "velmora.rc"), encoding="utf-8").read()
    m = re.search(r'^\s*%s\s+"((?:[^"]|"")*)"' % name, text, re.M)
    return m.group(1).replace('""', '"').replace("\\n", "\n") if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=["pristine", "run", "list"])
    ap.add_argument("groups", nargs="*")
    ap.add_argument("--exe", default=os.path.join(SOURCE_DIR, "build", "windows", "velmora.exe"))
    ap.add_argument("--probe", default=os.path.join(SOURCE_DIR, "build", "windows", "tests", "e2e",
                                                    "velmora_e2e_probe.exe"))
    ap.add_argument("--work", default=os.path.join(SOURCE_DIR, "build", "windows", "e2e-work"))
    ap.add_argument("--shots", default=os.path.join(SOURCE_DIR, "build", "e2e"))
    ap.add_argument("--only", help="run only the scenario of this name")
    ap.add_argument("--keep", action="store_true", help="keep the prefixes of passed scenarios")
    args = ap.parse_args()

    if args.command == "list":
        for sc in SCENARIOS:
            print("%-10s %s" % (sc["group"], sc["name"]))
        return 0
    for tool in ("wine", "wineserver", "Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            print("FAIL: %s is not installed (scripts/deps.sh installs it)" % tool)
            return 1
    os.makedirs(args.work, exist_ok=True)
    if args.command == "pristine":
        start = time.monotonic()
        boot_pristine(os.path.join(args.work, "pristine"))
        print("pristine prefix ready in %.1f s" % (time.monotonic() - start))
        return 0

    os.makedirs(args.shots, exist_ok=True)
    args.info_text = read_rc_string("IDS_INFO")
    if not args.info_text or not INFO_PARAGRAPHS.match(args.info_text):
        print("FAIL: the about text (IDS_INFO) is not two paragraphs: %r" % args.info_text)
        return 1
    chosen = [sc for sc in SCENARIOS if sc["group"] in args.groups and (not args.only or sc["name"] == args.only)]
    if not chosen:
        print("FAIL: no scenario in groups %s" % args.groups)
        return 1
    failures = 0
    for sc in chosen:
        start = time.monotonic()
        try:
            with Session(args, sc) as s:
                s.run()
            print("PASS %s (%.1f s)" % (sc["name"], time.monotonic() - start), flush=True)
        except E2EError as e:
            failures += 1
            print("FAIL %s (%.1f s): %s" % (sc["name"], time.monotonic() - start, e), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
