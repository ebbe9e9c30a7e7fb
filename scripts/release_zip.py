#!/usr/bin/env python3
"""Packs a release of velmora.exe so that the same commit gives the same zip,
byte for byte, on any machine:

    release_zip.py --version V --source SOURCE_DIR --out DIST_DIR velmora.exe

writes DIST_DIR/velmora-V.zip holding velmora.exe, README.txt, POLICY.txt,
FLEET.txt, COMMANDLINE.txt, STORE.txt, LICENSE.txt, the two security
templates of docs/templates (domain-member.inf, no-iis.inf: ANSI, CRLF, at
most 100 characters a line, as setupapi and Notepad read them), SHA256SUMS
and SHA1SUMS (Windows 2000 and XP have no SHA-256 tool; FCIV computes
SHA-1), in that order, and removes any other velmora-*.zip there. The .txt documents are
README.md, the four documents of docs/ and LICENSE as Notepad on Windows 2000
and XP reads them, whose word wrap is off by default: CRLF line ends (Notepad
shows a file of LF ends as one line), no line over 100 characters, and for
the Markdown ones a UTF-8 byte-order mark (without one Notepad takes UTF-8
for the ANSI code page) and no link to a file the zip lacks: a picture goes
with its line, a link to another document names its .txt, any other link to
a file keeps its text alone, a web address stays written out. README.txt
leaves out the sections for developers (DEVELOPER_SECTIONS). A table becomes
a block of lines for each row, its first cell alone and then each other cell
under its header's name; a longer prose line is wrapped at a blank, a longer
line of an example (indented by four blanks or more) continues on the next
line indented by four more. The checksum files stay as sha256sum writes them
(LF ends), so that `sha256sum -c` reads them. Every entry carries the
commit's time: SOURCE_DATE_EPOCH when it is set, else `git log -1
--format=%ct` of SOURCE_DIR. Nothing of the machine goes in: one fixed file
mode, no owners or extra fields (what `zip -X` leaves out), no comment.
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
# The documents of the zip: its name, the source file, whether it is Markdown
# made readable for Notepad (else plain text that only gets CRLF ends).
DOCUMENTS = [("README.txt", "README.md", True), ("POLICY.txt", os.path.join("docs", "POLICY.md"), True),
             ("FLEET.txt", os.path.join("docs", "FLEET.md"), True),
             ("COMMANDLINE.txt", os.path.join("docs", "COMMANDLINE.md"), True),
             ("STORE.txt", os.path.join("docs", "STORE.md"), True), ("LICENSE.txt", "LICENSE", False)]
# The security templates a fleet joins to a level (/with:F), beside velmora.exe
# so that the examples' \\server\velmora$\domain-member.inf is where they land.
TEMPLATES = ["domain-member.inf", "no-iis.inf"]
# What a link to a source document becomes inside the zip, from README.md
# (docs/X.md) and from a document of docs/ (X.md, ../README.md).
RENAMED = {"README.md": "README.txt", "../README.md": "README.txt", "LICENSE": "LICENSE.txt",
           "../LICENSE": "LICENSE.txt"}
for _name, _source, _ in DOCUMENTS[1:-1]:
    RENAMED[_source.replace(os.sep, "/")] = _name
    RENAMED[os.path.basename(_source)] = _name
# The README's sections for developers, which a release leaves out.
DEVELOPER_SECTIONS = ("Try it", "Build and test", "Building a release", "Layout")
LINE_MAX = 100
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


def cells(line):
    """The cells of a Markdown table row; a \\| inside a cell is a |."""
    parts = re.split(r"(?<!\\)\|", line.strip())[1:-1]
    return [p.strip().replace("\\|", "|") for p in parts]


def wrapped(text, first, rest):
    """text as lines of at most LINE_MAX characters, broken at blanks: the
    first line begins with first, the others with rest."""
    lines, line = [], first
    for word in text.split(" "):
        if line.strip() and len(line) + 1 + len(word) > LINE_MAX:
            lines.append(line.rstrip())
            line = rest + word
        else:
            line = line + (" " if line.strip() else "") + word
    lines.append(line.rstrip())
    return lines


def table_blocks(rows, indent):
    """A Markdown table as blocks: each row's first cell on a line of its own,
    then "Header: cell" for each other cell, a blank line after each block."""
    header = cells(rows[0])
    out = []
    for row in rows[2:]:
        values = cells(row)
        out += wrapped(values[0], indent, indent + "    ")
        for name, value in zip(header[1:], values[1:]):
            out += wrapped("%s: %s" % (name, value), indent + "    ", indent + "        ")
        out.append("")
    return out


def fitted(line):
    """A line of prose or of an example as lines of at most LINE_MAX characters."""
    if len(line) <= LINE_MAX:
        return [line]
    indent = line[:len(line) - len(line.lstrip(" "))]
    if len(indent) >= 4:  # an example: continued, indented by four more
        return wrapped(line.strip(), indent, indent + "    ")
    bullet = "  " if line.lstrip().startswith("- ") else ""
    return wrapped(line.strip(), indent, indent + bullet)


def without_sections(lines, dropped):
    """The lines without the "## " sections whose titles are in dropped."""
    kept, dropping = [], False
    for line in lines:
        if line.startswith("## ") or line.startswith("# "):
            dropping = line[3:].strip() in dropped
        if not dropping:
            kept.append(line)
    while kept and kept[-1] == "":
        kept.pop()
    return kept + [""]


def for_notepad(data, dropped=()):
    """The Markdown text with CRLF line ends, a UTF-8 byte-order mark, no
    pictures, no links to files outside the zip, tables as blocks and no line
    over LINE_MAX characters."""
    lines = without_sections(data.decode("utf-8").replace("\r\n", "\n").split("\n"), dropped)
    kept, table = [], []
    for line in lines + [""]:
        if line.lstrip().startswith("|"):
            table.append(LINK.sub(link_text, line))
            continue
        if table:
            kept += table_blocks(table, table[0][:len(table[0]) - len(table[0].lstrip())])
            if kept[-1] == "" and line == "":
                kept.pop()
            table = []
        if PICTURE.match(line):
            if kept and kept[-1] == "":
                kept.pop()  # the blank line before the picture goes with it
            continue
        kept += fitted(LINK.sub(link_text, line))
    kept.pop()  # the "" appended to end a table at the end
    return b"\xef\xbb\xbf" + "\r\n".join(kept).encode("utf-8")


def crlf(data):
    """Plain text with CRLF line ends, its lines otherwise as they are."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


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
    for name, source, markdown in DOCUMENTS:
        data = open(os.path.join(args.source, source), "rb").read()
        dropped = DEVELOPER_SECTIONS if name == "README.txt" else ()
        files.append((name, for_notepad(data, dropped) if markdown else crlf(data)))
    for name in TEMPLATES:
        files.append((name, crlf(open(os.path.join(args.source, "docs", "templates", name), "rb").read())))
    for name, data in files[1:]:
        long_lines = [i + 1 for i, line in enumerate(data.decode("utf-8").split("\r\n")) if len(line) > LINE_MAX]
        if long_lines:
            sys.exit("release_zip: %s has lines over %d characters: %s" % (name, LINE_MAX, long_lines[:5]))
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
