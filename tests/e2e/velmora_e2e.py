#!/usr/bin/env python3
"""velmora.exe end to end under Wine, operated with the keyboard as an
administrator would, and checked through the real registry and service
manager of the prefix.

    velmora_e2e.py pristine          boot the prefix every scenario copies
    velmora_e2e.py run GROUP...      run the scenarios of the named groups
    velmora_e2e.py list              the scenario table

Each scenario is a row of SCENARIOS: a Windows version, what an earlier run
left behind, and the runs of velmora.exe with the keys pressed, or the command
lines the probe starts for their full exit code, or the unattended runs that
must show no window at all. What each run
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
import delete_race_e2e  # noqa: E402
import copy_race_e2e  # noqa: E402
import export_e2e  # noqa: E402
import fleet_e2e  # noqa: E402
import names_e2e  # noqa: E402
import prompt_e2e  # noqa: E402
import snapshot_e2e  # noqa: E402
import standing_e2e  # noqa: E402
import restart_e2e  # noqa: E402
import with_e2e  # noqa: E402
import fixture  # noqa: E402
from wineenv import (E2EError, Prefix, Probe, Xvfb, boot_pristine, keep_prefixes, output, remove_prefix,  # noqa: E402
                     wait_line, windows_path)

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BASE_KEY = fixture.STORE_BASE
BACKUP_KEY = fixture.STORE_BACKUP
NO_RECORD = 0xFFFFFFFF

# The texts velmora.exe shows, as the user must see them: written once, in
# tests/shown_texts.txt, which the host test of the resources reads too.
SHOWN_TEXTS = os.path.join(SOURCE_DIR, "tests", "shown_texts.txt")
CONTROL_IDS = {"IDOK": 1, "IDCANCEL": 2, "IDC_SINGLE": 1001, "IDC_NETWORK": 1002, "IDC_INSECURE": 1003,
               "IDC_INFO": 1004, "IDC_SECURITY": 1005}


def read_shown_texts(path=SHOWN_TEXTS):
    """The table of tests/shown_texts.txt: {(NAME, language): text} for the
    strings and {(DIALOG, language): [(CONTROL, text), ...]} in template
    order for the dialogs, the caption's CONTROL "caption"."""
    strings, dialogs, entry, lines = {}, {}, None, []

    def close():
        if entry is None:
            return
        text = "\n".join(lines)
        if len(entry) == 2:
            strings[tuple(entry)] = text
        else:
            dialogs.setdefault((entry[0], entry[1]), []).append((entry[2], text))

    with open(path, encoding="utf-8", newline="\n") as f:
        for line in f.read().split("\n")[:-1]:
            if line.startswith("@ "):
                close()
                entry, lines = line[2:].split(" "), []
            elif entry is not None:
                lines.append(line)
    close()
    return strings, dialogs


def shown_language(strings, dialogs, language):
    """What one language shows, as the checks below ask for it."""
    def s(name):
        return strings[(name, language)]
    level = dialogs[("IDD_LEVEL", language)]
    reboot = dialogs[("IDD_REBOOT", language)]
    return dict(
        level={CONTROL_IDS[c]: t for c, t in level if c in CONTROL_IDS},
        statics=[t for c, t in level if c == "-1"],
        reboot=[t for c, t in reboot if c == "-1"][0],
        reboot_buttons={CONTROL_IDS[c]: t for c, t in reboot if c in CONTROL_IDS},
        bad_version=s("IDS_BAD_VERSION"), incomplete=s("IDS_RUN_INCOMPLETE"),
        failed_services=s("IDS_RUN_FAILED_SERVICES"), not_restored=s("IDS_NOTE_VALUES_NOT_RESTORED"),
        restart_rest=s("IDS_RUN_RESTART_REST"), notes=s("IDS_RUN_NOTES"), already_running=s("IDS_ALREADY_RUNNING"),
        security=s("IDS_SECURITY"), untrusted=s("IDS_STORE_UNTRUSTED"), trust_link=s("IDS_TRUST_LINK"),
        repair=s("IDS_STORE_REPAIR"), info=s("IDS_INFO"), usage=s("IDS_USAGE"),
        keys_not_copied=s("IDS_NOTE_KEYS_NOT_COPIED"), links_removed=s("IDS_NOTE_LINKS_REMOVED"),
        link_not_followed=s("IDS_NOTE_LINK_NOT_FOLLOWED"))


_STRINGS, _DIALOGS = read_shown_texts()
# What velmora.exe shows on a Windows whose user interface language is German
# (Wine: the Unix locale de_DE.UTF-8) and on any other (en_US.UTF-8), and
# the mnemonics of the level dialog's radio buttons and two boxes in each.
GERMAN = dict(shown_language(_STRINGS, _DIALOGS, "de"), locale="de_DE.UTF-8",
              keys={2: "alt+e", 1: "alt+n", 0: "alt+u"}, info_key="alt+i", security_key="alt+s")
ENGLISH = dict(shown_language(_STRINGS, _DIALOGS, "en"), locale="en_US.UTF-8",
               keys={2: "alt+s", 1: "alt+n", 0: "alt+i"}, info_key="alt+a", security_key="alt+t")
KEYS_NOT_COPIED = GERMAN["keys_not_copied"]
LINKS_REMOVED = GERMAN["links_removed"]
LINK_NOT_FOLLOWED = GERMAN["link_not_followed"]
LANGUAGES = {"de": GERMAN, "en": ENGLISH}

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
KEY_KINDS = {None: "absent", False: "a key", True: "a link"}  # by the answer of the probe's islink


# ---------------------------------------------------------------------------
# The model: what the program must do, from its rules alone.

def signed(v):
    return v - (1 << 32) if v is not None and v >= 1 << 31 else v


class Model:
    def __init__(self, version, status, records):
        self.edition = fixture.EDITION_OF_VERSION[version]
        self.starts = dict(fixture.seeds())
        self.status = status
        self.records = dict(records) if records is not None else None  # None: no Backup key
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

    @staticmethod
    def is_record(name, value):
        """A record: named like a service of the table, holding 2, 3 or 4."""
        return value in (2, 3, 4) and name.lower() in {n.lower() for n in fixture.all_services()}

    def run(self, level):
        """Carries out a level; returns (outcome, failed services, values not restored)."""
        failed, not_restored, changed = [], [], 0
        if level == 0:
            for name, value in (self.records or {}).items():
                if not self.is_record(name, value):
                    not_restored.append(name)
                    continue
                svc = self.service(name)
                if svc is None or self.starts[svc] is None:
                    continue
                if self.refuses(svc, value):
                    failed.append(name)
                else:
                    self.starts[svc] = value
                    changed += 1
            if not failed and not not_restored:  # nothing recorded, or everything put back: the backup goes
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
        outcome = "complete" if not failed and not not_restored else "partial" if changed else "none"
        if outcome == "complete" or (outcome == "partial" and level != 0):
            self.status = level
        return outcome, failed, not_restored


def without_links(tree):
    """A tree as a copy of it must look: a link in a source is not copied."""
    if not tree or "link" in tree:
        return tree
    return {"values": tree["values"],
            "keys": {k: without_links(v) for k, v in tree["keys"].items() if not (v and "link" in v)}}


def report_text(t, failed, not_restored, ask_restart):
    """The warning of a run that was not complete, in the texts t."""
    text = t["incomplete"]
    if failed:
        text += "\n\n" + t["failed_services"] + "\n" + ", ".join(failed)
    if not_restored:
        text += "\n\n" + t["not_restored"] + "\n" + ", ".join(not_restored)
    if ask_restart:
        text += "\n\n" + t["restart_rest"]
    return text


def untrusted_text(t, key):
    """The error box of a run refused because the store key is a link."""
    return "%s\n\nHKEY_LOCAL_MACHINE\\%s\n%s\n\n%s" % (t["untrusted"], key, t["trust_link"], t["repair"])


def notes_text(t, notes):
    """The information box of a complete run that came across something:
    notes are [(heading, [names])]."""
    return t["notes"] + "".join("\n\n%s\n%s" % (heading, ", ".join(names)) for heading, names in notes)


def lists_unordered(text):
    """The text with the names of every headed list ("Heading:\nA, B") in one
    order: the program lists them as the registry enumerates them, and the
    order differs (Wine sorts values by name, Windows keeps them as written)."""
    parts = []
    for part in text.split("\n\n"):
        lines = part.split("\n")
        if len(lines) == 2 and lines[0].endswith(":"):
            part = lines[0] + "\n" + ", ".join(sorted(lines[1].split(", ")))
        parts.append(part)
    return "\n\n".join(parts)


# ---------------------------------------------------------------------------
# The block an unattended run reports (unattended/runlog.h): a first line, one line
# a service in the order the run takes them, the other lines, and the outcome
# with the exit code.

FIRST_LINE = re.compile(r"^velmora version=[0-9.]+ computer=(\S+) windows=\d+\.\d+\.\d+ sp=\d+ mode=(\S+) "
                        r"time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")

# A hardening registers the event source where it is missing, and says so on
# the line after the edition's and the template's notes.
EVENT_SOURCE_REGISTERED = "event-source=registered"


def source_line_at(lines):
    at = 0
    while at < len(lines) and (lines[at].startswith("windows=") or lines[at].endswith(" sddl=not-applied")):
        at += 1
    return at


def without_whose(session, lines, what):
    """The block's lines after the first, the last one with the computer and
    mode it repeats from the first line taken out: "outcome=W exit=N
    computer=C mode=M" must name the first line's C and M."""
    m = FIRST_LINE.match(lines[0])
    whose = " computer=%s mode=%s" % (m.group(1), m.group(2)) if m else None
    last = lines[-1]
    at = last.find(" ", last.find(" exit=") + 1) if " exit=" in last else -1
    session.check(whose is not None and at > 0 and last[at:at + len(whose)] == whose,
                  what + ": the last line names the computer and the mode", repr(last), repr(whose))
    return lines[1:-1] + [last[:at] + last[at + len(whose):]]


def refusal(model, name, start):
    """The Windows error with which the prefix refuses start type start for
    the service name, or None when it takes it."""
    if not model.refuses(name, start):
        return None
    return 1072 if name in model.refusing else 87  # marked for delete; start type 0 or 1 on a Win32 service


def level_service_lines(model, level):
    """The service lines of a level run, from the model before the run. A
    restore takes the records in the order the registry enumerates them,
    which differs between Wine and Windows: compare those sorted."""
    starts, lines = dict(model.starts), []
    if level == 0:
        steps = [(name, value) for name, value in (model.records or {}).items() if model.is_record(name, value)]
    else:
        steps = fixture.steps(level, model.edition)
    for name, target in steps:
        svc = model.service(name)
        current = starts[svc] if svc else None
        if current is None:
            lines.append("%s absent" % name)
            continue
        error = refusal(model, svc, target)
        if error:
            lines.append("%s before=%d target=%d failed error=%d" % (name, current, target, error))
            continue
        lines.append("%s before=%d target=%d %s" % (name, current, target,
                                                    "unchanged" if current == target else "written"))
        starts[svc] = target
    return lines


def check_service_lines(model, level):
    """The service lines of /check of a hardened level: each service of the
    level with its start type now and the target."""
    if level == 0:
        raise E2EError("a /check of the records is not modelled here")
    lines = []
    for name, target in fixture.steps(level, model.edition):
        current = model.starts.get(model.service(name) or name)
        lines.append("%s absent" % name if current is None else
                     "%s before=%d target=%d %s" % (name, current, target,
                                                    "matches" if current == target else "differs"))
    return lines


def stored_level(model):
    """The level /check reads from "Status": a value that is no level reads 0."""
    s = signed(model.status) if model.status is not None else 0
    return s if 0 <= s <= 2 else 0


# ---------------------------------------------------------------------------
# The scenario table.
#
# A run: "pick" is the level key pressed in the level dialog (None: leave the
# preselection); "leave" is the key that ends the level dialog (Return for OK,
# Escape); "boxes" are the Info (alt+i) and Sicherheit (alt+s) boxes opened
# first; "answer" ends the dialog or box that follows the run (Escape or
# Return on the reboot dialog, "no"/"yes" on the warning, Return on the
# warning with OK). "release" ends the process holding a deleted service
# before the run. "notes" are the lists [(heading, [names])] of the
# information box a complete run shows before the reboot dialog (none: no
# box). "second_copy" starts another velmora.exe while the level dialog is
# open, which must refuse to run.
#
# What a scenario plants before the runs: "keys" are keys of fixture.PLANTED,
# which must still be as planted after the runs; "links" are registry links
# [(path below HKLM, target)]; "starts" are start types set first; "foreign"
# are services outside the policy table whose backup value a planter gives a
# start type other than theirs. "links_after" says what each path below HKLM
# is after the runs: None absent, False a real key, True a link.

def run_(pick=None, leave="Return", answer="Escape", boxes=(), release=False, notes=(), second_copy=False,
         refused=False):
    return dict(pick=pick, leave=leave, answer=answer, boxes=boxes, release=release, notes=notes,
                second_copy=second_copy, refused=refused)


# A command line, started by the probe so that the full exit code is seen:
# the arguments, the exit code, where the usage must appear ("stdout", "box"
# or None) and whether the program gets a standard output (a file). Without
# one the probe passes NULL handles: Wine would otherwise hand velmora.exe
# the probe's own output, where Windows gives a GUI program none.
# With lines, the standard output is one block whose lines after the first
# are these; with log (a path below C:), that file holds the block as well.
# A rejected line (87) writes a block of mode=usage whose one line is error,
# before the usage, and to log when the line's first /log:F names it.
def cmd_(args, exit, usage, stdout=True, lines=None, log=None, error=None):
    return dict(args=args, exit=exit, usage=usage, stdout=stdout, lines=lines, log=log, error=error)


# Where a command line's /log:F would land, were it ever opened.
CMD_LOG = "C:\\velmora test\\v.log"


# An unattended run, started by the probe in the background for its full
# exit code and standard output while the probe's "windows" looks for a
# window of it: the arguments and the exit code. A /level run is carried out
# on the model, and its block (on the standard output and in the log) must
# be the one the model says, service by service; a /check must change
# nothing, and "differs" are the services it must name as differing.
def unattended_(args, exit, differs=()):
    return dict(args=args, exit=exit, differs=list(differs))


# Start types set by hand between two runs, as a colleague or a policy would.
def by_hand_(starts):
    return dict(by_hand=starts)


UNATTENDED_LOG = "C:\\v.log"
LEVEL_2_LOGGED = ["/level:2", "/log:" + UNATTENDED_LOG]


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
    # Group "cmdline": the usage, and command lines that are rejected before anything is read.
    dict(name="usage-and-rejected-lines", group="cmdline", version="winxp",
         commands=[cmd_(["/?"], 0, "stdout"),
                   cmd_(["-?"], 0, "box", stdout=False),
                   cmd_(["/level:02"], 87, "stdout", error="usage-error: /level:02 reason=bad-value"),
                   cmd_(["/level:1", "/log:" + CMD_LOG, "/check"], 87, "stdout", log="velmora test/v.log",
                        error="usage-error: /check reason=two-modes"),
                   cmd_(["/log:" + CMD_LOG], 87, None, stdout=False, log="velmora test/v.log",
                        error="usage-error: /log:C:\\velmora\\u0020test\\v.log reason=missing-mode"),
                   # Switch names and levels are ASCII: a fullwidth solidus or digit is none.
                   cmd_(["\uff0flevel:0"], 87, "stdout", error="usage-error: \\uFF0Flevel:0 reason=unknown-switch"),
                   cmd_(["/level:\uff12"], 87, "stdout", error="usage-error: /level:\\uFF12 reason=bad-value"),
                   # A device is no log, wherever it is named.
                   cmd_(["/check:2", "/log:NUL"], 4, None,
                        lines=["log=refused: a device, not a file", "outcome=log-failed exit=4"]),
                   cmd_(["/check:2", "/log:COM1"], 4, None,
                        lines=["log=refused: a device, not a file", "outcome=log-failed exit=4"]),
                   cmd_(["/check:2", "/log:C:\\velmora test\\nul.txt"], 4, None,
                        lines=["log=refused: a device, not a file", "outcome=log-failed exit=4"]),
                   # A path in UTF-16: the log of a name no code page holds.
                   cmd_(["/check:2", "/log:C:\\logs\\\u0416.log"], 3, None, log="logs/\u0416.log")]),
    # Group "unattended": the command line's runs without a window, as a
    # startup script makes them: harden, again with nothing to do, find a
    # service switched back by hand, and undo everything.
    dict(name="level-again-check-undo", group="unattended", version="winxp",
         unattended=[unattended_(LEVEL_2_LOGGED, 3010),
                     unattended_(LEVEL_2_LOGGED, 0),
                     by_hand_({"messenger": 3}),
                     unattended_(["/check"], 3, differs=["messenger"]),
                     unattended_(["/level:0", "/log:" + UNATTENDED_LOG], 3010)]),
    dict(name="marked-for-delete-unattended", group="unattended", version="winxp", hold="Nla",
         unattended=[unattended_(LEVEL_2_LOGGED, 1)]),
    # Group "hostile": the store as someone else left it. A link in the backup
    # is removed itself on the restore, its target untouched.
    dict(name="backup-link-removed-not-followed", group="hostile", version="winxp", status=2,
         records={"messenger": 2}, starts={"messenger": 4}, keys=("victim",),
         links=[(BACKUP_KEY + "\\Evil", fixture.native("Software\\Victim"))],
         links_after={BACKUP_KEY + "\\Evil": None},
         runs=[run_(pick=0, notes=[(LINKS_REMOVED, ["HKLM\\" + BACKUP_KEY + "\\Evil"])])]),
    # Backup\AIM planted as a link out of the store: replaced by a real key
    # holding the copy; the link inside HKCR\AIM is left out of the copy.
    dict(name="snapshot-link-replaced", group="hostile", version="winxp", records={}, keys=("outside", "aim"),
         links=[(BACKUP_KEY + "\\AIM", fixture.native("Software\\Outside"))],
         links_after={BACKUP_KEY + "\\AIM": False},
         runs=[run_(pick=2, notes=[(KEYS_NOT_COPIED, ["HKCR\\AIM\\loop" + LINK_NOT_FOLLOWED]),
                                   (LINKS_REMOVED, ["HKLM\\" + BACKUP_KEY + "\\AIM"])])]),
    # Start types planted for a driver and a service outside the table are
    # never applied; the one true record is, and the backup stays. MountMgr
    # is a boot driver on Windows (start type 0) and an automatic one (2)
    # under Wine: its start type is read, not assumed.
    dict(name="planted-values-not-applied", group="hostile", version="winxp", status=2,
         records={"messenger": 2}, foreign=("MountMgr", "wuauserv"), runs=[run_(pick=0, answer="no")]),
    # One run at a time: a second copy started while the first shows its
    # level dialog refuses and changes nothing; the first is not disturbed.
    dict(name="second-copy-refused", group="hostile", version="winxp",
         runs=[run_(second_copy=True, leave="Escape")]),
]
# The same roads on a Windows in English (any user interface language but
# German): the typical road with its reboot dialog, a partial run's warning,
# the untrusted store and the usage. And the store refused in German too.
SCENARIOS += [
    dict(name="en-xp-single-network-insecure", group="typical", version="winxp", language="en",
         runs=[run_(pick=2), run_(pick=1), run_(pick=0)]),
    dict(name="en-marked-for-delete", group="partial", version="winxp", hold="Nla", language="en",
         runs=[run_(pick=2, answer="no")]),
    dict(name="store-key-a-link-refused", group="hostile", version="winxp", keys=("victim",),
         links=[(BASE_KEY, fixture.native("Software\\Victim"))], runs=[run_(pick=2, refused=True)]),
    dict(name="en-store-key-a-link-refused", group="hostile", version="winxp", keys=("victim",), language="en",
         links=[(BASE_KEY, fixture.native("Software\\Victim"))], runs=[run_(pick=2, refused=True)]),
    dict(name="en-usage", group="cmdline", version="winxp", language="en",
         commands=[cmd_(["/?"], 0, "stdout"), cmd_(["-?"], 0, "box", stdout=False)]),
    # Every text of both dialogs fits its control, in both languages.
    dict(name="every-text-fits", group="dialog", version="winxp", fit=True),
]
# Group "export": the security templates (export_e2e.py).
SCENARIOS += export_e2e.SCENARIOS
# Group "names": names the code page cannot carry, beside links (names_e2e.py).
SCENARIOS += names_e2e.SCENARIOS
# Group "whole": snapshots copied whole, or what is left out named (snapshot_e2e.py).
SCENARIOS += snapshot_e2e.SCENARIOS
# Group "restart": /restart across restarts (restart_e2e.py).
SCENARIOS += restart_e2e.SCENARIOS
# Group "fleet": /keep, /noacl and one log for many computers (fleet_e2e.py).
SCENARIOS += fleet_e2e.SCENARIOS
# Group "prompt": the lines at a command prompt, and a server refused (prompt_e2e.py).
SCENARIOS += prompt_e2e.SCENARIOS
# Group "delrace": the undo's delete raced by a rename or a timed delete (delete_race_e2e.py).
SCENARIOS += delete_race_e2e.SCENARIOS
# Group "copyrace": a snapshot source written while it is copied (copy_race_e2e.py).
SCENARIOS += copy_race_e2e.SCENARIOS
# Group "with": security templates joined to a level (with_e2e.py).
SCENARIOS += with_e2e.SCENARIOS
# Group "standing": three computers' standing, the sheet, the events and the message table (standing_e2e.py).
SCENARIOS += standing_e2e.SCENARIOS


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
    if IDOK in ids and ids[IDOK]["text"] in (GERMAN["reboot_buttons"][IDOK], ENGLISH["reboot_buttons"][IDOK]):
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
        self.t = LANGUAGES[scenario.get("language", "de")]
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
        # A scenario of the command prompt has no display at all (prompt_e2e.py).
        self.x = Xvfb() if self.sc.get("display", True) else None
        self.prefix = Prefix.copy(os.path.join(self.args.work, "pristine"), os.path.join(self.dir, "prefix"),
                                  self.x.display if self.x else None)
        # Wine's user interface language is that of the Unix locale of each
        # process (when the locale is generated): every process of the
        # prefix gets the scenario's.
        self.prefix.env["LANG"] = self.prefix.env["LC_ALL"] = self.t["locale"]
        self.prefix.start_server()
        self.probe = Probe(self.prefix, self.args.probe)
        self.prefix.import_reg(fixture.scenario_reg(self.sc["version"], self.sc.get("status"),
                                                    self.sc.get("records")) + "\n" +
                               "\n".join(fixture.PLANTED[k][2] for k in self.sc.get("keys", ())))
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
        # Pass or fail: a scenario's prefixes go with it (VELMORA_KEEP_PREFIX or
        # --keep keeps them, for a look after a failure).
        if self.args.keep:
            print("     kept %s (--keep)" % self.dir)
        else:
            remove_prefix(self.dir)
        return False

    @staticmethod
    def program_pids(proc):
        """The Unix processes of velmora.exe below proc (the `timeout` that
        spawned it): Wine may run the program in a process of its own below
        the launcher."""
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    pass
        pids = []
        for pid in parents:
            ancestor = pid
            while ancestor in parents and ancestor != proc.pid:
                ancestor = parents[ancestor]
            if ancestor != proc.pid:
                continue
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"velmora.exe" in f.read():
                        pids.append(pid)
            except OSError:
                continue
        return pids

    def peak_working_set_kib(self):
        """The peak resident size (VmHWM) of the velmora.exe process started
        by this run, as Linux counts it for the Wine process: the program with
        the Wine DLLs it has mapped (the largest of its processes). None when
        it cannot be found."""
        peak = None
        for pid in self.program_pids(self.velmora):
            try:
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

    def press(self, keys, proc=None):
        """Keys go to the program's window with the focus, as typed by a user.
        Without a window manager Wine routes them to its active window (a
        message box over the dialog) whichever of the program's X windows
        has the X focus. With two copies on screen, proc names the one that
        is meant: Wine marks each X window with its process (_NET_WM_PID)."""
        if proc is None:
            ids = self.xdo("search", "--name", "^Velmora$")
        else:
            ids = [i for pid in self.program_pids(proc) for i in self.xdo("search", "--pid", str(pid),
                                                                           "--name", "^Velmora$")]
        if not ids:
            raise E2EError("no X window titled Velmora to type %r into" % keys)
        self.xdo("windowfocus", "--sync", ids[-1])
        self.xdo("key", "--delay", "80", *keys.split())

    # -- waiting
    def wait_for(self, expected, kind, seconds=30, proc=None, owner=None):
        """Polls until exactly one enabled window of velmora.exe is of the kind
        expected (and, for message boxes, shows its icon). With two copies,
        proc is the one that must not end meanwhile, and only windows whose
        Windows process id passes owner count."""
        proc = proc or self.velmora
        deadline = time.monotonic() + seconds
        windows = []
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                raise E2EError("velmora.exe ended (exit code %s) while %s was expected"
                               % (proc.returncode, expected))
            windows = self.probe.windows()
            active = [w for w in windows if w["enabled"] and (owner is None or owner(w["pid"]))]
            if len(active) == 1 and classify(active[0]) == kind:
                w = active[0]
                if kind != "message" or message_parts(w)[0] not in (None, "unknown"):
                    return w
            time.sleep(0.25)
        raise E2EError("%s did not appear within %d s; on screen: %s" % (expected, seconds, describe(windows)))

    def wait_exit(self, seconds=30, proc=None):
        proc = proc or self.velmora
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                return proc.returncode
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
        for cid, text in self.t["level"].items():
            self.check(texts.get(cid) == text, "level dialog control %d shows" % cid, repr(texts.get(cid)))
        statics = [c["text"] for c in w["controls"] if c["id"] == -1]
        self.check(statics == self.t["statics"], "level dialog texts", statics)
        state = tuple(next(c["checked"] for c in w["controls"] if c["id"] == rid) for rid in (1001, 1002, 1003))
        self.check(state == checked, "radio buttons 1001..1003 checked", state, "expected", checked)

    def check_message(self, w, icon, text, buttons):
        got_icon, got_text, got_buttons = message_parts(w)
        self.check(w["title"] == "Velmora", "message box title", repr(w["title"]))
        self.check(got_icon == icon, "message box icon", got_icon, "expected", icon)
        if isinstance(text, str):
            self.check(lists_unordered(got_text) == lists_unordered(text), "message box text", repr(got_text),
                       "expected", repr(text))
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
                    expect = without_links(tree)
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

    def plant(self, model):
        """What the scenario plants beyond the store, each step checked, and
        the model told of it."""
        sc = self.sc
        links = [link for k in sc.get("keys", ()) for link in fixture.PLANTED[k][3]] + sc.get("links", [])
        for path, target in links:
            made = self.probe.call("mklink", path, target)
            self.check(made.get("created") is True, "link %s planted" % path, made)
            self.check(self.probe.call("islink", path) == {"link": True, "target": target},
                       "%s is a link to %s" % (path, target))
        for name, start in sc.get("starts", {}).items():
            done = self.probe.call("svc-set", name, str(start))
            self.check(done.get("changed") is True, "%s set to start type %d" % (name, start), done)
            model.starts[name] = start
        if sc.get("foreign"):
            found = self.probe.start_types(list(sc["foreign"]))
            for name in sc["foreign"]:
                start = found.get(name)
                self.check(start is not None, "the prefix has the service %s" % name, found)
                self.check(model.service(name) is None, "%s is outside the policy table" % name)
                # A start type a record may hold, only not this service's own.
                planted = 4 if start != 4 else 3
                self.prefix.wine("reg", "add", "HKLM\\" + BACKUP_KEY, "/v", name, "/t", "REG_DWORD",
                                 "/d", str(planted), "/f")
                model.records[name] = planted
                model.starts[name] = start
        self.check_planted("before the runs")

    def check_planted(self, when):
        for k in self.sc.get("keys", ()):
            root, path, _, _, tree = fixture.PLANTED[k]
            got = self.probe.regdump(root, path)
            self.check(got == tree, "%s\\%s %s" % (root, path, when), json.dumps(got)[:400], "expected",
                       json.dumps(tree)[:400])

    def run_fit(self):
        """Each dialog of each language, built by the probe from velmora.exe's
        own template in a process of its own: every text must fit its
        control in the control's font, and that font must be Tahoma, the face
        Windows 2000 and XP draw "MS Shell Dlg" with DS_SHELLFONT in. The
        numbers are Wine's Tahoma's (the pristine prefix registers it), whose
        widths are close to Microsoft's but not the same."""
        exe = windows_path(self.args.exe)
        cut = []
        faces = set()
        for dialog, name in ((101, "level"), (106, "reboot")):
            for language, tag in ((0x0407, "German"), (0x0409, "English")):
                got = self.probe.call("fit", exe, str(dialog), str(language))
                self.check(got and got.get("controls"), "the %s %s dialog was built" % (tag, name), got)
                for c in got["controls"]:
                    print("fit %s %s %d %s in %s %d: needs %d, has %d, margin %d: %r"
                          % (tag, name, c["id"], c["class"], c["face"], c["height"], c["need"], c["have"],
                             c["have"] - c["need"], c["text"][:40]), flush=True)
                    faces.add(c["face"])
                    if c["need"] > c["have"]:
                        cut.append("%s %s dialog, %s %r needs %d pixels and has %d"
                                   % (tag, name, c["class"], c["text"][:60], c["need"], c["have"]))
        print("fit measured in %s" % ", ".join(sorted(faces)), flush=True)
        self.check(faces == {"Tahoma"}, "every text measured in Tahoma", sorted(faces))
        self.check(not cut, "texts cut:", "; ".join(cut))

    def run(self):
        sc = self.sc
        if sc.get("fit"):
            self.run_fit()
            return
        if "commands" in sc:
            self.run_commands()
            return
        if "unattended" in sc:
            self.run_unattended()
            return
        if "exports" in sc:
            export_e2e.run(self, Model)
            return
        if "names" in sc:
            names_e2e.run(self, Model)
            return
        if "whole" in sc:
            snapshot_e2e.run(self, Model)
            return
        if "restarts" in sc:
            restart_e2e.run(self, Model)
            return
        if "fleet" in sc:
            fleet_e2e.run(self, Model)
            return
        if "prompt" in sc:
            prompt_e2e.run(self, Model)
            return
        if "delrace" in sc:
            delete_race_e2e.run(self, Model)
            return
        if "copyrace" in sc:
            copy_race_e2e.run(self, Model)
            return
        if "with_" in sc:
            with_e2e.run(self, Model)
            return
        if "standing" in sc:
            standing_e2e.run(self, Model)
            return
        model = Model(sc["version"], sc.get("status"), sc.get("records"))
        self.plant(model)
        sources = self.snapshot_trees()
        self.check((sources["AIM"] is None) == ("aim" not in sc.get("keys", ())) and sources["Ole"] is not None,
                   "snapshot sources seeded", list(sources))
        if sc.get("hold"):
            self.hold(sc["hold"])
            model.refusing.add(sc["hold"])
        for n, r in enumerate(sc["runs"], 1):
            if r["release"]:
                self.release(model)
            self.one_run(n, r, model, sources)
        self.check_planted("after the runs")
        for path, want in sc.get("links_after", {}).items():
            got = self.probe.call("islink", path)
            got = None if got is None else got.get("link", got)
            self.check(got == want, "after the runs %s is" % path, KEY_KINDS.get(got, got), "expected",
                       KEY_KINDS[want])

    def second_copy(self, first):
        """A second velmora.exe while the first shows its level dialog
        (window first): it says that Velmora runs already, ends with 0 once
        answered, and leaves the first copy's dialog as it was."""
        second = self.prefix.spawn(self.args.exe, seconds=120)
        try:
            box = self.wait_for("the box of a second copy saying that Velmora runs already", "message",
                                proc=second, owner=lambda pid: pid != first["pid"])
            self.check_message(box, "warning", self.t["already_running"], [IDOK])
            self.screenshot("second-copy")
            self.press("Return", proc=second)
            code = self.wait_exit(proc=second)
            self.check(code == 0, "exit code of the second copy", code)
        finally:
            if second.poll() is None:
                self.screenshot("second-copy-left-open")
                second.kill()
                second.wait(10)
        w = self.wait_for("the first copy's level dialog, still open", "level", owner=lambda pid: pid == first["pid"])
        self.check(w["hwnd"] == first["hwnd"], "the first copy shows the same level dialog", w["hwnd"], first["hwnd"])

    def one_run(self, n, r, model, sources):
        self.start_sentinel()
        before = self.probe.regdump("HKLM", BASE_KEY)
        self.velmora = self.prefix.spawn(self.args.exe, seconds=300)
        try:
            if model.edition == -1:
                w = self.wait_for("message 501 (unsupported Windows version)", "message")
                self.check_message(w, "error", self.t["bad_version"], [IDOK])
                self.screenshot("run%d-501" % n)
                self.press("Return")
            restart = False
            if r["refused"]:
                # A store that cannot be trusted is refused before the level
                # dialog: nothing of it is read, not even "Status".
                w = self.wait_for("the error box of a store key that is a link, and no level dialog", "message",
                                  seconds=60)
                self.check_message(w, "error", untrusted_text(self.t, BASE_KEY), [IDOK])
                self.screenshot("run%d-refused" % n)
                self.press("Return")
            else:
                w = self.wait_for("the level dialog", "level")
                self.check_level_dialog(w, model.checked())
                self.screenshot("run%d-level" % n)
                if r["second_copy"]:
                    self.second_copy(w)
                    self.check_level_dialog(self.wait_for("the level dialog", "level"), model.checked())
                for key in r["boxes"]:
                    self.press(key)
                    info = key == self.t["info_key"]
                    box = self.wait_for("the %s box" % ("about" if info else "security"), "message")
                    text = self.t["info"] if info else self.t["security"]
                    self.check_message(box, "information", text, [IDOK])
                    self.screenshot("run%d-%s" % (n, "info" if info else "security"))
                    self.press("Return")
                    self.wait_for("the level dialog again after the box", "level")
                if r["pick"] is not None:
                    self.press(self.t["keys"][r["pick"]])
                self.press(r["leave"])

                status = model.dialog_status()
                level = r["pick"] if r["pick"] is not None else status
                restart = False
                if r["leave"] == "Escape" or level == status or level < 0:
                    pass  # the dialog ends with -1: nothing is done
                else:
                    outcome, failed, not_restored = model.run(level)
                    if outcome == "complete" and r["notes"]:
                        w = self.wait_for("the information box of the complete run naming %s"
                                          % "; ".join(", ".join(names) for _, names in r["notes"]), "message", seconds=60)
                        self.check_message(w, "information", notes_text(self.t, r["notes"]), [IDOK])
                        self.screenshot("run%d-notes" % n)
                        self.press("Return")
                    if outcome == "complete":
                        w = self.wait_for("the reboot dialog (level %d complete)" % level, "reboot", seconds=60)
                        statics = [c["text"] for c in w["controls"] if c["id"] == -1]
                        buttons = {c["id"]: c["text"] for c in w["controls"] if c["id"] in (IDOK, IDCANCEL)}
                        self.check(w["title"] == "Velmora" and statics == [self.t["reboot"]], "reboot dialog", statics)
                        self.check(buttons == self.t["reboot_buttons"],
                                   "reboot dialog buttons", buttons)
                        restart = r["answer"] == "Return"
                        if level == 2:
                            print("peak working set of velmora.exe after a level 2 run: %s KiB"
                                  % self.peak_working_set_kib(), flush=True)
                    else:
                        w = self.wait_for("the warning of a %s run naming %s" % (outcome, ", ".join(failed + not_restored)),
                                          "message", seconds=60)
                        ask = outcome == "partial"
                        self.check_message(w, "warning", report_text(self.t, failed, not_restored, ask),
                                           [IDYES, IDNO] if ask else [IDOK])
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
        if r["refused"]:
            # The store is a link: nothing may be read through it or written.
            self.check(self.probe.start_types(list(model.starts)) == model.starts, "start types as they were")
            self.check(self.snapshot_trees() == sources, "the snapshot sources are unchanged")
        else:
            self.check_state(model, sources)
        if r["refused"] or level == status or r["leave"] == "Escape" or level < 0:
            self.check(self.probe.regdump("HKLM", BASE_KEY) == before, "nothing is written when nothing is chosen")


    def run_commands(self):
        """Each command line through the probe, then the proof that it read and
        changed nothing: no store, no log file, every start type as seeded."""
        usage = self.t["usage"]
        log_dir = os.path.join(self.prefix.path, "drive_c", "velmora test")
        os.makedirs(log_dir)  # so that a log opened by mistake would be created
        os.makedirs(os.path.join(self.prefix.path, "drive_c", "logs"), exist_ok=True)
        names = fixture.all_services()
        starts = self.probe.start_types(names)
        exe = windows_path(self.args.exe)
        for n, c in enumerate(self.sc["commands"], 1):
            what = "velmora.exe " + " ".join(c["args"])
            verb = "run" if c["stdout"] else "run-bare"
            if c["usage"] == "box":
                self.velmora = self.prefix.spawn(self.args.probe, verb, exe, *c["args"], seconds=180)
                try:
                    w = self.wait_for("the usage box of " + what, "message")
                    self.check_message(w, "information", usage, [IDOK])
                    self.screenshot("cmd%d-usage" % n)
                    self.press("Return")
                    self.wait_exit()  # the probe's, which ends after velmora.exe
                finally:
                    if self.velmora.poll() is None:
                        self.velmora.kill()
                        self.velmora.wait(10)
                lines = output(self.velmora).strip().splitlines()
                answer = json.loads(lines[-1]) if lines else {}
            else:
                answer = self.probe.call(verb, exe, *c["args"])
            self.check(answer.get("exit") == c["exit"], what + ": exit code", answer, "expected", c["exit"])
            if c.get("error") is not None:
                self.check_usage_error(c, answer, what, usage, log_dir)
                self.check(self.probe.regdump("HKLM", fixture.STORE_PARENT) is None, what + ": nothing under HKLM\\Software\\Wirp")
                self.check(self.probe.start_types(names) == starts, what + ": start types as seeded")
                continue
            if c.get("lines") is not None or c.get("log"):
                text = answer.get("stdout") or ""
                lines = self.block(text, what, c["args"][0][1:])
                if c.get("lines") is not None:
                    self.check(lines == c["lines"], what + ": the block", lines, "expected", c["lines"])
                if c.get("log"):
                    path = os.path.join(self.prefix.path, "drive_c", c["log"])
                    have = open(path, encoding="cp1252", newline="").read() if os.path.exists(path) else None
                    self.check(have == text, what + ": the log holds the block", repr(have)[:300])
                    os.remove(path) if os.path.exists(path) else None
                self.check(os.listdir(log_dir) == [], what + ": no log file", os.listdir(log_dir))
                continue
            if c["usage"] == "stdout":
                expected = usage.replace("\n", "\r\n") + "\r\n"
            else:
                expected = "" if c["stdout"] else None
            self.check(answer.get("stdout") == expected, what + ": standard output", repr(answer.get("stdout"))[:400],
                       "expected", repr(expected)[:400])
            self.check(self.probe.regdump("HKLM", fixture.STORE_PARENT) is None, what + ": nothing under HKLM\\Software\\Wirp")
            self.check(os.listdir(log_dir) == [], what + ": no log file", os.listdir(log_dir))
            self.check(self.probe.start_types(names) == starts, what + ": start types as seeded")

    def check_usage_error(self, c, answer, what, usage, log_dir):
        """The block of a rejected line: on the standard output before the
        usage, and in the log its first /log:F names; then no log is left."""
        text = answer.get("stdout")
        block = None
        if c["stdout"]:
            tail = usage.replace("\n", "\r\n") + "\r\n"
            self.check(text is not None and text.endswith(tail), what + ": the usage after the block",
                       repr(text)[:400])
            block = text[:-len(tail)] if text is not None and text.endswith(tail) else ""
        if c.get("log"):
            path = os.path.join(self.prefix.path, "drive_c", c["log"])
            have = open(path, encoding="ascii", newline="").read() if os.path.exists(path) else None
            self.check(have is not None and (block is None or have == block), what + ": the log holds the block",
                       repr(have)[:300], repr(block)[:300])
            block = have if block is None else block
            os.remove(path) if os.path.exists(path) else None
        lines = (block or "").split("\r\n")
        self.check(len(lines) == 4 and lines[0].startswith("velmora version=") and " mode=usage " in lines[0]
                   and lines[1] == c["error"] and lines[2].startswith("outcome=usage-error exit=87 computer=")
                   and lines[2].endswith(" mode=usage") and lines[3] == "", what + ": the block of a rejected line",
                   lines, "expected", c["error"])
        self.check(os.listdir(log_dir) == [], what + ": no other log file", os.listdir(log_dir))

    def run_windowless(self, exe, args, what):
        """Starts velmora.exe through the probe, for its full exit code and
        standard output, and lists the windows of every velmora.exe until it
        ends: there must never be one. Returns the probe's answer and how
        many of the listings found velmora.exe running."""
        proc = self.prefix.spawn(self.args.probe, "run", exe, *args, seconds=180)
        seen_running = 0
        try:
            while proc.poll() is None:
                listed = self.probe.call("windows", "velmora.exe")
                seen_running += listed["processes"] > 0
                self.check(not listed["windows"], what + ": shows no window", describe(listed["windows"]))
            proc.wait(10)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(10)
        lines = output(proc).strip().splitlines()
        return (json.loads(lines[-1]) if lines else {}), seen_running

    def block(self, text, what, mode):
        """The lines of one block after its first line, which names mode."""
        self.check(text.endswith("\r\n") and "\n" not in text.replace("\r\n", ""), what + ": CRLF lines",
                   repr(text[-200:]))
        lines = text[:-2].split("\r\n")
        m = FIRST_LINE.match(lines[0])
        self.check(m and m.group(2) == mode, what + ": the first line", repr(lines[0]), "expected mode", mode)
        return without_whose(self, lines, what)

    def run_unattended(self):
        """Each step of the scenario: a start type set by hand, or a run of
        velmora.exe with its exit code, its block and the state it leaves."""
        sc = self.sc
        model = Model(sc["version"], sc.get("status"), sc.get("records"))
        sources = self.snapshot_trees()
        if sc.get("hold"):
            self.hold(sc["hold"])
            model.refusing.add(sc["hold"])
        exe = windows_path(self.args.exe)
        log_path = os.path.join(self.prefix.path, "drive_c", UNATTENDED_LOG[3:])
        logged, seen_running = "", 0
        source_registered = False  # the prefix's first hardening registers the event source
        for step in sc["unattended"]:
            for name, start in step.get("by_hand", {}).items():
                done = self.probe.call("svc-set", name, str(start))
                self.check(done.get("changed") is True, "%s set to %d by hand" % (name, start), done)
                model.starts[name] = start
            if "by_hand" in step:
                continue
            args, what = step["args"], "velmora.exe " + " ".join(step["args"])
            mode = args[0][1:]
            before = self.probe.regdump("HKLM", BASE_KEY)
            if mode.startswith("level:"):
                level = int(mode[len("level:"):])
                expected = level_service_lines(model, level)
                if level and not source_registered:
                    expected.insert(source_line_at(expected), EVENT_SOURCE_REGISTERED)
                    source_registered = True
                outcome, _, not_restored = model.run(level)
                tail = ["not-restored: " + ", ".join(not_restored)] if not_restored else []
                if level == 0:
                    tail.append("backup=deleted" if model.records is None else "backup=kept")
                # Complete or partial, a run that wrote leaves the restart due.
                wrote = any(line.endswith(" written") for line in expected)
                tail += ["restart=needed"] if step["exit"] == 3010 or (step["exit"] == 1 and wrote) else []
            else:
                level = stored_level(model) if mode == "check" else int(mode[len("check:"):])
                expected = check_service_lines(model, level)
                outcome = "differs" if any(line.endswith(" differs") for line in expected) else "matches"
                tail = []
            tail.append("outcome=%s exit=%d" % (outcome, step["exit"]))

            # Without /restart a run that writes must leave the restart to the script.
            watch = step["exit"] in (1, 3010)
            if watch:
                self.start_sentinel()
            answer, seen = self.run_windowless(exe, args, what)
            seen_running += seen
            if watch:
                self.check(not self.sentinel_saw_session_end(False), what + ": no restart without /restart")
            self.check(answer.get("exit") == step["exit"], what + ": exit code", answer.get("exit"), "expected",
                       step["exit"])
            text = answer.get("stdout") or ""
            lines = self.block(text, what, mode)
            if mode == "check":
                expected[0:0] = ["stored-level=%d stored-keep=none" % level, "stored-with=none"]
            if level == 0:  # the records in enumeration order
                lines = sorted(lines[:-len(tail)]) + lines[-len(tail):]
                expected = sorted(expected) + tail
            else:
                expected += tail
            self.check(lines == expected, what + ": the block", json.dumps(lines)[:3000], "expected",
                       json.dumps(expected)[:3000])
            if mode.startswith("level:"):
                names = {line.split(" ", 1)[0] for line in lines if " target=" in line or line.endswith(" absent")}
                wanted = {n for n, _ in fixture.steps(level, model.edition)} if level else set(model.records or ())
                self.check(level == 0 or names == wanted, what + ": every service of the level is named",
                           sorted(wanted - names))
            differs = [line.split(" ", 1)[0] for line in lines if line.endswith(" differs")]
            self.check(differs == step["differs"], what + ": services named as differing", differs, "expected",
                       step["differs"])

            have = open(log_path, encoding="cp1252", newline="").read() if os.path.exists(log_path) else ""
            if "/log:" + UNATTENDED_LOG in args:
                self.check(have == logged + text, what + ": the log holds the earlier blocks and then this one",
                           repr(have[-300:]))
                logged = have
            else:
                self.check(have == logged, what + ": the log is not touched without /log")
            if not mode.startswith("level:"):
                self.check(self.probe.regdump("HKLM", BASE_KEY) == before, what + ": the store is unchanged")
            self.check_state(model, sources)
        if any(s.get("args", [""])[0] == "/level:0" for s in sc["unattended"]):
            self.check(self.probe.start_types(list(fixture.seeds())) == fixture.seeds(),
                       "after /level:0 every start type is as seeded")
        print("velmora.exe was seen running in %d listings of its windows" % seen_running, flush=True)
        self.check(seen_running > 0, "the window listings saw velmora.exe running at least once")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=["pristine", "run", "list", "remove-pristine"])
    ap.add_argument("groups", nargs="*")
    ap.add_argument("--exe", default=os.path.join(SOURCE_DIR, "build", "windows", "velmora.exe"))
    ap.add_argument("--probe", default=os.path.join(SOURCE_DIR, "build", "windows", "tests", "e2e",
                                                    "velmora_e2e_probe.exe"))
    ap.add_argument("--work", default=os.path.join(SOURCE_DIR, "build", "windows", "e2e-work"))
    ap.add_argument("--shots", default=os.path.join(SOURCE_DIR, "build", "e2e"))
    ap.add_argument("--only", help="run only the scenario of this name")
    ap.add_argument("--keep", action="store_true", help="keep the prefixes of the scenarios")
    args = ap.parse_args()

    if args.command == "list":
        for sc in SCENARIOS:
            print("%-10s %s" % (sc["group"], sc["name"]))
        return 0
    if args.command == "remove-pristine":
        # The last step of a test run: the prefix every scenario copied goes too.
        remove_prefix(os.path.join(args.work, "pristine"))
        if not keep_prefixes() and os.path.isdir(args.work) and not os.listdir(args.work):
            os.rmdir(args.work)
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
