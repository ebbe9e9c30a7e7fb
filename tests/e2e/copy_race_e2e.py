"""The group "copyrace": a copy whose source changes while it is taken.
HKCR\\gopher gets 3,000 subkeys; a racer (the probe's racekey) adds one more
at the front of its enumeration once 1,500 of them are in the snapshot. An
enumeration by index then shifted past a name that was in the source before,
during and after (k01498 or its neighbour went missing, without a word).
Now the subkey names are taken first and the key's time read again, so the
snapshot holds every subkey that was there before the race.
"""

import fixture
from wineenv import windows_path

BACKUP_GOPHER = fixture.STORE_BACKUP + "\\gopher"
SUBKEYS = 3000
RACER_NAME = "a-racer"  # sorts before every k.....: every index behind it moves

SCENARIOS = [
    dict(name="copyrace-subkey-added-mid-copy", group="copyrace", version="winxp", copyrace="subkey-added"),
]


def lines(answer):
    return answer.get("stdout", "").split("\r\n")


def plant_wide_gopher(session):
    text = "[HKEY_CLASSES_ROOT\\gopher]\n\"URL Protocol\"=\"\"\n\n"
    text += "".join("[HKEY_CLASSES_ROOT\\gopher\\k%05d]\n\"n\"=dword:%08x\n\n" % (i, i) for i in range(SUBKEYS))
    session.prefix.import_reg_utf16(text)


def run(session, model_class):
    plant_wide_gopher(session)
    before = session.probe.call("wregdump", "HKCR", "gopher")
    session.check(before is not None and len(before.get("keys", {})) >= SUBKEYS, "3,000 subkeys are planted beside those of the prefix",
                  len((before or {}).get("keys", {})))
    racer = session.prefix.spawn(session.args.probe, "racekey", BACKUP_GOPHER, str(SUBKEYS // 2), "gopher",
                                 RACER_NAME, seconds=90)
    answer = session.probe.call("run", windows_path(session.args.exe), "/level:2")
    racer.wait(timeout=90)
    with open(racer.out_path) as f:
        raced = f.read()
    session.check('"added":true' in raced, "the racer added its subkey while the copy ran", raced)
    session.check(answer.get("exit") in (0, 3010), "/level:2 completes", answer)
    session.check(not [l for l in lines(answer) if l.startswith("not-copied: ")], "nothing is named as not copied",
                  answer.get("stdout"))
    snapshot = session.probe.call("wregdump", "HKLM", BACKUP_GOPHER) or {}
    missing = sorted(set(before["keys"]) - set(snapshot.get("keys", {})))
    session.check(not missing, "every subkey there before, during and after the race is in the snapshot", missing[:10])
    session.check(all(snapshot["keys"].get(k) == v for k, v in before["keys"].items() if k not in missing),
                  "each of them byte for byte")
