#!/usr/bin/env python3
"""Packs a release of velmora.exe so that the same commit gives the same zip,
byte for byte, on any machine:

    release_zip.py --version V --source SOURCE_DIR --out DIST_DIR velmora.exe

writes DIST_DIR/velmora-V.zip holding velmora.exe, README.txt, POLICY.txt,
LICENSE, SHA256SUMS and SHA1SUMS (Windows 2000 and XP have no SHA-256 tool;
FCIV computes SHA-1), in that order, and removes any other velmora-*.zip
there. README.txt and POLICY.txt are README.md and docs/POLICY.md as Notepad
on Windows 2000 and XP reads them: CRLF line ends (Notepad shows a file of LF
ends as one line), a UTF-8 byte-order mark (without one Notepad takes UTF-8
for the ANSI code page), and no link to a file the zip lacks: a picture goes
with its line, a link to the other document names its .txt, any other link
to a file keeps its text alone, a web address stays written out. Every entry
carries the commit's time: SOURCE_DATE_EPOCH when it is set, else
`git log -1 --format=%ct` of SOURCE_DIR. Nothing of the machine goes in: one
fixed file mode, no owners or extra fields (what `zip -X` leaves out), no
comment.
"""
import argparse
import glob
import hashlib
import os
import re
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True
# The documents of the zip: its name, the source file, whether it is made
# readable for Notepad.
DOCUMENTS = [("README.txt", "README.md", True), ("POLICY.txt", os.path.join("docs", "POLICY.md"), True),
             ("LICENSE", "LICENSE", False)]
# What a link to a source document becomes inside the zip.
RENAMED = {"README.md": "README.txt", "docs/POLICY.md": "POLICY.txt", "POLICY.md": "POLICY.txt",
           "LICENSE": "LICENSE"}
PICTURE = re.compile(r"^\s*!\[[^\]]*\]\([^)]*\)\s*$")
LINK = re.compile(r"\[([^\]]*)\]\(([^)\s]+)\)")


def commit_time(source):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                             check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("release_zip: no commit time (set SOURCE_DATE_EPOCH outside a git checkout): %s" % e)
    return int(out)


def sums(files, algorithm):
    """Lines as sha256sum and sha1sum write them, so that `sha256sum -c` reads them."""
    return "".join("%s  %s\n" % (hashlib.new(algorithm, data).hexdigest(), name) for name, data in files).encode()


def link_text(match):
    text, target = match.group(1), match.group(2)
    if re.match(r"^[a-z]+://", target):
        return target if text == target else "%s (%s)" % (text, target)
    return RENAMED.get(target.split("#")[0], text)


def for_notepad(data):
    """The Markdown text with CRLF line ends, a UTF-8 byte-order mark, no
    pictures and no links to files outside the zip."""
    lines = data.decode("utf-8").replace("\r\n", "\n").split("\n")
    kept = []
    for line in lines:
        if PICTURE.match(line):
            if kept and kept[-1] == "":
                kept.pop()  # the blank line before the picture goes with it
            continue
        kept.append(LINK.sub(link_text, line))
    return b"\xef\xbb\xbf" + "\r\n".join(kept).encode("utf-8")


def entry(name, stamp):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(stamp)[:6])
    # Stored, not deflated: the bytes then depend on the inputs alone, not on
    # the zlib (or zlib-ng) the packing machine happens to have.
    info.compress_type = zipfile.ZIP_STORED
    # One fixed mode, rw-r--r--, whatever the files had on disk (zipfile
    # would put in its own for a zero).
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    return info


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("exe")
    args = ap.parse_args()

    stamp = commit_time(args.source)
    files = [("velmora.exe", open(args.exe, "rb").read())]
    for name, source, readable in DOCUMENTS:
        data = open(os.path.join(args.source, source), "rb").read()
        files.append((name, for_notepad(data) if readable else data))
    files += [("SHA256SUMS", sums(files, "sha256")), ("SHA1SUMS", sums(files, "sha1"))]

    os.makedirs(args.out, exist_ok=True)
    target = os.path.join(args.out, "velmora-%s.zip" % args.version)
    for stale in glob.glob(os.path.join(args.out, "velmora-*.zip")):
        if os.path.abspath(stale) != os.path.abspath(target):
            os.unlink(stale)
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w") as zf:
        for name, data in files:
            zf.writestr(entry(name, stamp), data)
    os.replace(partial, target)
    print(target)


if __name__ == "__main__":
    main()
