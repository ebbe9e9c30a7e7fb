"""The group "restart": /level:D /restart across restarts of Windows. Each
boot is a new wineserver on the same prefix; between boots a .reg import puts
the start types back, as a policy that undoes the changes at every start
would. "RestartPending" holds the run the last restart was made for (its
level and kept services): one restart for a run, then 3010 at every boot
until the changes hold, and a restart for another run (another level, other
kept services, or an older version's REG_DWORD mark) is never skipped.
"""

import fixture
from wineenv import windows_path

BASE = fixture.STORE_BASE
SCENARIOS = [
    dict(name="restart-four-boots-under-an-undoing-policy", group="restart", version="winxp", restarts="loop"),
    dict(name="restart-for-another-level", group="restart", version="winxp", restarts="levels"),
    dict(name="restart-for-a-run-that-keeps-a-service", group="restart", version="winxp", restarts="keeps"),
]


def mark(session):
    """RestartPending as its text ("level:2 keep=HidServ"), or None when there is none."""
    base = session.probe.regdump("HKLM", BASE) or {"values": {}}
    value = base["values"].get("RestartPending")
    if value is None:
        return None
    session.check(value["type"] == 1, "RestartPending is a REG_SZ", value)
    data = bytes.fromhex(value["hex"])
    session.check(data.endswith(b"\0"), "RestartPending ends with its zero", value)
    return data.rstrip(b"\0").decode("ascii")


def boot(session):
    """A restart: every process of the session ends with the wineserver, the
    next one starts afresh (and its service manager reads the registry)."""
    session.prefix.close()
    session.prefix.start_server()


def restart_run(session, level, exit_code, what, *more):
    """/level:D /restart; the sentinel tells whether Windows was asked to restart."""
    session.start_sentinel()
    answer = session.probe.call("run", windows_path(session.args.exe), "/level:%d" % level, "/restart", *more)
    restarted = session.sentinel_saw_session_end(exit_code == 1641)
    session.check(answer.get("exit") == exit_code, what + ": exit code", answer, "expected", exit_code)
    session.check(restarted == (exit_code == 1641), what + ": a restart requested" if exit_code == 1641
                  else what + ": no restart requested")
    return answer


def written(answer):
    """{service: start type before} of the block's written lines."""
    found = {}
    for line in (answer.get("stdout") or "").split("\r\n"):
        parts = line.split(" ")
        if len(parts) == 4 and parts[3] == "written" and parts[1].startswith("before="):
            found[parts[0]] = int(parts[1][len("before="):])
    return found


def undo_by_policy(session, before):
    text = "".join("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\%s]\n\"Start\"=dword:%08x\n\n"
                   % (name, start) for name, start in sorted(before.items()))
    session.prefix.import_reg(text)


def run(session, model_class):
    {"loop": loop, "levels": levels, "keeps": keeps}[session.sc["restarts"]](session)


def loop(session):
    answer = restart_run(session, 2, 1641, "boot 1, /level:2 /restart")
    before = written(answer)
    session.check(before, "boot 1 writes start types", answer)
    session.check(mark(session) == "level:2", "boot 1 marks the run", mark(session))
    for n in (2, 3, 4):
        boot(session)
        undo_by_policy(session, before)
        boot(session)
        answer = restart_run(session, 2, 3010, "boot %d, /level:2 /restart" % n)
        session.check(written(answer) == before, "boot %d writes the same start types again" % n, answer)
        session.check("restart=skipped: " in (answer.get("stdout") or ""), "boot %d says why it did not restart" % n,
                      answer)
        session.check(mark(session) == "level:2", "boot %d keeps the mark" % n, mark(session))


def levels(session):
    restart_run(session, 2, 1641, "/level:2 /restart")
    session.check(mark(session) == "level:2", "the mark is the run of level 2", mark(session))
    boot(session)
    restart_run(session, 0, 1641, "/level:0 /restart")
    session.check(mark(session) == "level:0", "the mark is the run of level 0", mark(session))
    boot(session)
    answer = session.probe.call("run", windows_path(session.args.exe), "/level:0")
    session.check(answer.get("exit") == 0, "/level:0 again: nothing to write", answer)
    session.check(mark(session) is None, "a run without /restart deletes the mark", mark(session))


def keeps(session):
    """The mark is the run: the same level keeping a service is another run,
    and puts that service back (written), so it restarts once more. An older
    version's REG_DWORD mark of the level counts as none."""
    session.probe.call("svc-set", "HidServ", "3")
    restart_run(session, 2, 1641, "/level:2 /restart")
    session.check(mark(session) == "level:2", "the mark is the run of level 2", mark(session))
    boot(session)
    answer = restart_run(session, 2, 1641, "/level:2 /keep:HidServ /restart", "/keep:HidServ")
    session.check("HidServ kept before=4 target=3 written" in (answer.get("stdout") or "").split("\r\n"),
                  "HidServ put back", answer)
    session.check(mark(session) == "level:2 keep=HidServ", "the mark names the kept service", mark(session))
    boot(session)
    session.prefix.import_reg("[HKEY_LOCAL_MACHINE\\%s]\n\"RestartPending\"=dword:00000002\n\n" % BASE)
    session.probe.call("svc-set", "DHCP", "2")
    restart_run(session, 2, 1641, "/level:2 /restart after an older version's mark")
    session.check(mark(session) == "level:2", "the older mark replaced by the run's", mark(session))
