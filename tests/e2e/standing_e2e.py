"""The group "standing": where a fleet stands, in the places its
administrators look. Three prefixes stand for three computers writing one
shared log: WS01 hardened and waiting for its restart, WS02 hardened and then
differing, WS03 never run but named in the fleet's list (its prefix is the
administrator's, which reads the log). /summary with /computers and /csv
names each, under a German locale (list separator ';') and an English one
(','), and the sheet is read back by a CSV parser.

The events are seen through Wine's traces: Wine's RegisterEventSourceW and
ReportEventW are stubs that keep nothing (Windows writes the event to the
Application log) but name their arguments, the type and the ID on a fixme
line of advapi, each string on an eventlog line of the type's channel (err,
warn, trace). The data and a failing report are tested on the host only. The
source's registration is read back from the registry, and the message table
from velmora.exe loaded as a data file, in both languages.
"""
import csv
import io
import json
import os
import re

import fleet_e2e
from wineenv import windows_path

SCENARIOS = [
    dict(name="standing-three-computers-one-log", group="standing", version="winxp", standing="fleet"),
    dict(name="standing-message-table", group="standing", version="winxp", standing="messages"),
]

SOURCE_KEY = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Velmora"
TRACE = "fixme+advapi,+eventlog"
REPORT = re.compile(r"fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x([0-9a-f]{4}),0x([0-9a-f]{8}),"
                    r"[0-9A-Fa-f]+,0x([0-9a-f]{4}),0x([0-9a-f]{8}),")
SOURCE = re.compile(r"fixme:advapi:RegisterEventSourceW \(\(null\),L\"(.*)\"\)")
STRING = re.compile(r"(err|warn|trace):eventlog:ReportEventW L\"(.*)\"$")
CHANNEL = {1: "err", 2: "warn", 4: "trace"}  # EVENTLOG_ERROR_TYPE, _WARNING_TYPE, _INFORMATION_TYPE
TYPES = {"good": 4, "restart": 2, "differs": 2, "usage": 1}
TOTAL = ("total computers=3 good=0 restart=1 not-holding=0 differs=1 partial=0 none=0 refused=0 unsupported=0 "
         "with-error=0 usage=0 unfinished=0 other=0 missing=1 unlisted=0 busy=0 skipped=0 lost=0")
HEADER = ["computer", "time", "mode", "outcome", "exit", "keep", "with", "last"]
# The fleet's list as a directory export in UTF-16 writes it: a comment, a
# name quoted and in lower case, one with a leading \\ and a trailing $.
FLEET_LIST = "# Arbeitsstationen der Domäne\r\n\"ws01\"\r\n\\\\WS02$\r\nWS03\r\n"
SEPARATORS = [("de_DE.UTF-8", ";"), ("en_US.UTF-8", ",")]


def run(session, model_class):
    {"fleet": fleet, "messages": messages}[session.sc["standing"]](session)


def traced_run(session, prefix, *args):
    """One run of velmora.exe through the probe with Wine's event traces on:
    its answer, and the events it reported, each {"source", "type",
    "category", "id", "count", "data", "strings"} (the strings from the
    eventlog lines, each line's channel checked against the type)."""
    quiet = prefix.env["WINEDEBUG"]
    prefix.env["WINEDEBUG"] = TRACE
    try:
        done = prefix.wine(session.args.probe, "run", windows_path(session.args.exe), *args, seconds=120, check=False)
    finally:
        prefix.env["WINEDEBUG"] = quiet
    answer = json.loads(done.stdout.strip().splitlines()[-1])
    events, source = [], None
    for line in done.stderr.splitlines():
        registered, reported, string = SOURCE.search(line), REPORT.search(line), STRING.search(line)
        if registered:
            source = registered.group(1)
        elif reported:
            events.append(dict(source=source, type=int(reported.group(1), 16), category=int(reported.group(2), 16),
                               id=int(reported.group(3), 16), count=int(reported.group(4), 16),
                               data=int(reported.group(5), 16), strings=[]))
        elif string and events:
            session.check(string.group(1) == CHANNEL.get(events[-1]["type"]),
                          "an event's strings go to its type's channel", line, events[-1])
            events[-1]["strings"].append(string.group(2))
    return answer, events


def block_lines(answer):
    return (answer.get("stdout") or "").split("\r\n")[:-1]


def expect_event(session, what, answer, events, exit_code, category):
    """One event: the run's exit code as ID, the category's type, the block's
    first and last lines as strings, the block as data (a bad command line's
    usage text after it is no part of it)."""
    lines = block_lines(answer)
    first = next((i for i, line in enumerate(lines) if line.startswith("velmora version=")), 0)
    last = next((i for i, line in enumerate(lines) if line.startswith("outcome=")), -1)
    session.check(answer.get("exit") == exit_code, what + ": ends %d" % exit_code, answer)
    session.check(len(events) == 1, what + ": one event", events)
    expected = dict(source="Velmora", type=TYPES[category], category=0, id=exit_code, count=2,
                    data=sum(len(line) + 2 for line in lines[first:last + 1]), strings=[lines[first], lines[last]])
    session.check(events[0] == expected, what + ": the event of a run that is " + category, events[0],
                  "expected", expected)


def start_time(answer):
    return block_lines(answer)[0].split(" time=")[1].split(" ")[0]


def fleet(session):
    share = os.path.join(session.dir, "freigabe")
    os.makedirs(share)
    log = os.path.join(share, "velmora.log")
    flog = "/log:" + windows_path(log)
    computers = fleet_e2e.fleet_prefixes(session, 2, "WS%02d", first=1)
    try:
        (_, ws01, probe01), (_, ws02, probe02) = computers
        # WS01: level 1 without events registers no source and reports none.
        answer, events = traced_run(session, ws01, "/level:1", "/noevent", flog)
        session.check(answer.get("exit") == 3010 and events == [], "WS01: /level:1 /noevent reports nothing",
                      answer, events)
        session.check(probe01.regdump("HKLM", SOURCE_KEY) is None, "WS01: /noevent registers no source")
        # Level 2 registers the source once, and reports its 3010.
        answer, events = traced_run(session, ws01, "/level:2", flog)
        expect_event(session, "WS01 /level:2", answer, events, 3010, "restart")
        session.check("event-source=registered" in block_lines(answer), "WS01: the block names the registration",
                      block_lines(answer)[:4])
        ws01_time = start_time(answer)
        check_registration(session, probe01)
        # Runs that leave the shared log alone: a check that matches, a bad line.
        answer, events = traced_run(session, ws01, "/check:2")
        expect_event(session, "WS01 /check:2", answer, events, 0, "good")
        answer, events = traced_run(session, ws01, "/level:2", "/keep:nosuchsvc")
        expect_event(session, "WS01 bad /keep", answer, events, 87, "usage")

        # WS02: a bad line before any level reports nothing (no source yet).
        answer, events = traced_run(session, ws02, "/level:9", flog)
        session.check(answer.get("exit") == 87 and events == [], "WS02: an 87 without a source reports nothing",
                      answer, events)
        answer, events = traced_run(session, ws02, "/level:2", flog)
        expect_event(session, "WS02 /level:2", answer, events, 3010, "restart")
        probe02.call("svc-set", "RemoteRegistry", "2")  # off its level 2 target, 3
        answer, events = traced_run(session, ws02, "/check:2", flog)
        expect_event(session, "WS02 /check:2", answer, events, 3, "differs")
        ws02_time = start_time(answer)
    finally:
        for _, prefix, _ in computers:
            prefix.close()
    summaries(session, log, [["WS01", ws01_time, "level:2", "restart", "3010", "", "", ""],
                             ["WS02", ws02_time, "check:2", "differs", "3", "", "", ""],
                             ["WS03", "", "", "missing", "", "", "", ""]])


def check_registration(session, probe):
    """The source's key as /level wrote it: the exe's full path and the three types."""
    key = probe.regdump("HKLM", SOURCE_KEY)
    session.check(key is not None and key["keys"] == {}, "the source's key is there, no subkeys", key)
    path = key["values"].get("EventMessageFile", {})
    types = key["values"].get("TypesSupported", {})
    session.check(path.get("type") == 2 and bytes.fromhex(path["hex"]) == windows_path(session.args.exe).encode() + b"\0",
                  "EventMessageFile is the exe's full path as REG_EXPAND_SZ", path)
    session.check(types.get("type") == 4 and types.get("hex") == "07000000", "TypesSupported is 7", types)
    session.check(sorted(key["values"]) == ["EventMessageFile", "TypesSupported"], "no other value", key["values"])


def summaries(session, log, rows):
    """/summary of the shared log on the administrator's computer, which never
    ran a level, under both locales: the lines, and the sheet read back."""
    listed = os.path.join(session.dir, "fleet.txt")
    with open(listed, "wb") as f:
        f.write(b"\xff\xfe" + FLEET_LIST.encode("utf-16-le"))
    sheet = os.path.join(session.dir, "stand.csv")
    expected = ["computer=WS01 time=%s mode=level:2 outcome=restart exit=3010" % rows[0][1],
                "computer=WS02 time=%s mode=check:2 outcome=differs exit=3" % rows[1][1],
                "computer=WS03 outcome=missing", TOTAL]
    prefix = session.prefix
    for locale, separator in SEPARATORS:
        prefix.env["LANG"] = prefix.env["LC_ALL"] = locale
        answer = session.probe.call("run", windows_path(session.args.exe), "/summary:" + windows_path(log),
                                    "/computers:" + windows_path(listed), "/csv:" + windows_path(sheet))
        session.check(answer.get("exit") == 1, locale + ": a fleet waiting for a restart ends 1", answer)
        session.check(block_lines(answer) == expected, locale + ": each computer's standing, the missing one named",
                      block_lines(answer), "expected", expected)
        with open(sheet, "rb") as f:
            raw = f.read()
        session.check(raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b"") and raw.isascii(),
                      locale + ": the sheet is ASCII in CRLF lines", raw)
        session.check(raw.split(b"\r\n")[0] == separator.join(HEADER).encode(),
                      locale + ": the header in the locale's list separator", raw[:80])
        got = list(csv.reader(io.StringIO(raw.decode("ascii"), newline=""), delimiter=separator))
        session.check(got == [HEADER] + rows, locale + ": the sheet read back by a parser", got, "expected",
                      [HEADER] + rows)


# What FormatMessageW makes of each message with the inserts FIRST and LAST.
MESSAGES = {
    1033: {
        0: "good: nothing is left to do. The services have the level's start types, or the template holds every line.",
        1: "partial: something was left undone; the block, the event's data, names each thing (a block the log lost "
           "ends so too). With restart=skipped in the last line (not-holding) the start types did not hold after the "
           "restart Velmora asked for: a policy puts them back at every start.",
        2: "none: nothing could be done: no service manager, no administrator rights, or every step failed.",
        3: "differs: a check found services whose start types are not the level's; the block, the event's data, "
           "names them.",
        4: "other: a file of /log, /out or /with cannot be used; nothing was changed.",
        5: "refused or unsupported: nothing was changed. refused: the settings in the registry cannot be trusted; "
           "unsupported: this is no workstation of Windows 2000 Professional or XP.",
        87: "usage: the command line, or a line of the /with template (with-error), cannot be taken; nothing was "
            "changed.",
        170: "busy: another copy of Velmora was running; nothing was read or changed, and the computer keeps its "
             "standing.",
        1641: "restart: Velmora wrote start types and Windows is restarting; the computer is hardened from that start.",
        3010: "restart: Velmora wrote start types; the computer is hardened from its next start. With restart=skipped "
              "in the last line (not-holding) Windows was restarted for this run before and the start types did not "
              "hold: a policy puts them back at every start.",
    },
    1031: {
        0: "good: nichts bleibt zu tun. Die Dienste haben die Startarten der Stufe, oder die Vorlage enthält jede "
           "Zeile.",
        1: "partial: etwas blieb unerledigt; der Bericht, die Daten des Ereignisses, nennt jedes (auch ein Bericht, "
           "den das Protokoll verlor, endet so). Mit restart=skipped in der letzten Zeile (not-holding) hielten die "
           "Startarten nach dem Neustart nicht, den Velmora veranlasst hatte: eine Richtlinie setzt sie bei jedem "
           "Start zurück.",
        2: "none: nichts konnte getan werden: kein Dienststeuerungs-Manager, keine Administratorrechte, oder jeder "
           "Schritt schlug fehl.",
        3: "differs: eine Prüfung fand Dienste, deren Startarten nicht die der Stufe sind; der Bericht, die Daten des "
           "Ereignisses, nennt sie.",
        4: "other: eine Datei von /log, /out oder /with ist nicht verwendbar; nichts wurde geändert.",
        5: "refused oder unsupported: nichts wurde geändert. refused: den Einstellungen in der Registrierung ist "
           "nicht zu trauen; unsupported: dies ist keine Arbeitsstation mit Windows 2000 Professional oder XP.",
        87: "usage: die Befehlszeile oder eine Zeile der Vorlage von /with (with-error) ist ungültig; nichts wurde "
            "geändert.",
        170: "busy: eine andere Ausführung von Velmora lief; nichts wurde gelesen oder geändert, und der Computer "
             "behält seinen Stand.",
        1641: "restart: Velmora hat Startarten geschrieben, und Windows startet neu; der Computer ist ab diesem Start "
              "gehärtet.",
        3010: "restart: Velmora hat Startarten geschrieben; der Computer ist ab seinem nächsten Start gehärtet. Mit "
              "restart=skipped in der letzten Zeile (not-holding) wurde Windows für diesen Lauf schon neu gestartet, "
              "und die Startarten hielten nicht: eine Richtlinie setzt sie bei jedem Start zurück.",
    },
}
INSERTS = {1033: "\r\n\r\nFirst line: FIRST\r\nLast line: LAST\r\n",
           1031: "\r\n\r\nErste Zeile: FIRST\r\nLetzte Zeile: LAST\r\n"}


def messages(session):
    """Every exit code's message in both languages, as Event Viewer formats
    it from EventMessageFile: the exe as a data file, FormatMessageW with the
    two strings of the event."""
    for language, texts in MESSAGES.items():
        got = session.probe.call("messages", windows_path(session.args.exe), str(language), *map(str, texts))
        expected = {str(n): text + INSERTS[language] for n, text in texts.items()}
        session.check(got.get("messages") == expected, "language %d: each ID's text" % language,
                      json.dumps(got, ensure_ascii=False)[:3000])
