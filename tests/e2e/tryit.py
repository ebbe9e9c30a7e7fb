#!/usr/bin/env python3
"""Velmora in a throwaway Windows XP prefix, in a Wine virtual desktop.

    tryit.py run PREFIX_DIR VELMORA_EXE PROBE_EXE
        on $DISPLAY: seeds the policy table's services with the start types
        a fresh Windows XP gives them where docs/defaults.csv knows them
        (the others manual, and says so), opens velmora.exe in
        `explorer /desktop=Velmora,1024x768` and, once it has ended, prints
        what changed: "Status", the Backup records, the start types. Then
        removes the prefix, unless VELMORA_KEEP_PREFIX keeps it.
    tryit.py screenshot PNG WORK_DIR VELMORA_EXE PROBE_EXE
        on an Xvfb of its own: the level dialog in the virtual desktop, cut
        out with a margin, for the README.
"""
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402
from wineenv import E2EError, Prefix, Probe, Xvfb, boot_pristine, remove_prefix, windows_path  # noqa: E402

BASE_KEY = fixture.STORE_BASE


def dword(value):
    return int.from_bytes(bytes.fromhex(value["hex"]), "little")


def state(probe):
    base = probe.regdump("HKLM", BASE_KEY) or {"values": {}, "keys": {}}
    status = dword(base["values"]["Status"]) if "Status" in base["values"] else None
    backup = base["keys"].get("Backup")
    records = {n: dword(v) for n, v in backup["values"].items() if v["type"] == 4} if backup else None
    snapshots = sorted(backup["keys"]) if backup else []
    return status, records, snapshots, probe.start_types(fixture.all_services())


def open_in_desktop(prefix, exe, seconds):
    """velmora.exe inside a Wine virtual desktop window named Velmora."""
    return prefix.spawn("explorer", "/desktop=Velmora,1024x768", windows_path(exe), seconds=seconds)


def run(prefix_dir, exe, probe_exe):
    display = os.environ.get("DISPLAY")
    if not display:
        print("No X display (DISPLAY is not set). Velmora's dialogs need one:\n"
              "  - run this from a terminal of your desktop session, or\n"
              "  - log in with `ssh -X` and run it again, or\n"
              "  - start a virtual one: `Xvfb :7 & DISPLAY=:7 scripts/run.sh` and watch it with a VNC viewer.")
        return 2
    print("Preparing a throwaway Windows XP prefix in %s ..." % prefix_dir)
    fresh = fixture.fresh_xp_seeds()
    try:
        boot_pristine(prefix_dir, display)
        # The service manager reads the seeds when its wineserver starts: the
        # run's own server comes after this one.
        seeding = Prefix(prefix_dir, display)
        seeding.start_server()
        try:
            seeding.seed_services({name: seed for name, (seed, _) in fresh.items()})
        finally:
            seeding.close()
        unknown = sorted((n for n, (_, known) in fresh.items() if not known), key=str.lower)
        print("The services start as a fresh Windows XP has them where docs/defaults.csv knows that (%d of "
              "%d); the other %d are seeded manual, which says nothing of a stock computer."
              % (len(fresh) - len(unknown), len(fresh), len(unknown)))
        prefix = Prefix(prefix_dir, display)
        prefix.start_server()
        try:
            prefix.import_reg(fixture.scenario_reg("winxp"))
            probe = Probe(prefix, probe_exe)
            before = state(probe)
            print("Velmora opens in a window titled \"Velmora\". Pick a level and press OK; close it to finish.")
            velmora = open_in_desktop(prefix, exe, seconds=3600)
            velmora.wait()
            after = state(probe)
            report(before, after, fresh)
        finally:
            prefix.close()
    finally:
        remove_prefix(prefix_dir)
    return 0


def report(before, after, fresh):
    (s0, r0, k0, t0), (s1, r1, k1, t1) = before, after
    print("\nWhat changed in the prefix:")
    print('  "Status": %s -> %s' % ("absent" if s0 is None else s0, "absent" if s1 is None else s1))
    if r1 is None:
        print("  Backup: %s" % ("absent" if r0 is None else "deleted"))
    else:
        print("  Backup: %d start-type records, snapshots %s" % (len(r1), ", ".join(k1) or "none"))
        for name in sorted(r1, key=str.lower):
            print("    %-32s recorded %d" % (name, r1[name]))
    changed = [(n, t0[n], t1[n]) for n in t0 if t0[n] != t1.get(n)]
    print("  Start types changed: %d of %d services (2 automatic, 3 manual, 4 disabled)" % (len(changed), len(t0)))
    for name, old, new in changed:
        known = fresh.get(name, (None, False))[1]
        print("    %-32s %s -> %s  (%s)" % (name, old, new, "from the start type of a fresh XP" if known
                                              else "fresh XP not known here: seeded manual"))


def screenshot(png, work, exe, probe_exe):
    x = Xvfb()
    path = os.path.join(work, "screenshot-prefix")
    try:
        boot_pristine(path, x.display)
        prefix = Prefix(path, x.display)
        prefix.start_server()
        try:
            # The probe sees only the windows of its own desktop, so here the
            # virtual desktop is made every process's default instead of
            # being named on explorer's command line.
            prefix.import_reg(fixture.scenario_reg("winxp") + "\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"
                              '"Desktop"="Velmora"\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n'
                              '"Velmora"="1024x768"\n')
            probe = Probe(prefix, probe_exe)
            velmora = prefix.spawn(exe, seconds=120)
            deadline, rect = time.monotonic() + 40, None
            while time.monotonic() < deadline and rect is None:
                for w in probe.windows():
                    if any(c["id"] == 1001 for c in w["controls"]):
                        rect = w["rect"]
                time.sleep(0.5)
            if rect is None:
                raise E2EError("the level dialog did not open within 40 s")
            time.sleep(1)  # let the first paint finish before the picture
            left, top, right, bottom = rect
            m = 12
            subprocess.run(["timeout", "20", "import", "-display", x.display, "-window", "root", "-crop",
                            "%dx%d+%d+%d" % (right - left + 2 * m, bottom - top + 2 * m, left - m, top - m),
                            "+repage", png], check=True)
            velmora.kill()
        finally:
            prefix.close()
    finally:
        x.close()
        shutil.rmtree(path, ignore_errors=True)
    print("wrote %s" % png)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "run":
        sys.exit(run(*sys.argv[2:]))
    if len(sys.argv) == 6 and sys.argv[1] == "screenshot":
        sys.exit(screenshot(*sys.argv[2:]))
    sys.exit(__doc__)
