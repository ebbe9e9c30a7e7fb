"""The group "with": security templates joined to a level (/with:F), read by
Wine's real setupapi and applied through its real service manager.

Services of a web server (W3SVC, MSFTPSVC, SMTPSVC, SNMP) are seeded in the
prefix, automatic as an installation of the time leaves them. A template in
UTF-16 behind a byte-order mark, as /export and Group Policy write it, adds
them to level 2 and pins one table service; each line of the run is checked
against what the service manager then answers, and the drift check without
a level finds nothing. A template written by hand in ANSI, with comments and
a descriptor, takes the place of the first: the services it no longer names
go back to their records. /level:0 puts every service back. A template with
a mode 1 line (a system driver's start) ends 87, and one made writable by
everyone (chmod 666: Wine makes a file's descriptor from its mode bits) ends
4, each with nothing changed. One prefix, few runs: the group stays short.
"""
import os

import fixture
from wineenv import windows_path

XP = fixture.EDITION_OF_VERSION["winxp"]
BASE = fixture.STORE_BASE
ADDED = {"W3SVC": 2, "MSFTPSVC": 2, "SMTPSVC": 2, "SNMP": 2}

SCENARIOS = [
    dict(name="with-web-services-added-and-put-back", group="with", version="winxp", display=False, with_=True),
]

# The web services off, SMTP on demand, RemoteRegistry and DHCP (manual at
# level 2) pinned automatic, for the management tool and for a domain.
EXPORTED = [("W3SVC", 4), ("RemoteRegistry", 2), ("DHCP", 2), ("MSFTPSVC", 4), ("SMTPSVC", 3), ("SNMP", 4)]
HEAD = '[Unicode]\r\nUnicode=yes\r\n[Version]\r\nsignature="$CHICAGO$"\r\nRevision=1\r\n'
HAND = ('; written by hand: SNMP on demand, the rest as level 2 has it\r\n\r\n[Version]\r\n'
        'Signature = "$Windows NT$"\r\n\r\n[Service General Setting]\r\n; the agent, for the monitoring\r\n'
        '  "SNMP" , 3 , "D:AR(A;;RPWPDTLO;;;SY)"   ; a descriptor: not applied\r\n')
DRIVER = HEAD + '[Service General Setting]\r\n"W3SVC",4,""\r\n"Beep",1,""\r\n'


def run_exe(session, *args):
    return session.probe.call("run", windows_path(session.args.exe), *args)


def write(session, name, data):
    path = os.path.join(session.prefix.path, "drive_c", "policy", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o644)
    return path


def exported(lines):
    text = HEAD + "[Service General Setting]\r\n" + "".join('"%s",%d,""\r\n' % line for line in lines)
    return b"\xff\xfe" + text.encode("utf-16-le")


def applied(level, template):
    """[(name, target, set by the template)] in the order a run applies them:
    the table's rows with the template's mode in a row's place, then the
    template's other services in its order."""
    named = {name.lower(): mode for name, mode in template}
    steps = [(name, named.get(name.lower(), target), name.lower() in named) for name, target in fixture.steps(level, XP)]
    table = {name.lower() for name, _ in fixture.steps(level, XP)}
    return steps + [(name, mode, True) for name, mode in template if name.lower() not in table]


def records(session):
    backup = session.probe.regdump("HKLM", BASE + "\\Backup")
    if backup is None:
        return None
    return {n.lower(): int.from_bytes(bytes.fromhex(v["hex"]), "little") for n, v in backup["values"].items()
            if v["type"] == 4}


def stored_with(session):
    base = session.probe.regdump("HKLM", BASE)
    value = (base or {}).get("values", {}).get("With")
    if value is None:
        return None
    session.check(value["type"] == 7, "With is a REG_MULTI_SZ", value)
    data = bytes.fromhex(value["hex"])
    session.check(data.endswith(b"\0\0"), "With ends with the list's zero", value)
    return data[:-2].decode("latin-1").split("\0")


def block(session, answer, what, mode, exit_code):
    session.check(answer.get("exit") == exit_code, what + ": exit code", answer, "expected", exit_code)
    text = answer.get("stdout") or ""
    first, _, rest = text.partition("\r\n")
    # The first line's words of the template come after those every block has.
    plain = first.split(" with=", 1)[0]
    lines = session.block(plain + "\r\n" + rest, what, mode)
    # A hardening registers the event source first (velmora_e2e's groups check it).
    return first, [line for line in lines if not line.startswith("event-source=")]


def run(session, model_class):
    names = fixture.all_services() + list(ADDED)
    session.prefix.seed_services(ADDED)
    session.prefix.close()  # the service manager reads the new services when its server starts
    session.prefix.start_server()
    seeded = session.probe.start_types(names)
    session.check(all(seeded[name] == start for name, start in ADDED.items()), "the web services seeded", seeded)
    exported_path = windows_path(write(session, "web.inf", exported(EXPORTED)))

    # /level:2 with the exported template: each line, each start type, the
    # records and the stored With.
    what = "/level:2 /with:web.inf"
    first, lines = block(session, run_exe(session, "/level:2", "/with:" + exported_path), what, "level:2", 3010)
    session.check(first.endswith(" with=web.inf with-lines=%d" % len(EXPORTED)), what + ": the first line", first)
    now = session.probe.start_types(names)
    expected = ["%s before=%d target=%d %s%s" % (name, seeded[name], target,
                                                "unchanged" if seeded[name] == target else "written",
                                                " with" if by_template else "")
                for name, target, by_template in applied(2, EXPORTED)]
    session.check(lines == expected + ["restart=needed", "outcome=complete exit=3010"], what + ": the block",
                  lines, "expected", expected)
    for name, target, _ in applied(2, EXPORTED):
        session.check(now[name] == target, what + ": %s at %d through the service manager" % (name, target), now[name])
    kept = records(session)
    for name in ADDED:
        session.check(kept.get(name.lower()) == seeded[name], what + ": %s recorded with its start type" % name, kept)
    pinned = ["DHCP=2", "RemoteRegistry=2", "W3SVC=4", "MSFTPSVC=4", "SMTPSVC=3", "SNMP=4"]
    session.check(stored_with(session) == pinned, what + ": With in applied order", stored_with(session))

    # The drift check without a level compares with what was stored.
    what = "/check after it"
    _, lines = block(session, run_exe(session, "/check"), what, "check", 0)
    stored = ["stored-with: " + item for item in pinned]
    session.check(lines[:1 + len(stored)] == ["stored-level=2 stored-keep=none"] + stored,
                  what + ": the stored level, kept list and With", lines[:8])
    session.check("DHCP before=2 target=2 matches" in lines and "messenger before=4 target=4 matches" in lines,
                  what + ": a pinned and a table service match", lines)
    session.check(lines[-5:] == ["W3SVC before=4 target=4 matches", "MSFTPSVC before=4 target=4 matches",
                               "SMTPSVC before=3 target=3 matches", "SNMP before=4 target=4 matches",
                               "outcome=matches exit=0"], what + ": the added services match", lines[-6:])

    # A template by hand in its place: what it no longer names goes back to
    # its record; its descriptor is named and not applied.
    what = "/level:2 /with:hand.inf"
    hand = windows_path(write(session, "hand.inf", HAND.encode("cp1252")))
    before = now
    first, lines = block(session, run_exe(session, "/level:2", "/with:" + hand), what, "level:2", 3010)
    session.check(first.endswith(" with=hand.inf with-lines=1"), what + ": the first line", first)
    now = session.probe.start_types(names)
    session.check(lines[0] == "SNMP sddl=not-applied", what + ": the descriptor named", lines[:3])
    session.check("SNMP before=4 target=3 written with" in lines, what + ": SNMP on demand", lines)
    for name in ("RemoteRegistry", "DHCP"):
        line = "%s before=2 target=3 written" % name
        session.check(line in lines, what + ": %s no longer pinned, at the table's 3" % name, lines)
    for name in ("W3SVC", "MSFTPSVC", "SMTPSVC"):
        line = "%s with-removed before=%d target=%d written" % (name, before[name], seeded[name])
        session.check(line in lines, what + ": " + line, lines)
        session.check(now[name] == seeded[name], what + ": %s back to its record" % name, now[name])
    session.check(now["SNMP"] == now["RemoteRegistry"] == now["DHCP"] == 3, what + ": SNMP, RemoteRegistry, DHCP at 3",
                  now)
    session.check(stored_with(session) == ["SNMP=3"], what + ": With holds SNMP alone", stored_with(session))

    # The undo puts every service back, the added ones with them.
    what = "/level:0"
    block(session, run_exe(session, "/level:0"), what, "level:0", 3010)
    session.check(session.probe.start_types(names) == seeded, what + ": every service as seeded",
                  session.probe.start_types(names))
    base = session.probe.regdump("HKLM", BASE)
    session.check(base is not None and sorted(base["values"]) == ["Status"] and not base["keys"],
                  what + ": Status alone, no With, no Backup", base)

    # Refusals before anything changes.
    what = "/level:2 with a mode 1 line"
    driver = windows_path(write(session, "driver.inf", DRIVER.encode("cp1252")))
    _, lines = block(session, run_exe(session, "/level:2", "/with:" + driver), what, "level:2", 87)
    session.check(lines == ["with-error: line=2 name=Beep reason=mode", "outcome=with-error exit=87"],
                  what + ": the line named, no usage", lines)
    what = "/level:2 with a template everyone may write"
    open_path = write(session, "open.inf", exported(EXPORTED))
    os.chmod(open_path, 0o666)
    _, lines = block(session, run_exe(session, "/level:2", "/with:" + windows_path(open_path)), what, "level:2", 4)
    session.check(lines[0] == "with=refused: writable by S-1-1-0", what + ": Everyone named", lines)
    session.check(session.probe.start_types(names) == seeded, "the refused runs change no start type")
    session.check(session.probe.regdump("HKLM", BASE) == base, "the refused runs leave the store as it was")
