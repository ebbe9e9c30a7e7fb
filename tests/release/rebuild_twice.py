#!/usr/bin/env python3
"""A release rebuilds bit for bit: the tracked files of this checkout (the
commit itself in a clean tree) are copied into two temporary folders of
different path lengths, each configured with the toolchain file and built
up to the release zip; both velmora.exe and both zips must be the same byte
for byte. The zip must hold what a release holds (the two security templates
among it, ASCII with CRLF ends), its documents in a form
Notepad on Windows 2000 and XP reads with its word wrap off (CRLF line ends
only, the last line ended too, no line over 100 characters; for the Markdown
ones a UTF-8 byte-order mark, every word of the source outside its tables
and links kept in order, no link to a file outside the zip, no table line:
POLICY.txt's services as blocks, README.txt without the sections for
developers), and a third copy with
another project(VERSION) shows that the version resource and the archive
name follow that one line.

    rebuild_twice.py SOURCE_DIR WINDRES

Prints "ok ..." per check and "FAIL ..." for each fault.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True
TEMPLATES = ["domain-member.inf", "no-iis.inf"]
ENTRIES = ["velmora.exe", "README.txt", "POLICY.txt", "FLEET.txt", "COMMANDLINE.txt", "STORE.txt", "LICENSE.txt",
           *TEMPLATES, "SHA256SUMS", "SHA1SUMS"]
# The documents Notepad reads, each with its Markdown source and the
# sections of it a release leaves out.
DEVELOPER_SECTIONS = ["Try it", "Build and test", "Building a release", "Layout"]
READABLE = [("README.txt", "README.md", DEVELOPER_SECTIONS), ("POLICY.txt", os.path.join("docs", "POLICY.md"), []),
            ("FLEET.txt", os.path.join("docs", "FLEET.md"), []),
            ("COMMANDLINE.txt", os.path.join("docs", "COMMANDLINE.md"), []),
            ("STORE.txt", os.path.join("docs", "STORE.md"), [])]
LINE_MAX = 100
OTHER_VERSION = "9.8.7.6"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(args, **kw):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(args), done.returncode, done.stdout[-3000:]))
    return done.stdout


def copy_tracked(source, dest):
    names = run(["git", "-C", source, "ls-files", "-z"]).split("\0")
    for name in filter(None, names):
        src = os.path.join(source, name)
        if not os.path.lexists(src):
            continue  # deleted in the working tree
        os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
        shutil.copy2(src, os.path.join(dest, name), follow_symlinks=False)


def project_version(source):
    text = open(os.path.join(source, "CMakeLists.txt")).read()
    m = re.search(r"project\(\s*velmora\s+VERSION\s+([0-9.]+)", text)
    return m.group(1) if m else None


def build(source, build_dir, stamp, zone):
    """Configures and builds velmora.exe, then the release zip; returns (exe,
    zip paths). The time zone is the build's own; SOURCE_DATE_EPOCH is given
    to the zip step alone (the copies have no git): the linker would take it
    for the PE time stamp too, and that would hide a build that depends on
    the clock, as scripts/release.sh sets none."""
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["TZ"] = zone
    run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_TOOLCHAIN_FILE=" +
         os.path.join(source, "cmake", "mingw-w64-i686.cmake"), "-DCMAKE_BUILD_TYPE=Release"], env=env)
    run(["cmake", "--build", build_dir, "--target", "velmora", "-j", "2"], env=env)
    run(["cmake", "--build", build_dir, "--target", "velmora_zip"], env=dict(env, SOURCE_DATE_EPOCH=str(stamp)))
    dist = os.path.join(build_dir, "dist")
    zips = sorted(os.listdir(dist)) if os.path.isdir(dist) else []
    return os.path.join(build_dir, "velmora.exe"), [os.path.join(dist, z) for z in zips]


def pe_places(data):
    """(start, end, name) of the PE headers' fields that a link time would set,
    and of every section, to name where two images differ."""
    lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    n_sections, = struct.unpack_from("<H", data, lfanew + 6)
    opt_size, = struct.unpack_from("<H", data, lfanew + 20)
    places = [(lfanew + 8, lfanew + 12, "TimeDateStamp"), (lfanew + 24 + 64, lfanew + 24 + 68, "CheckSum")]
    table = lfanew + 24 + opt_size
    for i in range(n_sections):
        name, _, _, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        places.append((raw_ptr, raw_ptr + raw_size, name.rstrip(b"\0").decode("latin-1")))
    return places


def describe_difference(a, b):
    if len(a) != len(b):
        return "sizes %d and %d" % (len(a), len(b))
    offsets = [i for i in range(len(a)) if a[i] != b[i]]
    where = set()
    for off in offsets:
        names = [n for s, e, n in pe_places(a) if s <= off < e]
        where.add(names[0] if names else "headers")
    return "%d bytes differ, first at 0x%x, in %s" % (len(offsets), offsets[0], ", ".join(sorted(where)))


def check_zip(path, exe, source, stamp, version):
    check(os.path.basename(path) == "velmora-%s.zip" % version,
          "the archive is named after project(VERSION) %s: %s" % (version, os.path.basename(path)))
    expected_time = time.gmtime(stamp)[:5] + (time.gmtime(stamp)[5] // 2 * 2,)
    with zipfile.ZipFile(path) as zf:
        infos = zf.infolist()
        check([i.filename for i in infos] == ENTRIES, "entries in the fixed order: %s" % [i.filename for i in infos])
        contents = {i.filename: zf.read(i) for i in infos}
        for i in infos:
            check(i.date_time == expected_time, "%s carries the commit's time %s: %s" % (i.filename, expected_time,
                                                                                      i.date_time))
            check(i.extra == b"" and i.comment == b"", "%s has no extra field or comment" % i.filename)
        check(zf.comment == b"", "the archive has no comment")
    check(contents.get("velmora.exe") == open(exe, "rb").read(), "the zipped velmora.exe is the built one")
    license_text = open(os.path.join(source, "LICENSE"), "rb").read()
    check(contents.get("LICENSE.txt") == license_text.replace(b"\n", b"\r\n"),
          "LICENSE.txt is the source's LICENSE with CRLF line ends")
    check_lines("LICENSE.txt", contents.get("LICENSE.txt", b"").decode("ascii", "replace"))
    for name in TEMPLATES:
        data = contents.get(name, b"")
        source_text = open(os.path.join(source, "docs", "templates", name), "rb").read()
        check(data.replace(b"\r\n", b"\n") == source_text.replace(b"\r\n", b"\n") and data.isascii(),
              "%s is docs/templates/%s, ASCII, as setupapi reads it in any code page" % (name, name))
        check_lines(name, data.decode("ascii", "replace"))
        check(b"\r\n[Service General Setting]\r\n" in data, "%s has its services' section" % name)
    for name, markdown, dropped in READABLE:
        check_readable(name, contents.get(name, b""), open(os.path.join(source, markdown), "rb").read(), dropped)
    lines = contents.get("POLICY.txt", b"").decode("utf-8", "replace").split("\r\n")
    services = re.findall(r"^\| `([^`]+)` \|", open(os.path.join(source, "docs", "POLICY.md")).read(), re.M)
    missing = [s for s in services if "`%s`" % s not in lines]
    check(len(services) > 50 and not missing, "POLICY.txt has a block for each of the %d services: %s"
          % (len(services), missing[:3]))
    for sums, algorithm in (("SHA256SUMS", "sha256"), ("SHA1SUMS", "sha1")):
        expected = "".join("%s  %s\n" % (hashlib.new(algorithm, contents.get(n, b"")).hexdigest(), n)
                           for n in ENTRIES[:-2])
        check(contents.get(sums, b"").decode() == expected, "%s lists the %d files as %ssum -c reads them"
              % (sums, len(ENTRIES) - 2, algorithm))


def check_lines(name, text):
    """CRLF line ends only, the last line ended too, no line over LINE_MAX characters."""
    lines = text.split("\r\n")
    bare = [i + 1 for i, line in enumerate(lines) if "\n" in line or "\r" in line]
    check(text.count("\r\n") > 10 and not bare and text.endswith("\r\n"),
          "%s has CRLF line ends only, the last one too (bare ones in lines %s)" % (name, bare[:5]))
    long_lines = [(i + 1, len(line)) for i, line in enumerate(lines) if len(line) > LINE_MAX]
    check(not long_lines, "%s has no line over %d characters: %s" % (name, LINE_MAX, long_lines[:5]))


def source_words(markdown, dropped):
    """The words of a Markdown source outside its tables, pictures, links and
    dropped sections, in order; and the headings of the dropped sections."""
    words, dropping, headings = [], False, []
    for line in markdown.decode("utf-8").split("\n"):
        if line.startswith("## "):
            dropping = line[3:].strip() in dropped
            if dropping:
                headings.append(line)
        if dropping or line.lstrip().startswith("|") or "](" in line:
            continue
        words += line.split()
    return words, headings


def is_subsequence(needle, haystack):
    it = iter(haystack)
    return all(any(w == h for h in it) for w in needle)


def check_readable(name, data, markdown, dropped):
    """A document as Notepad reads it, from its Markdown source."""
    check(data.startswith(b"\xef\xbb\xbf"), "%s begins with the UTF-8 byte-order mark" % name)
    text = data[3:].decode("utf-8", "replace")
    check_lines(name, text)
    lines = text.split("\r\n")
    # A Markdown link whose target is no web address names a file: none may be left.
    links = [l for l in lines if re.search(r"\]\((?![a-z]+://)[^)]*\)", l)]
    check(not links, "%s links no file outside the zip: %s" % (name, links[:3]))
    tables = [l for l in lines if l.lstrip().startswith("|")]
    check(not tables, "%s has no table line: %s" % (name, tables[:2]))
    words, headings = source_words(markdown, dropped)
    check(len(words) > 100 and is_subsequence(words, text.split()),
          "%s keeps every word of its source outside tables and links, in order" % name)
    check(len(headings) == len(dropped) and not [h for h in headings if h in lines],
          "%s leaves out the sections %s" % (name, dropped))


def check_version_resource(windres, exe, version):
    rc = run([windres, "-i", exe, "-O", "rc"])
    binary = version.replace(".", ",")
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        m = re.search(r"^\s*%s\s+([0-9, ]+)$" % field, rc, re.M)
        got = m.group(1).replace(" ", "") if m else None
        check(got == binary, "%s %s in velmora.exe: %s" % (field, binary, got))
    for field in ("FileVersion", "ProductVersion"):
        m = re.search(r'VALUE "%s", "([^"]*)' % field, rc)
        got = m.group(1).rstrip("\\0") if m else None
        check(got == version, '"%s" %s in velmora.exe: %s' % (field, version, got))


def main():
    source, windres = os.path.abspath(sys.argv[1]), sys.argv[2]
    stamp = int(run(["git", "-C", source, "log", "-1", "--format=%ct"]).strip())
    version = project_version(source)
    if not check(version is not None and version.count(".") == 3, "project(velmora VERSION a.b.c.d): %s" % version):
        return 1
    with tempfile.TemporaryDirectory(prefix="velmora-release-") as top:
        builds = []
        # The second folder differs in all a machine could leak: the path and
        # its length, the time zone, the time of the link, file modes.
        for folder, zone in (("a", "UTC0"), ("second-folder-with-a-longer-path", "NPT-5:45")):
            src = os.path.join(top, folder, "src")
            copy_tracked(source, src)
            if builds:
                for name in ("README.md", "LICENSE", os.path.join("docs", "POLICY.md")):
                    os.chmod(os.path.join(src, name), 0o600)
                time.sleep(1.1)  # a link time stamp would differ in any case
            started = time.monotonic()
            exe, zips = build(src, os.path.join(top, folder, "build"), stamp, zone)
            print("     built %s in %.0f s" % (folder, time.monotonic() - started), flush=True)
            check(len(zips) == 1, "%s: the zip step left one archive: %s" % (folder, [os.path.basename(z) for z in zips]))
            builds.append((src, exe, zips[0] if zips else None))

        (src_a, exe_a, zip_a), (_, exe_b, zip_b) = builds
        a, b = open(exe_a, "rb").read(), open(exe_b, "rb").read()
        check(a == b, "velmora.exe is the same from both folders" + ("" if a == b else ": " + describe_difference(a, b)))
        if zip_a and zip_b:
            za, zb = open(zip_a, "rb").read(), open(zip_b, "rb").read()
            check(za == zb, "the zip is the same from both folders (%d and %d bytes)" % (len(za), len(zb)))
            check_zip(zip_a, exe_a, src_a, stamp, version)
        check_version_resource(windres, exe_a, version)

        # Another version in the one line that sets it: the resource and the
        # archive name must follow.
        src_c = os.path.join(top, "other-version", "src")
        copy_tracked(source, src_c)
        top_list = os.path.join(src_c, "CMakeLists.txt")
        text = open(top_list).read()
        open(top_list, "w").write(re.sub(r"(project\(\s*velmora\s+VERSION\s+)[0-9.]+", r"\g<1>" + OTHER_VERSION, text))
        exe_c, zips_c = build(src_c, os.path.join(top, "other-version", "build"), stamp, "UTC0")
        check([os.path.basename(z) for z in zips_c] == ["velmora-%s.zip" % OTHER_VERSION],
              "with project(VERSION %s) the archive is velmora-%s.zip: %s" % (OTHER_VERSION, OTHER_VERSION,
                                                                             [os.path.basename(z) for z in zips_c]))
        check_version_resource(windres, exe_c, OTHER_VERSION)

    print("%d checks failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print("FAIL %s" % e)
        sys.exit(1)
