"""The group "fleet": what a fleet of computers needs of the command line.
Services kept per run (/keep), templates with start modes alone (/noacl),
read back with setupapi as a consumer reads them (Wine's parser: it shows the
syntax, not what Windows applies), and one log that eight computers append
to at once, each run's last line naming its computer.
"""
import json
import os

import fixture
from wineenv import Prefix, Probe, output, wait_line, windows_path

XP = fixture.EDITION_OF_VERSION["winxp"]
BACKUP = "Software\\Wirp\\Velmora\\Backup"
KEEP = "RemoteRegistry,HidServ"
FLEET_SIZE = 8

SCENARIOS = [
    dict(name="fleet-keep-two-services", group="fleet", version="winxp", fleet="keep"),
    dict(name="fleet-keep-puts-back-a-recorded-service", group="fleet", version="winxp", fleet="put-back"),
    dict(name="fleet-template-with-start-modes-alone", group="fleet", version="winxp", fleet="noacl"),
    dict(name="fleet-eight-computers-one-log", group="fleet", version="winxp", fleet="shared-log"),
]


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
    {"keep": keep, "put-back": put_back, "noacl": noacl, "shared-log": shared_log}[session.sc["fleet"]](session)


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


def fleet_prefixes(session):
    prefixes = []
    pristine = os.path.join(session.args.work, "pristine")
    for i in range(FLEET_SIZE):
        name = "FLEET%02d" % i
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
        procs = []
        for i, (name, prefix, _) in enumerate(prefixes):
            args = ["/level:2", "/log:" + windows_path(log)] + (["/keep:HidServ"] if i % 2 else [])
            procs.append(prefix.spawn(session.args.probe, "run", windows_path(session.args.exe), *args, seconds=300))
        answers = []
        for proc in procs:
            proc.wait(300)
            answers.append(json.loads(output(proc).strip().splitlines()[-1]))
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
