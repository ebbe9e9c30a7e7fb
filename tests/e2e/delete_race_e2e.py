"""The group "delrace": the undo's delete raced by another process, as an
attacker would race it. While velmora.exe /level:0 deletes a backup holding
a tree under Backup\\Ole\\X, the probe swaps X for a link to
HKLM\\Software\\Victim\\Sub\\Deeper: on XP it renames X away with NtRenameKey
as soon as the run is emptying it; on 2000, which has no rename, it waits
until the run has emptied X, deletes X itself and plants the link (the timed
race). A delete by name would follow that link and delete Deeper, outside
the store. The delete removes the key it emptied through its own handle, so
in every run the victim stays whole; a run that met the link names the key
that kept it and keeps the backup. One prefix a scenario, many runs of the
exe in one probe process, and a small tree: the group stays short.
"""
import json

import fixture
from wineenv import E2EError, windows_path

RUNS = 20
ROUNDS = 3
VICTIM = "Software\\Victim"
OLE_COPY = "HKLM\\" + fixture.STORE_BACKUP + "\\Ole"

SCENARIOS = [
    dict(name="delrace-renamed-away", group="delrace", version="winxp", delrace="rename"),
    dict(name="delrace-timed-delete", group="delrace", version="win2k", delrace="timed"),
]


def lines(run):
    return (run.get("stdout") or "").split("\r\n")


def race(session):
    done = session.prefix.wine(session.args.probe, "delrace", windows_path(session.args.exe), str(RUNS),
                               session.sc["delrace"], seconds=150, check=False)
    try:
        return json.loads(done.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        raise E2EError("the racing probe gave no answer: %r %r" % (done.stdout[-800:], done.stderr[-800:]))


def check_round(session, answer, raced):
    """The checks of one round of RUNS runs; the number of runs that swapped."""
    runs = answer.get("runs", [])
    session.check("error" not in answer and len(runs) == RUNS, "the probe raced %d runs" % RUNS,
                  json.dumps(answer)[:600])
    hits = 0
    for n, r in enumerate(runs, raced + 1):
        session.check(r["victim"], "run %d: the victim's deepest key is whole" % n, r)
        out = lines(r)
        if r["hit"]:
            hits += 1
            # The link planted in Backup\Ole keeps Ole: Windows refuses its
            # delete with STATUS_CANNOT_DELETE, Wine with STATUS_ACCESS_DENIED
            # (" error=5").
            session.check(any(l.startswith("not-deleted: " + OLE_COPY) for l in out) and "backup=kept" in out,
                          "run %d: the key the link kept is named and the backup kept" % n, r["stdout"])
            # No record to put back, so nothing changed: outcome none.
            session.check(r["exit"] == 2, "run %d: the undo that kept the backup is not complete" % n, r)
        else:
            session.check(r["exit"] == 0 and "backup=deleted" in out, "run %d: the undo met no link, and "
                          "deleted the backup" % n, r)
    return hits


def run(session, model_class):
    session.prefix.import_reg("[HKEY_LOCAL_MACHINE\\%s]\n\"Keep\"=\"me\"\n\n[HKEY_LOCAL_MACHINE\\%s\\Sub]\n"
                              "\"Deep\"=dword:00000001\n\n[HKEY_LOCAL_MACHINE\\%s\\Sub\\Deeper]\n"
                              "\"Stay\"=dword:00000001\n" % (VICTIM, VICTIM, VICTIM))
    victim_before = session.probe.regdump("HKLM", VICTIM)
    session.check(victim_before is not None and victim_before["keys"]["Sub"]["keys"].get("Deeper") is not None,
                  "the victim tree is seeded", victim_before)
    # Without a swap the race proves nothing: renamed away, X is swapped in
    # most runs of a quiet machine, fewer on a loaded one, where the run
    # empties X before the probe is scheduled; so the rename race goes on, a
    # round of RUNS at a time, until RUNS // 2 runs in all have swapped (at
    # most ROUNDS rounds). The timed race of 2000 wins rarely, and is not
    # counted. Every run of every round must leave the victim whole.
    hits, raced = 0, 0
    for _ in range(ROUNDS):
        hits += check_round(session, race(session), raced)
        raced += RUNS
        if session.sc["delrace"] != "rename" or hits >= RUNS // 2:
            break
    if session.sc["delrace"] == "rename":
        session.check(hits >= RUNS // 2, "the probe swapped X in at least %d of %d runs" % (RUNS // 2, raced), hits)
    session.check(session.probe.regdump("HKLM", VICTIM) == victim_before, "the victim tree is as it was")
    print("%s: %d of %d runs swapped X for a link" % (session.sc["name"], hits, raced), flush=True)
