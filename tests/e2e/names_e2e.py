"""The group "names": registry names the code page cannot carry, planted with
a .reg file in UTF-16, and links beside them. velmora.exe walks the registry
in UTF-16 and hands every name on as the registry gave it, so a name holding
U+FF3C (fullwidth reverse solidus) is one name, never a path through a link;
the ANSI calls would have turned it into "\\" under Wine. The snapshot is read
back by the probe through the wide calls too.
"""

import fixture
from wineenv import windows_path

BASE = fixture.STORE_BASE
BACKUP = BASE + "\\Backup"
FW = "\uff3c"  # FULLWIDTH REVERSE SOLIDUS
VICTIM_TARGET = "\\Registry\\Machine\\Software\\Victim"

SCENARIOS = [
    dict(name="names-store-link-beside-fullwidth-key", group="names", version="winxp", names="store-link"),
    dict(name="names-destination-link", group="names", version="winxp", names="dest-link"),
    dict(name="names-source-link", group="names", version="winxp", names="source-link"),
    dict(name="names-unicode-source-copied-whole", group="names", version="winxp", names="unicode-source"),
    dict(name="names-fullwidth-record-named", group="names", version="winxp", names="fullwidth-record"),
    dict(name="names-base-link-untrusted", group="names", version="winxp", names="base-link"),
]

VICTIM = "[HKEY_LOCAL_MACHINE\\Software\\Victim]\n\"Keep\"=\"me\"\n\"Status\"=dword:00000002\n\n" \
         "[HKEY_LOCAL_MACHINE\\Software\\Victim\\Sub]\n\"Deep\"=dword:00000001\n\n"


def run_exe(session, *args):
    return session.probe.call("run", windows_path(session.args.exe), *args)


def stored(session, status):
    session.prefix.import_reg_utf16("[HKEY_LOCAL_MACHINE\\%s]\n\"Status\"=dword:%08x\n\n" % (BASE, status))


def wregdump(session, root, path):
    return session.probe.call("wregdump", root, path)


def mklink(session, path, target):
    got = session.probe.call("mklink", path, target)
    session.check(got is not None and got.get("created") is True, "the link %s was made" % path, got)


def run(session, model_class):
    kind = session.sc["names"]
    session.prefix.import_reg_utf16(VICTIM)
    victim = wregdump(session, "HKLM", "Software\\Victim")
    globals()["_" + kind.replace("-", "_")](session)
    session.check(wregdump(session, "HKLM", "Software\\Victim") == victim, "the victim key is as it was")


def _store_link(session):
    stored(session, 2)
    session.prefix.import_reg_utf16("[HKEY_LOCAL_MACHINE\\%s\\L%sSub]\n\"x\"=dword:00000001\n\n" % (BACKUP, FW))
    mklink(session, BACKUP + "\\L", VICTIM_TARGET)
    answer = run_exe(session, "/level:0")
    session.check(answer.get("exit") == 0, "/level:0 completes, with no start type to write", answer)
    session.check(wregdump(session, "HKLM", BACKUP) is None, "the backup is gone, link and key alike")
    session.check("link-removed: HKLM\\%s\\L" % BACKUP in answer.get("stdout", ""), "the link is named as removed",
                  answer.get("stdout"))


def _dest_link(session):
    session.prefix.import_reg_utf16(
        "[HKEY_CLASSES_ROOT\\AIM\\w\\Run]\n\"evil\"=\"C:\\\\evil.exe\"\n\n"
        "[HKEY_CLASSES_ROOT\\AIM\\w%sRun]\n\"evil\"=\"C:\\\\evil.exe\"\n\n" % FW)
    session.prefix.import_reg_utf16("[HKEY_LOCAL_MACHINE\\%s\\AIM]\n\n" % BACKUP)
    mklink(session, BACKUP + "\\AIM\\w", "\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion")
    run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
    before = wregdump(session, "HKLM", run_key)
    answer = run_exe(session, "/level:2")
    session.check(answer.get("exit") in (0, 3010, 1), "/level:2 ends", answer)
    after = wregdump(session, "HKLM", run_key)
    session.check(after == before, "nothing was written into CurrentVersion\\Run", after)
    copy = wregdump(session, "HKLM", BACKUP + "\\AIM")
    session.check(copy is not None and ("w" + FW + "Run") in copy["keys"], "w\uff3cRun is copied under its own name",
                  copy)


def _source_link(session):
    session.prefix.import_reg_utf16("[HKEY_CLASSES_ROOT\\AIM\\x%sSub]\n\"mine\"=dword:00000007\n\n" % FW)
    mklink(session, "Software\\Classes\\AIM\\x", VICTIM_TARGET)
    answer = run_exe(session, "/level:2")
    session.check(answer.get("exit") in (0, 3010), "/level:2 completes", answer)
    copy = wregdump(session, "HKLM", BACKUP + "\\AIM")
    session.check(copy is not None and ("x" + FW + "Sub") in copy["keys"], "x\uff3cSub is copied as one name", copy)
    session.check("x" not in copy["keys"], "the link x is left out", sorted(copy["keys"]))
    session.check("not-copied: HKCR\\AIM\\x reason=link" in answer.get("stdout", ""), "the link is named",
                  answer.get("stdout"))


def _unicode_source(session):
    multi = "\u0416\u0438\u0437\u043d\u044c", "\u4e2d\u6587"
    hex_multi = ",".join("%02x" % b for b in ("\0".join(multi) + "\0\0").encode("utf-16-le"))
    session.prefix.import_reg_utf16(
        "[HKEY_CLASSES_ROOT\\AIM\\x\u0416y]\n\"v\"=\"\u0416\u0438\u0437\u043d\u044c \u4e2d\u6587\"\n"
        "\"m\"=hex(7):%s\n\n"
        "[HKEY_CLASSES_ROOT\\AIM\\x?y]\n\"v\"=\"decoy\"\n\n" % hex_multi)
    source = wregdump(session, "HKCR", "AIM")
    session.check(source is not None and "x\u0416y" in source["keys"] and "x?y" in source["keys"],
                  "both keys are planted", source)
    answer = run_exe(session, "/level:2")
    session.check(answer.get("exit") in (0, 3010), "/level:2 completes", answer)
    copy = wregdump(session, "HKLM", BACKUP + "\\AIM")
    session.check(copy == source, "the snapshot is the source, name for name and byte for byte", copy, source)
    log = answer.get("stdout", "")
    session.check(all(ord(ch) < 0x80 for ch in log), "the report is ASCII", repr(log[:300]))


def _fullwidth_record(session):
    stored(session, 2)
    fw_spooler = "\uff33\uff50\uff4f\uff4f\uff4c\uff45\uff52"
    session.prefix.import_reg_utf16("[HKEY_LOCAL_MACHINE\\%s]\n\"%s\"=dword:00000002\n\n" % (BACKUP, fw_spooler))
    answer = run_exe(session, "/level:0")
    session.check(answer.get("exit") == 2, "/level:0 restores nothing", answer)
    session.check(wregdump(session, "HKLM", BACKUP) is not None, "the backup is kept")
    line = "not-restored: \\uFF33\\uFF50\\uFF4F\\uFF4F\\uFF4C\\uFF45\\uFF52 reason=not-a-record"
    session.check(line in answer.get("stdout", "").split("\r\n"), "the value is named in ASCII",
                  answer.get("stdout"))


def _base_link(session):
    mklink(session, BASE, VICTIM_TARGET)
    proc = session.prefix.spawn(session.args.exe, seconds=120)
    session.velmora = proc
    try:
        w = session.wait_for("the untrusted-store box", "message")
        texts = " ".join(c["text"] for c in w["controls"])
        session.check("HKEY_LOCAL_MACHINE\\" + BASE in texts, "the box names the key", texts)
        session.check("Verkn\u00fcpfung" in texts, "the box says it is a link", texts)
        session.press("Return")
        session.check(session.wait_exit() == 0, "velmora.exe ends after the box, without the level dialog")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(10)
    session.check((session.probe.call("islink", BASE) or {}).get("link") is True, "the link is left alone")
