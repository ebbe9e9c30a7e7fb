"""What the end-to-end tests put into a Wine prefix before velmora.exe runs.

The policy table is written down here a second time, on purpose: the tests
compare what the program did against this independent copy, not against the
program's own table.
"""
import csv
import os

# The store's keys below HKLM, as the program names them: every e2e module
# reaches the store through these.
STORE_PARENT = "Software\\Wirp"
STORE_BASE = STORE_PARENT + "\\Velmora"
STORE_BACKUP = STORE_BASE + "\\Backup"

# Editions as the program reports them: -1 unsupported, 0 Windows 2000, 1 XP.
EDITION_OF_VERSION = {"winxp": 1, "win2k": 0, "win2003": -1, "win7": -1}
ANY = None

# (levels, edition, start type, services), in table order.
POLICY_TABLE = [
    ((1, 2), ANY, 3, ["DHCP", "dmadmin", "DNSCache", "mnmsrvc", "MSIServer", "NetDDE", "NetDDEdsdm", "Netman",
                      "NTLMSsp", "NtmsSvc", "PolicyAgent", "RASAuto", "RASMan", "RSVP", "Scardsvr", "ScardDrv",
                      "SharedAccess", "Sysmonlog", "TAPISrv", "TrkWks", "UPS", "W32Time", "WMI"]),
    ((1, 2), 0, 3, ["AppMgmt", "Browser", "clipsrv", "EventSystem", "Fax", "netlogon", "RPCLocator", "Utilman"]),
    ((1, 2), 1, 3, ["ALG", "FastUserSwitchingCompatibility", "helpsvc", "ImapiService", "Nla", "RdSessMgr",
                    "seclogon", "stisvc", "SwPrv", "TermService", "upnphost", "VSS", "WmdmPmSp", "WmiApSrv"]),
    ((1, 2), ANY, 2, ["dmserver", "eventlog", "PlugPlay", "ProtectedStorage", "sens", "spooler"]),
    ((1, 2), 0, 2, ["lanmanworkstation", "alerter"]),
    ((1, 2), 1, 2, ["InteractiveLogon", "Audiosrv", "CryptSvc", "RPCSs", "ShellHWDetection", "srservice",
                    "uploadmgr", "WebClient"]),
    ((1, 2), ANY, 4, ["cisvc", "MSDTC", "RemoteAccess", "TlntSvr", "messenger"]),
    ((1, 2), 1, 4, ["ERSvc", "HidServ", "SSDPSRV"]),
    ((2,), ANY, 3, ["RemoteRegistry", "SamSs", "LmHosts", "Winmgmt"]),
    ((2,), 0, 3, ["seclogon", "RPCSs", "lanmanServer"]),
    ((2,), ANY, 4, ["BITS"]),
    ((1,), ANY, 2, ["RemoteRegistry", "SamSs", "LmHosts", "Winmgmt"]),
    ((1,), 0, 2, ["seclogon", "RPCSs", "lanmanServer"]),
    ((1,), ANY, 3, ["BITS"]),
]


def steps(level, edition):
    """The service steps of an apply run: [(service, start type)] in table order."""
    return [(name, start) for levels, ed, start, names in POLICY_TABLE
            if level in levels and (ed is ANY or ed == edition) for name in names]


def all_services():
    """Every service the table names, once (service names ignore case)."""
    seen, names = set(), []
    for _, _, _, group in POLICY_TABLE:
        for name in group:
            if name.lower() not in seen:
                seen.add(name.lower())
                names.append(name)
    return names


# Services Wine's own prefix already has. Only their "Start" is seeded; Wine
# needs their other values. The seeds keep Wine's auto-start services at 2 and
# never disable one that Wine starts on demand.
WINE_SEEDS = {"BITS": 3, "eventlog": 2, "lanmanServer": 4, "MSIServer": 3, "PlugPlay": 2, "spooler": 3,
              "stisvc": 3, "TermService": 3, "Winmgmt": 3, "RPCSs": 3}
# Fixed seeds the scenarios rely on; every other service cycles through 4, 2, 3
# in table order, so some start at their target and some do not.
FIXED_SEEDS = {"RemoteRegistry": 2, "Nla": 4, "messenger": 3, "alerter": 3, "ALG": 4, "WebClient": 3}


def seeds():
    out, cycle = {}, [4, 2, 3]
    i = 0
    for name in all_services():
        if name in WINE_SEEDS:
            out[name] = WINE_SEEDS[name]
        elif name in FIXED_SEEDS:
            out[name] = FIXED_SEEDS[name]
        else:
            out[name] = cycle[i % 3]
            i += 1
    return out


DEFAULTS_CSV = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "docs",
                            "defaults.csv")
# What the try-it prefix seeds where docs/defaults.csv knows no start type of
# a fresh Windows XP: manual, which says nothing of a stock computer.
UNKNOWN_SEED = 3
START_TYPES = {"automatic": 2, "manual": 3, "disabled": 4}


def fresh_xp_seeds():
    """{name: (start type, known)} for every service of the policy table: the
    start type docs/defaults.csv gives a fresh Windows XP of the service pack
    Wine's winxp reports (3, so a row "SP2 and later" holds), else
    UNKNOWN_SEED and known False."""
    known = {}
    with open(DEFAULTS_CSV, newline="") as f:
        for row in csv.DictReader(f):
            if row["edition"] == "XP" and row["service_packs"] in ("all", "SP2 and later") \
                    and row["default"] in START_TYPES:
                known[row["service"].lower()] = START_TYPES[row["default"]]
    return {name: (known.get(name.lower(), UNKNOWN_SEED), name.lower() in known) for name in all_services()}


def services_reg(seeds, existing):
    """REGEDIT4 text that installs the services of seeds ({name: start
    type}), such as seeds() above or the benchmark's. A service the prefix
    already has gets only its start type.

    existing: lower-case names of services the prefix already has."""
    lines = []
    for name, start in seeds.items():
        lines.append("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\%s]" % name)
        if name.lower() not in existing:
            lines += ['"Type"=dword:00000010', '"ErrorControl"=dword:00000001',
                      '"ImagePath"="C:\\\\velmora-e2e\\\\%s.exe"' % name, '"ObjectName"="LocalSystem"',
                      '"DisplayName"="%s (velmora e2e)"' % name]
        lines += ['"Start"=dword:%08x' % start, ""]
    return "\n".join(lines)


def hex_lines(name, data):
    """A REGEDIT4 binary value, wrapped as regedit writes it."""
    text = ",".join("%02x" % b for b in data)
    out, line = [], '"%s"=hex:' % name
    for part in text.split(","):
        if len(line) + len(part) + 2 > 78:
            out.append(line + ",\\")
            line = "  " + part
        else:
            line += ("" if line.endswith(":") else ",") + part
    out.append(line)
    return "\n".join(out)


# Snapshot sources: Ole with a value over 32768 bytes (copied whole as every
# value), one of exactly 32768 bytes and a nested tree; Rpc beside Wine's own subkey; gopher and telnet
# with nested subkeys; AIM absent.
BIG_VALUE = "OversizedBlob"
EDGE_VALUE = "LargestCopiedBlob"
ABSENT_SOURCE = "AIM"
SNAPSHOTS = [("HKLM", "SOFTWARE\\Microsoft\\Ole", "Ole"), ("HKLM", "SOFTWARE\\Microsoft\\Rpc", "Rpc"),
             ("HKCR", "AIM", "AIM"), ("HKCR", "gopher", "gopher"), ("HKCR", "telnet", "telnet")]


def snapshot_sources_reg():
    big = bytes((i * 7) & 0xff for i in range(40000))
    edge = bytes((i * 13 + 1) & 0xff for i in range(32768))
    return "\n".join([
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Ole]",
        '"EnableDCOM"="Y"',
        '"LegacyAuthenticationLevel"=dword:00000002',
        hex_lines(BIG_VALUE, big),
        hex_lines(EDGE_VALUE, edge),
        '"Mehrteilig"=hex(7):65,69,6e,73,00,7a,77,65,69,00,00',
        "",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Ole\\Ebene1\\Ebene2\\Ebene3\\Ebene4]",
        '"Tief"="vier Ebenen"',
        "",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Ole\\Ebene1\\Nachbar]",
        "@=\"Standardwert\"",
        "",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Rpc]",
        '"MaxRpcSize"=dword:00100000',
        "",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Rpc\\ClientProtocols]",
        '"ncacn_ip_tcp"="rpcrt4.dll"',
        "",
        "[HKEY_CLASSES_ROOT\\gopher]",
        '@="URL:Gopher Protocol"',
        '"URL Protocol"=""',
        "",
        "[HKEY_CLASSES_ROOT\\gopher\\DefaultIcon]",
        '@="url.dll,0"',
        "",
        "[HKEY_CLASSES_ROOT\\gopher\\shell\\open\\command]",
        '@="\\"C:\\\\Programme\\\\gopher.exe\\" %1"',
        "",
        "[HKEY_CLASSES_ROOT\\telnet]",
        '@="URL:Telnet Protocol"',
        '"EditFlags"=hex:02,00,00,00',
        "",
        "[HKEY_CLASSES_ROOT\\telnet\\shell\\open\\command]",
        '@="telnet.exe %1"',
        "",
    ])


def scenario_reg(version, status=None, records=None):
    """REGEDIT4 text for one scenario: the Windows version, and "Status" and
    start-type records left by an earlier run when given."""
    lines = ["[HKEY_CURRENT_USER\\Software\\Wine]", '"Version"="%s"' % version, ""]
    if status is not None or records is not None:
        lines.append("[HKEY_LOCAL_MACHINE\\%s]" % STORE_BASE)
        if status is not None:
            lines.append('"Status"=dword:%08x' % status)
        lines.append("")
    if records is not None:  # {}: an empty Backup key
        lines.append("[HKEY_LOCAL_MACHINE\\%s]" % STORE_BACKUP)
        lines += ['"%s"=dword:%08x' % (name, value) for name, value in records.items()]
        lines.append("")
    return "\n".join(lines)


def native(path):
    """The native path of a key below HKLM, as a link's target names it."""
    return "\\Registry\\Machine\\" + path


def dword(value):
    """A REG_DWORD as the probe's regdump shows it."""
    return {"type": 4, "size": 4, "hex": value.to_bytes(4, "little").hex()}


def sz(text):
    """A REG_SZ as the probe's regdump shows it (ANSI, with its zero)."""
    data = text.encode("latin-1") + b"\0"
    return {"type": 1, "size": len(data), "hex": data.hex()}


# Keys planted around the store by someone who wants an administrator's run to
# write or delete where it should not: a victim that a link in the backup
# points at, an empty key outside the store, and an HKCR\AIM holding a link
# that loops back to AIM itself. A link below HKCR is made below
# HKLM\Software\Classes, which HKCR shows (on Windows unless
# HKCU\Software\Classes has a key of the same name). Each: (root, path,
# REGEDIT4 text, links [(path below HKLM, target)], the tree the probe's
# regdump shows once planted).
PLANTED = {
    "victim": ("HKLM", "Software\\Victim",
               "[HKEY_LOCAL_MACHINE\\Software\\Victim]\n\"Besitzer\"=\"Opfer\"\n\"Zaehler\"=dword:0000002a\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Victim\\Kind]\n\"Wert\"=dword:00000007\n",
               [],
               {"values": {"Besitzer": sz("Opfer"), "Zaehler": dword(42)},
                "keys": {"Kind": {"values": {"Wert": dword(7)}, "keys": {}}}}),
    "outside": ("HKLM", "Software\\Outside", "[HKEY_LOCAL_MACHINE\\Software\\Outside]\n", [],
                {"values": {}, "keys": {}}),
    "aim": ("HKCR", "AIM",
            "[HKEY_CLASSES_ROOT\\AIM]\n@=\"URL:AIM Protocol\"\n\"URL Protocol\"=\"\"\n\n"
            "[HKEY_CLASSES_ROOT\\AIM\\shell\\open\\command]\n@=\"aim.exe %1\"\n",
            [("Software\\Classes\\AIM\\loop", native("Software\\Classes\\AIM"))],
            {"values": {"": sz("URL:AIM Protocol"), "URL Protocol": sz("")},
             "keys": {"loop": {"link": native("Software\\Classes\\AIM")},
                      "shell": {"values": {}, "keys": {"open": {"values": {}, "keys": {
                          "command": {"values": {"": sz("aim.exe %1")}, "keys": {}}}}}}}}),
}
