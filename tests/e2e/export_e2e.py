"""The group "export": /export:D /out:F under Wine, started by the probe for
the full exit code and the standard output, the template read back by the
probe with the rules of tests/support/template_reader.h and Wine's own SDDL
conversion.

Wine 8.0 gives every service a descriptor whose DACL has no entries (its
service manager keeps none; Windows gives each service its own). So here every
service of a level is left out and named, the template holds its sections and
no line, and the exit code is 1; the written lines are the host tests' part.
"""
import os

import fixture
from wineenv import windows_path

XP = fixture.EDITION_OF_VERSION["winxp"]
EMPTY_DACL = "its DACL has no entries"
HEAD = ("; Velmora, level 2\r\n[Unicode]\r\nUnicode=yes\r\n[Version]\r\nsignature=\"$CHICAGO$\"\r\nRevision=1\r\n"
        "[Service General Setting]\r\n")
# Templates of our own for the reader under Wine: (file, service line, the
# fault expected or None). They show that Wine's conversion is what judges
# each SDDL string.
READER_SAMPLES = [
    ("probe-good.inf", '"DHCP",3,"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"', None),
    ("probe-empty.inf", '"DHCP",3,"D:"', "a DACL without entries"),
    ("probe-bogus.inf", '"DHCP",3,"D:(X;;CC;;;SY)"', "no descriptor"),
]

SCENARIOS = [
    # Level 2 on XP over an older, longer file; the way back before any run.
    dict(name="export-level2-every-dacl-empty", group="export", version="winxp", exports="level2"),
    # A level 2 run records the prior start types; the way back names them.
    dict(name="export-way-back-after-level2", group="export", version="winxp", exports="way-back"),
]


def report(session, answer, what, exit_code):
    """The report's lines between the first and the outcome, checked; and the
    first line's fields."""
    session.check(answer.get("exit") == exit_code, what + ": exit code", answer.get("exit"), "expected", exit_code,
                  repr(answer.get("stdout"))[:600])
    text = answer.get("stdout") or ""
    session.check(text.endswith("\r\n"), what + ": the report ends with CRLF", repr(text[-80:]))
    lines = text[:-2].split("\r\n")
    session.check(len(lines) >= 2 and lines[0].startswith("velmora version="), what + ": the report's first line",
                  lines[:1])
    outcome = {0: "written", 1: "partial", 2: "none"}[exit_code]
    first = dict(item.split("=", 1) for item in lines[0].split(" ")[1:])
    session.check(lines[-1] == "outcome=%s exit=%d computer=%s mode=%s" % (outcome, exit_code, first["computer"],
                                                                           first["mode"]),
                  what + ": the last line", lines[-1])
    return lines[1:-1], first


def read_template(session, path, what):
    got = session.probe.call("template", path)
    session.check(got.get("valid") is True, what + ": the template is valid", got)
    return got


def check_comment(session, got, first, level, what):
    """The comment names the program, its version, the level, the edition,
    the computer and the date, as the report's first line gives them."""
    comment = got["comment"]
    for named in ("Velmora", first["version"], "level %d" % level, "Windows XP", first["computer"],
                  first["time"].split("T")[0]):
        session.check(named in comment, what + ": the comment names " + named, repr(comment))


def drive_c(session, name):
    return os.path.join(session.prefix.path, "drive_c", name)


def run(session, model_class):
    exe = windows_path(session.args.exe)
    names = fixture.all_services()
    if session.sc["exports"] == "level2":
        level2(session, exe, names)
    else:
        way_back(session, exe, names, model_class)


def level2(session, exe, names):
    starts = session.probe.start_types(names)
    session.check(all(starts[n] is not None for n in names), "every service of the lists is installed", starts)
    with open(drive_c(session, "stufe2.inf"), "wb") as f:  # an older template, longer than the new one
        f.write(b"\xff\xfe" + ("; alt\r\n" + "x" * 20000 + "\r\n").encode("utf-16-le"))

    answer = session.probe.call("run", exe, "/export:2", "/out:C:\\stufe2.inf", "/log:C:\\export.log")
    body, first = report(session, answer, "/export:2", 1)
    expected = ["%s mode=%d left-out: %s" % (name, mode, EMPTY_DACL) for name, mode in fixture.steps(2, XP)]
    session.check(body == expected, "/export:2 names every service with its mode, left out for its empty DACL",
                  body, "expected", expected)
    with open(drive_c(session, "export.log"), "rb") as f:
        log = f.read().decode("cp1252")
    session.check(log == answer["stdout"], "the log holds the report", repr(log[:300]))
    got = read_template(session, "C:\\stufe2.inf", "/export:2")
    session.check(got["services"] == [], "no service line under Wine", got["services"])
    check_comment(session, got, first, 2, "/export:2")

    # The way back on a computer Velmora never changed: nothing to write.
    answer = session.probe.call("run", exe, "/export:0", "/out:C:\\zurueck.inf")
    body, _ = report(session, answer, "/export:0 without a backup", 2)
    session.check(body == ["backup=none: nothing to write"], "/export:0 without a backup says so", body)
    session.check(not os.path.exists(drive_c(session, "zurueck.inf")), "/export:0 without a backup writes no file")

    session.check(session.probe.regdump("HKLM", fixture.STORE_PARENT) is None, "an export creates no store")
    session.check(session.probe.start_types(names) == starts, "an export changes no start type")
    reader_samples(session)


def reader_samples(session):
    for name, line, fault in READER_SAMPLES:
        with open(drive_c(session, name), "wb") as f:
            f.write(b"\xff\xfe" + (HEAD + line + "\r\n").encode("utf-16-le"))
        got = session.probe.call("template", "C:\\" + name)
        if fault is None:
            session.check(got.get("valid") is True and len(got["services"]) == 1, "the reader takes " + line, got)
        else:
            session.check(got.get("valid") is False and fault in got.get("fault", ""),
                          "the reader refuses %s with %r" % (line, fault), got)


def way_back(session, exe, names, model_class):
    model = model_class("winxp", None, None)
    answer = session.probe.call("run", exe, "/level:2")
    outcome, failed, not_restored = model.run(2)
    session.check(outcome == "complete" and answer.get("exit") == 3010, "/level:2 completes: exit code",
                  answer.get("exit"), repr(answer.get("stdout"))[:400])
    backup = session.probe.regdump("HKLM", fixture.STORE_BACKUP)
    session.check(backup is not None, "/level:2 leaves a backup")
    records = {n: int.from_bytes(bytes.fromhex(v["hex"]), "little") for n, v in backup["values"].items()
               if v["type"] == 4}
    session.check({n.lower(): v for n, v in records.items()} == {n.lower(): v for n, v in model.records.items()},
                  "/level:2 records the prior start types", sorted(records.items()), "expected",
                  sorted(model.records.items()))
    starts = session.probe.start_types(names)

    answer = session.probe.call("run", exe, "/export:0", "/out:C:\\zurueck.inf")
    body, first = report(session, answer, "/export:0", 1)
    # The records come in the registry's order (Wine sorts values by name,
    # Windows keeps them as written): compared without order.
    expected = ["%s mode=%d left-out: %s" % (name, start, EMPTY_DACL) for name, start in records.items()]
    session.check(sorted(body) == sorted(expected), "/export:0 names every record with its prior start type",
                  body, "expected", expected)
    got = read_template(session, "C:\\zurueck.inf", "/export:0")
    session.check(got["services"] == [], "no service line under Wine", got["services"])
    check_comment(session, got, first, 0, "/export:0")

    session.check(session.probe.regdump("HKLM", fixture.STORE_BACKUP) == backup,
                  "/export:0 leaves the backup as it was")
    session.check(session.probe.start_types(names) == starts, "/export:0 changes no start type")
