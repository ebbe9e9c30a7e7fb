"""The group "whole": every value of a snapshot source copied whole and byte
for byte, or named. A value name of 1,024 units and a value of 40,000 bytes
are copied whole (the copy once stopped at 1,023 units and 32,768 bytes,
without a word); a source subkey that refuses the administrator and an
old snapshot that refuses to be deleted before the new copy (their DACLs set
with the probe: Wine enforces key DACLs) are named in the report, and the run
is partial. Snapshots and sources are read back with the probe's wide dump,
every byte of every value.
"""

from fixture import hex_lines
import fixture
from wineenv import windows_path

BASE = fixture.STORE_BASE
BACKUP = BASE + "\\Backup"
LONG_NAME = "n" * 1024
RPC = "SOFTWARE\\Microsoft\\Rpc"
BIG = bytes((i * 11 + 3) & 0xff for i in range(40000))
DENY_ALL = "D:"  # an empty DACL: every access refused

SCENARIOS = [
    dict(name="whole-long-name-and-large-value", group="whole", version="winxp", whole="long-and-large"),
    dict(name="whole-denied-source-subkey-named", group="whole", version="winxp", whole="denied-source"),
    dict(name="whole-denied-destination-named", group="whole", version="winxp", whole="denied-destination"),
    dict(name="whole-denied-backup-refused", group="whole", version="winxp", whole="denied-backup"),
]


def run_exe(session, *args):
    return session.probe.call("run", windows_path(session.args.exe), *args)


def wregdump(session, root, path):
    return session.probe.call("wregdump", root, path)


def deny(session, root, path):
    got = session.probe.call("setdacl", root, path, DENY_ALL)
    session.check(got is not None and got.get("set") is True, "the DACL of %s\\%s was set" % (root, path), got)


def lines(answer):
    return answer.get("stdout", "").split("\r\n")


def run(session, model_class):
    globals()["_" + session.sc["whole"].replace("-", "_")](session)


def _long_and_large(session):
    session.prefix.import_reg_utf16(
        "[HKEY_CLASSES_ROOT\\telnet\\L]\n\"%s\"=dword:00000007\n\"after\"=\"still copied\"\n\n" % LONG_NAME)
    session.prefix.import_reg_utf16("[HKEY_LOCAL_MACHINE\\%s]\n%s\n\"after\"=dword:00000001\n\n"
                                    % (RPC, hex_lines("Large", BIG)))
    telnet = wregdump(session, "HKCR", "telnet")
    rpc = wregdump(session, "HKLM", RPC)
    session.check(LONG_NAME in telnet["keys"]["L"]["values"], "the 1,024-unit name is planted", telnet)
    session.check(rpc["values"].get("Large", {}).get("size") == 40000, "the 40,000-byte value is planted")
    answer = run_exe(session, "/level:2")
    session.check(answer.get("exit") in (0, 3010), "/level:2 completes", answer)
    session.check(not [l for l in lines(answer) if l.startswith("not-copied: ")], "nothing is named as not copied",
                  answer.get("stdout"))
    session.check(wregdump(session, "HKLM", BACKUP + "\\telnet") == telnet,
                  "Backup\\telnet is HKCR\\telnet, the long name and the value after it included")
    session.check(wregdump(session, "HKLM", BACKUP + "\\Rpc") == rpc,
                  "Backup\\Rpc is Rpc, the 40,000 bytes byte for byte")


def _denied_source(session):
    session.prefix.import_reg_utf16(
        "[HKEY_CLASSES_ROOT\\AIM]\n\"URL Protocol\"=\"\"\n\n"
        "[HKEY_CLASSES_ROOT\\AIM\\Locked]\n\"secret\"=\"unread\"\n\n"
        "[HKEY_CLASSES_ROOT\\AIM\\Open]\n\"kept\"=dword:00000003\n\n")
    deny(session, "HKCR", "AIM\\Locked")
    source = wregdump(session, "HKCR", "AIM")
    session.check(source is not None and source["keys"].get("Locked", 0) is None,
                  "the probe cannot open the denied subkey either", source)
    answer = run_exe(session, "/level:2")
    session.check(answer.get("exit") == 1, "/level:2 is partial", answer)
    session.check("not-copied: HKCR\\AIM\\Locked reason=denied error=5" in lines(answer),
                  "the denied subkey is named", answer.get("stdout"))
    session.check(any(l.startswith("outcome=partial exit=1") for l in lines(answer)), "the outcome is partial",
                  answer.get("stdout"))
    expect = dict(source, keys={k: v for k, v in source["keys"].items() if k != "Locked"})
    session.check(wregdump(session, "HKLM", BACKUP + "\\AIM") == expect,
                  "everything else of HKCR\\AIM is in the snapshot, byte for byte")


def _denied_destination(session):
    session.prefix.import_reg_utf16("[HKEY_LOCAL_MACHINE\\%s]\n\"Status\"=dword:00000000\n\n" % BASE)
    session.prefix.import_reg_utf16("[HKEY_LOCAL_MACHINE\\%s\\AIM]\n\n" % BACKUP)
    session.prefix.import_reg_utf16("[HKEY_CLASSES_ROOT\\AIM]\n\"URL Protocol\"=\"\"\n\n")
    telnet = wregdump(session, "HKCR", "telnet")
    deny(session, "HKLM", BACKUP + "\\AIM")
    answer = run_exe(session, "/level:2")
    session.check(answer.get("exit") == 1, "/level:2 is partial", answer)
    # The old copy refuses the delete that comes before each snapshot: it
    # stays as it was, and nothing of this run is copied into it.
    session.check("not-deleted: HKLM\\%s\\AIM" % BACKUP in lines(answer),
                  "the old copy that cannot be deleted is named", answer.get("stdout"))
    session.check("not-copied: HKCR\\AIM reason=old-copy-kept" in lines(answer),
                  "the source not copied over it is named", answer.get("stdout"))
    session.check(wregdump(session, "HKLM", BACKUP + "\\telnet") == telnet, "the other snapshots are still taken")


# Every mode that opens the store, and what each may leave behind.
STORE_MODES = [["/level:2"], ["/level:0"], ["/export:0", "/out:C:\\denied.inf"], ["/check"], ["/check:0"]]


def _denied_backup(session):
    session.prefix.import_reg_utf16("[HKEY_LOCAL_MACHINE\\%s]\n\"Status\"=dword:00000002\n\n"
                                    "[HKEY_LOCAL_MACHINE\\%s]\n\"Messenger\"=dword:00000002\n\n" % (BASE, BACKUP))
    # Wine keeps the DACL only while its server runs: the scenario's holder
    # keeps it running from here to the last run.
    deny(session, "HKLM", BACKUP)
    before = wregdump(session, "HKLM", BASE)
    for args in STORE_MODES:
        answer = run_exe(session, *args)
        got = lines(answer)
        session.check(answer.get("exit") == 5, "%s is refused" % args[0], answer)
        # Under Wine setting the DACL alone makes S-1-5-21-0-0-0-513 the
        # owner, which may still read the descriptor and which the trust
        # check names; Windows keeps Administrators the owner, and the line
        # says reason=denied (the host tests show it).
        session.check(got.count("store=untrusted key=HKLM\\%s reason=owner" % BACKUP) == 1,
                      "%s names Backup and why" % args[0], answer.get("stdout"))
        session.check("" not in got[:-1], "%s writes no empty line" % args[0], answer.get("stdout"))
        session.check(any(l.startswith("outcome=refused exit=5") for l in got), "%s ends refused" % args[0],
                      answer.get("stdout"))
    session.check(wregdump(session, "HKLM", BASE) == before, "nothing in the store changed")
