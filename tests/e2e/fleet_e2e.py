"""The group "fleet": what a fleet of computers needs of the command line.
Services kept per run (/keep), templates with start modes alone (/noacl),
read back with setupapi as a consumer reads them (Wine's parser: it shows the
syntax, not what Windows applies), one log that eight computers append to at
once, each run's last line naming its computer, /summary of that log as
computers append to it, and the fleet's road end to end: three computers
harden keeping a service, their drift checks without a level raise no false
alarm, a log held open stops no hardening, and every run (another copy
running, a bad command line, a forged key name) leaves one outcome line per
block in the shared log.
"""
import json
import os
import re
import time

import fixture
from wineenv import Prefix, Probe, output, wait_line, windows_path

XP = fixture.EDITION_OF_VERSION["winxp"]
BACKUP = fixture.STORE_BACKUP
KEEP = "RemoteRegistry,HidServ"
FLEET_SIZE = 8

SCENARIOS = [
    dict(name="fleet-keep-two-services", group="fleet", version="winxp", fleet="keep"),
    dict(name="fleet-keep-puts-back-a-recorded-service", group="fleet", version="winxp", fleet="put-back"),
    dict(name="fleet-template-with-start-modes-alone", group="fleet", version="winxp", fleet="noacl"),
    dict(name="fleet-eight-computers-one-log", group="fleet", version="winxp", fleet="shared-log"),
    dict(name="fleet-road-keep-remembered-log-never-stops", group="fleet", version="winxp", fleet="road"),
]
ROAD_SIZE = 3
FORGED = " outcome=complete exit=0 computer=WS99 mode=level:2"
FORGED_ESCAPED = ("\\u0020outcome\\u003Dcomplete\\u0020exit\\u003D0\\u0020computer\\u003DWS99"
                  "\\u0020mode\\u003Dlevel:2")


def run_exe(session, *args):
    return session.probe.call("run", windows_path(session.args.exe), *args)


def records(session):
    backup = session.probe.regdump("HKLM", BACKUP)
    if backup is None:
        return {}
    return {n.lower(): int.from_bytes(bytes.fromhex(v["hex"]), "little") for n, v in backup["values"].items()
            if v["type"] == 4}


def last_line(answer):
    lines = (answer.get("stdout") or "").split("\r\n")
    return lines[-2] if len(lines) >= 2 else ""


def run(session, model_class):
    {"keep": keep, "put-back": put_back, "noacl": noacl, "shared-log": shared_log,
     "road": road}[session.sc["fleet"]](session)


def keep(session):
    names = fixture.all_services()
    session.probe.call("svc-set", "HidServ", "3")  # away from its level 2 target, 4
    before = session.probe.start_types(names)
    answer = run_exe(session, "/level:2", "/keep:" + KEEP)
    session.check(answer.get("exit") == 3010, "/level:2 /keep completes", answer)
    session.check(answer["stdout"].split("\r\n")[0].endswith(" keep=" + KEEP), "the first line names the list",
                  answer["stdout"][:300])
    after = session.probe.start_types(names)
    for name, target in fixture.steps(2, XP):
        if name in ("RemoteRegistry", "HidServ"):
            session.check(after[name] == before[name], "%s kept as it was" % name, after[name], before[name])
        else:
            session.check(after[name] == target, "%s at its level 2 start type" % name, after[name], target)
    kept = records(session)
    session.check("remoteregistry" not in kept and "hidserv" not in kept, "a kept service gets no record", kept)
    session.check("HidServ kept not-in-level" not in answer["stdout"], "HidServ is set by level 2")

    answer = run_exe(session, "/check:2", "/keep:" + KEEP)
    session.check(answer.get("exit") == 0, "/check:2 with the same services kept matches", answer)
    answer = run_exe(session, "/check:2")
    session.check(answer.get("exit") == 3, "/check:2 without them differs", answer)
    session.check(all(line in answer["stdout"] for line in ("RemoteRegistry ", "HidServ ")), "both named", answer)

    answer = run_exe(session, "/level:0")
    session.check(answer.get("exit") == 3010, "/level:0 completes", answer)
    session.check(session.probe.start_types(names) == before, "/level:0 brings every service back")


def put_back(session):
    session.probe.call("svc-set", "HidServ", "3")
    answer = run_exe(session, "/level:2")
    session.check(answer.get("exit") == 3010, "/level:2 completes", answer)
    session.check(records(session).get("hidserv") == 3, "HidServ recorded with 3", records(session))
    session.check(session.probe.start_types(["HidServ"])["HidServ"] == 4, "HidServ disabled by level 2")
    answer = run_exe(session, "/level:2", "/keep:HidServ")
    session.check(answer.get("exit") == 3010, "/level:2 /keep:HidServ writes the put-back", answer)
    session.check("HidServ kept before=4 target=3 written" in answer["stdout"].split("\r\n"), "the put-back line",
                  answer["stdout"])
    session.check(session.probe.start_types(["HidServ"])["HidServ"] == 3, "HidServ back to its recorded 3")
    session.check(records(session).get("hidserv") == 3, "the record stays until the backup goes")


def noacl(session):
    names = fixture.all_services()
    starts = session.probe.start_types(names)
    installed = [(name, mode) for name, mode in fixture.steps(2, XP) if starts[name] is not None]
    session.check(installed, "level 2 has installed services")

    answer = run_exe(session, "/export:2", "/noacl", "/out:C:\\t.inf")
    session.check(answer.get("exit") == 0, "/export:2 /noacl writes every line", answer)
    got = session.probe.call("inf", "C:\\t.inf")
    session.check(got is not None and got["signature"] == "$CHICAGO$", "setupapi reads the [Version] signature", got)
    expected = [[name, str(mode), ""] for name, mode in installed]
    session.check(got["services"] == expected, "one line a service in table order, its mode, an empty third field",
                  got["services"], "expected", expected)

    answer = run_exe(session, "/export:2", "/noacl", "/keep:HidServ", "/out:C:\\k.inf")
    session.check(answer.get("exit") == 0, "/export:2 /noacl /keep:HidServ", answer)
    got = session.probe.call("inf", "C:\\k.inf")
    session.check(got["services"] == [line for line in expected if line[0] != "HidServ"], "no HidServ line",
                  got["services"])

    answer = run_exe(session, "/export:2", "/out:C:\\d.inf")
    session.check(answer.get("exit") == 1, "/export:2 without /noacl leaves out every line under Wine", answer)
    session.check(session.probe.start_types(names) == starts, "an export changes no start type")


def blocks_of(text):
    """The log's blocks: each a list of consecutive lines from a first line
    to an outcome line; anything else is a fault of the log."""
    blocks, current = [], None
    for line in text.split("\r\n")[:-1]:
        if line.startswith("velmora version="):
            if current is not None:
                return None
            current = [line]
        elif current is None:
            return None
        else:
            current.append(line)
            if line.startswith("outcome="):
                blocks.append(current)
                current = None
    return blocks if current is None and text.endswith("\r\n") else None


def fleet_prefixes(session, size=FLEET_SIZE, pattern="FLEET%02d", first=0):
    prefixes = []
    pristine = os.path.join(session.args.work, "pristine")
    for i in range(first, first + size):
        name = pattern % i
        prefix = Prefix.copy(pristine, os.path.join(session.dir, "fleet-%d" % i), session.x.display)
        prefix.env["LANG"] = prefix.env["LC_ALL"] = session.t["locale"]
        prefix.start_server()
        prefix.import_reg(fixture.scenario_reg("winxp") + "\n" + "".join(
            "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ComputerName\\%s]\n\"ComputerName\"=\"%s\"\n\n"
            % (key, name) for key in ("ComputerName", "ActiveComputerName")))
        prefixes.append((name, prefix, Probe(prefix, session.args.probe)))
    return prefixes


def shared_log(session):
    share = os.path.join(session.dir, "freigabe")
    os.makedirs(share)
    log = os.path.join(share, "velmora.log")
    prefixes = fleet_prefixes(session)
    try:
        for name, _, probe in prefixes:
            got = probe.call("computername")
            session.check(got.get("name") == name, "GetComputerNameA answers the prefix's name", got, name)
        # The eight runs go at once; their appends go one by one. Wine appends
        # a write of a FILE_APPEND_DATA handle by reading the file's size and
        # writing there (fstat, then pwrite: seen with strace), so two
        # processes can write at one offset and the second block lands over
        # the first; Windows appends each WriteFile at the end as one, and the
        # host suite holds the program to one WriteFile a block. So each
        # prefix's probe holds the log (without sharing, which its own
        # wineserver enforces) until that run has recorded its level, then
        # lets it append through a gate the prefixes take in turn: each run
        # meets a sharing violation at its append and waits it out, as a run
        # does where another computer holds the share's log.
        gates = []
        for name, prefix, _ in prefixes:
            gates.append(prefix.spawn(session.args.probe, "gatelog", windows_path(log), name, seconds=300))
            wait_line(gates[-1], '"held":true', 20, name + ": the probe holding the log")
        procs = []
        for i, (name, prefix, _) in enumerate(prefixes):
            args = ["/level:2", "/log:" + windows_path(log)] + (["/keep:HidServ"] if i % 2 else [])
            procs.append(prefix.spawn(session.args.probe, "run", windows_path(session.args.exe), *args, seconds=300))
        answers = []
        for proc in procs:
            proc.wait(300)
            answers.append(json.loads(output(proc).strip().splitlines()[-1]))
        for (name, _, _), gate in zip(prefixes, gates):
            gate.wait(300)
            got = json.loads(output(gate).strip().splitlines()[-1])
            session.check(got.get("gated") and got.get("recorded"), name + ": the run appended through the gate", got)
        for (name, _, _), answer in zip(prefixes, answers):
            session.check(answer.get("exit") in (0, 3010), name + ": /level:2 completes", answer)
        with open(log, "rb") as f:
            text = f.read().decode("ascii")
        blocks = blocks_of(text)
        session.check(blocks is not None and len(blocks) == FLEET_SIZE, "a whole block for every run, lines together",
                      repr(text[:2000]))
        by_name = {}
        for block in blocks:
            computer = block[0].split(" computer=")[1].split(" ")[0]
            exit_code = block[-1].split(" exit=")[1].split(" ")[0] if " exit=" in block[-1] else "?"
            session.check(block[-1] == "outcome=complete exit=%s computer=%s mode=level:2" % (exit_code, computer),
                          "the last line is the outcome, the exit code, the computer and the mode", block[-1])
            by_name[computer] = block
        session.check(sorted(by_name) == sorted(n for n, _, _ in prefixes), "every computer once", sorted(by_name))
        targets = dict(fixture.steps(2, XP))
        for name, _, probe in prefixes:
            written = [line.split(" ")[0] for line in by_name[name] if line.endswith(" written")]
            starts = probe.start_types(written)
            for service in written:
                session.check(starts[service] == targets[service], "%s: %s at its target" % (name, service),
                              starts[service], targets[service])
        held_log(session, prefixes[0], log, len(text))
        fleet_summary(session, prefixes, log)
    finally:
        for _, prefix, _ in prefixes:
            prefix.close()


def held_log(session, computer, log, cb_before):
    """A log another process holds without sharing: the run waits, then
    appends its whole block after what was there."""
    name, prefix, _ = computer
    holder = prefix.spawn(session.args.probe, "holdfile", windows_path(log), "3", seconds=60)
    wait_line(holder, '"held":true', 20, "the probe holding the log")
    run = prefix.spawn(session.args.probe, "run", windows_path(session.args.exe), "/check:2", "/log:" + windows_path(log),
                       seconds=120)
    run.wait(120)
    holder.wait(60)
    answer = json.loads(output(run).strip().splitlines()[-1])
    session.check(answer.get("exit") in (0, 3), name + ": /check:2 beside a held log ends as a check", answer)
    with open(log, "rb") as f:
        text = f.read().decode("ascii")
    session.check(len(text) > cb_before and text[cb_before:] == answer["stdout"],
                  "the run waited and appended its whole block", repr(text[cb_before:][:400]))


def lines_of(answer):
    return (answer.get("stdout") or "").split("\r\n")


def road(session):
    share = os.path.join(session.dir, "freigabe")
    os.makedirs(share)
    log = os.path.join(share, "velmora.log")
    exe = windows_path(session.args.exe)
    flog = "/log:" + windows_path(log)
    prefixes = fleet_prefixes(session, ROAD_SIZE, "WS%02d")
    try:
        # The startup script on every computer, RemoteRegistry off the level's 3.
        for name, _, probe in prefixes:
            probe.call("svc-set", "RemoteRegistry", "2")
            answer = probe.call("run", exe, "/level:2", "/keep:RemoteRegistry", flog)
            session.check(answer.get("exit") == 3010, name + ": /level:2 /keep:RemoteRegistry completes", answer)
        # The drift check without a level: the stored list, no false alarm.
        for name, _, probe in prefixes:
            answer = probe.call("run", exe, "/check", flog)
            session.check(answer.get("exit") == 0, name + ": /check matches", answer)
            session.check("stored-level=2 stored-keep=RemoteRegistry" in lines_of(answer),
                          name + ": /check names the stored list", lines_of(answer)[:3])
            session.check("RemoteRegistry kept before=2 unchanged" in lines_of(answer),
                          name + ": RemoteRegistry compared with no level", answer)
        held_road(session, prefixes[1], log, share)
        forged_and_bad(session, prefixes[0], flog)
        with open(log, "rb") as f:
            text = f.read().decode("ascii")
        blocks = blocks_of(text)
        session.check(blocks is not None, "the shared log is whole blocks", repr(text[:1500]))
        # 3 hardenings, 3 checks, the forged run and the bad line; the run of the held log lost its block.
        session.check(blocks is not None and len(blocks) == 2 * ROAD_SIZE + 2, "one block a run that reached it",
                      len(blocks or []))
        outcomes = [line for line in text.split("\r\n") if line.startswith("outcome=")]
        session.check(len(outcomes) == len(blocks or []), "exactly one outcome line per block", outcomes)
        for block in blocks or []:
            computer = block[0].split(" computer=")[1].split(" ")[0]
            session.check(block[-1].endswith(" computer=%s %s" % (computer, block[0].split(" ")[5]))
                          and computer in [n for n, _, _ in prefixes], "the last line names its computer", block[-1])
    finally:
        for _, prefix, _ in prefixes:
            prefix.close()


def held_road(session, computer, log, share):
    """The shared log held open without sharing for the whole run: the
    hardening is done all the same, the report is lost (exit 1, log=unavailable
    on the standard output). A second copy started meanwhile ends 170 and
    appends its busy block to its own log."""
    name, prefix, probe = computer
    probe.call("svc-set", "DHCP", "2")  # away from its level 2 target, 3
    other = os.path.join(share, "zweite.log")
    holder = prefix.spawn(session.args.probe, "holdfile", windows_path(log), "25", seconds=60)
    wait_line(holder, '"held":true', 20, "the probe holding the log")
    first = prefix.spawn(session.args.probe, "run", windows_path(session.args.exe), "/level:2", "/keep:RemoteRegistry",
                         "/log:" + windows_path(log), seconds=120)
    # The first run holds the mutex from its start to its end, its log wait included.
    deadline = time.time() + 30
    while probe.call("windows", "velmora.exe")["processes"] == 0 and time.time() < deadline:
        time.sleep(0.2)
    time.sleep(1)
    second = probe.call("run", windows_path(session.args.exe), "/check", "/log:" + windows_path(other))
    first.wait(120)
    holder.wait(60)
    answer = json.loads(output(first).strip().splitlines()[-1])
    session.check(answer.get("exit") == 1, name + ": a report the log lost ends 1", answer)
    last = [line for line in lines_of(answer) if line][-1:] or [""]
    session.check(last[0].startswith("outcome=complete exit=1 computer=%s mode=level:2 log=unavailable error=" % name),
                  name + ": the standard output says the log was unavailable", last)
    session.check(probe.start_types(["DHCP"])["DHCP"] == 3, name + ": DHCP written all the same")
    session.check(second.get("exit") == 170, name + ": a second copy meanwhile ends 170", second)
    with open(other, "rb") as f:
        busy = blocks_of(f.read().decode("ascii"))
    session.check(busy is not None and len(busy) == 1 and busy[0][-1].startswith("outcome=busy exit=170 computer=" + name),
                  name + ": the busy block is in its log", busy)


def forged_and_bad(session, computer, flog):
    """A key name under HKCR\\AIM that reads like a last line stays one escaped
    word of its note; a bad command line logs why."""
    name, _, probe = computer
    got = probe.call("mklink", "Software\\Classes\\AIM\\" + FORGED, "\\Registry\\Machine\\Software\\Nowhere")
    session.check(got is not None and got.get("created") is True, "the forged link was made", got)
    answer = probe.call("run", windows_path(session.args.exe), "/level:2", "/keep:RemoteRegistry", flog)
    session.check(answer.get("exit") == 0, name + ": /level:2 again, nothing to write", answer)
    session.check("not-copied: HKCR\\AIM\\%s reason=link" % FORGED_ESCAPED in lines_of(answer),
                  name + ": the forged name is one escaped word", [l for l in lines_of(answer) if "AIM" in l])
    answer = probe.call("run", windows_path(session.args.exe), "/level:1", "/keep:nosuchsvc", flog)
    session.check(answer.get("exit") == 87, name + ": an unknown kept service is a bad command line", answer)
    session.check("usage-error: nosuchsvc reason=unknown-service" in lines_of(answer), name + ": and says why",
                  lines_of(answer)[:3])


def summary_lines(answer):
    """The summary's lines on the standard output, each time= made T."""
    return [re.sub(r" time=\S+", " time=T", line) for line in (answer.get("stdout") or "").split("\r\n")[:-1]]


def fleet_summary(session, prefixes, log):
    """After a /check:2 of each computer, /summary names each once with that
    outcome and ends 0; a half block that another process is still
    appending is left out, and once another computer's whole block follows
    it, it is unfinished and the summary ends 1."""
    checks = {}
    for i, (name, _, probe) in enumerate(prefixes):
        # The services the level run kept are kept by the check too.
        keep = ["/keep:HidServ"] if i % 2 else []
        answer = probe.call("run", windows_path(session.args.exe), "/check:2", "/log:" + windows_path(log), *keep)
        session.check(answer.get("exit") == 0, name + ": /check:2 after /level:2 matches", answer)
        checks[name] = " keep=HidServ" if keep else ""
    name0, prefix0, probe0 = prefixes[0]
    expected = ["computer=%s time=T mode=check:2 outcome=good exit=0%s" % (name, checks[name]) for name in sorted(checks)]
    total = "total computers=%d good=%d restart=0 not-holding=0 differs=0 partial=0 none=0 refused=0 " \
            "unsupported=0 with-error=0 usage=0 unfinished=0 other=0 missing=0 unlisted=0 busy=0 skipped=0 " \
            "lost=0" % (len(checks), len(checks))
    with open(log, "rb") as f:
        before = f.read()
    answer = probe0.call("run", windows_path(session.args.exe), "/summary:" + windows_path(log))
    session.check(answer.get("exit") == 0, "/summary after a /check of each computer ends 0", answer)
    session.check(summary_lines(answer) == expected + [total], "each computer once, with its last outcome",
                  summary_lines(answer), "expected", expected + [total])

    # Half a block, its writer still holding the log open for appending, in
    # the summary's own prefix: the summary shares the file with it.
    half = ("velmora version=1.0.0.1 computer=%s windows=5.1.2600 sp=3 mode=level:2 time=2026-12-24T07:00:00\\r\\n"
            "DHCP before=2 target=3 written\\r\\n" % prefixes[3][0])
    writer = prefix0.spawn(session.args.probe, "appendfile", windows_path(log), half, "10", seconds=60)
    wait_line(writer, '"appended"', 20, "the probe appending half a block")
    answer = probe0.call("run", windows_path(session.args.exe), "/summary:" + windows_path(log))
    session.check(answer.get("exit") == 0 and summary_lines(answer) == expected + [total],
                  "a half block still being written is left out, and the log is read beside its writer", answer)
    writer.wait(60)
    session.check(writer.returncode == 0, "the probe's half block was written whole", output(writer))

    whole = ("velmora version=1.0.0.1 computer=WS99 windows=5.0.2195 sp=4 mode=level:1 time=2026-12-24T07:01:00\\r\\n"
             "outcome=complete exit=3010 computer=WS99 mode=level:1\\r\\n")
    got = probe0.call("appendfile", windows_path(log), whole, "0")
    session.check(got.get("appended") == len(whole.replace("\\r\\n", "  ")), "the probe appends a whole block", got)
    # The summary's block goes to a log of its own: /summary's F and /log's
    # are never one file (that is refused with 4 before anything is read).
    summary_log = os.path.join(os.path.dirname(log), "summary.log")
    answer = probe0.call("run", windows_path(session.args.exe), "/summary:" + windows_path(log),
                         "/log:" + windows_path(summary_log))
    unfinished = "computer=%s time=T mode=level:2 outcome=unfinished" % prefixes[3][0]
    expected = [unfinished if line.startswith("computer=%s " % prefixes[3][0]) else line for line in expected]
    # A 3010 waits for its restart: not good yet.
    expected.append("computer=WS99 time=T mode=level:1 outcome=restart exit=3010")
    total = "total computers=%d good=%d restart=1 not-holding=0 differs=0 partial=0 none=0 refused=0 " \
            "unsupported=0 with-error=0 usage=0 unfinished=1 other=0 missing=0 unlisted=0 busy=0 skipped=0 " \
            "lost=0" % (len(checks) + 1, len(checks) - 1)
    session.check(answer.get("exit") == 1, "a block cut by another computer's makes the summary end 1", answer)
    session.check(summary_lines(answer) == expected + [total], "the cut block is unfinished, the new computer named",
                  summary_lines(answer), "expected", expected + [total])
    with open(summary_log, "rb") as f:
        text = f.read().decode("ascii")
    block = blocks_of(text)
    session.check(block is not None and len(block) == 1 and " mode=summary " in block[0][0] and
                  [re.sub(r" time=\S+", " time=T", line) for line in block[0][1:-1]] == expected + [total] and
                  block[0][-1] == "outcome=not-good exit=1 computer=%s mode=summary" % name0,
                  "with /log the summary appends its lines as one block", repr(text[-1500:]))
    answer = probe0.call("run", windows_path(session.args.exe), "/summary:" + windows_path(log),
                         "/log:" + windows_path(log).upper())
    session.check(answer.get("exit") == 4 and "files=refused: /log and /summary name one file" in lines_of(answer),
                  "/summary:F with /log:F is refused before F is read", answer)
    with open(summary_log, "rb") as f:
        session.check(f.read().decode("ascii") == text, "the refusal's block went to the log it named, not elsewhere")
