"""The one place that runs Wine for the tests and the benchmark: an X server,
a Wine prefix booted fresh or copied, and its wineserver, owned by one
process.

Everything started here is ended here, by process id: the wineserver first
ends the Wine processes of its prefix, then every process still carrying the
prefix's mark in its environment is killed. Every Wine call runs under
`timeout`, and every Wine process of a prefix gets the same DISPLAY, or none
at all (one without it makes later dialogs of that wineserver fail to open).

As a program, for the Windows test programs and the benchmark:

    wineenv.py run-in-fresh-prefix [--timeout S] PREFIX PROGRAM [ARGS...]
    wineenv.py boot [--version V] [--graphics DRIVER] PREFIX
    wineenv.py seed-services PREFIX LIST     LIST: "NAME START" lines
    wineenv.py import PREFIX FILE.reg
    wineenv.py run [--timeout S] PREFIX PROGRAM [ARGS...]

Each of them starts the prefix's wineserver and ends it with all its
processes before it returns (run-in-fresh-prefix also removes the prefix it
made, unless VELMORA_KEEP_PREFIX asks to keep it), so the service manager of the next one loads
the services seeded before. `run` passes the program's standard error on as
it comes and its standard output at the end, without carriage returns, and
exits with the program's exit code; messages of its own go to standard
error and start with "FAIL " when the run could not be made.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402

WINE_CALL_SECONDS = 30
# A prefix is about 120 MB: every prefix a test makes is removed when the test
# ends, pass or fail, unless this variable (named in the README) is set to
# anything but "" or "0", for a look after a failure.
KEEP_VARIABLE = "VELMORA_KEEP_PREFIX"


def keep_prefixes():
    return os.environ.get(KEEP_VARIABLE, "") not in ("", "0")


def remove_prefix(path):
    """Removes a prefix whose processes have ended, unless VELMORA_KEEP_PREFIX
    keeps it; says which was kept."""
    if keep_prefixes():
        print("     kept the prefix %s (%s is set)" % (path, KEEP_VARIABLE), file=sys.stderr)
        return
    shutil.rmtree(path, ignore_errors=True)


class E2EError(AssertionError):
    pass


def _stop(proc, name):
    """Ends one process we started: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


class Xvfb:
    """Xvfb on a display number it picks itself (-displayfd), so parallel
    tests never collide."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip().isdigit():
            _stop(self.proc, "Xvfb")
            raise E2EError("Xvfb did not report a display number within 20 s")
        self.display = ":" + number.decode().strip()

    def close(self):
        _stop(self.proc, "Xvfb")


# Every process of a prefix carries VELMORA_WINE_RUN=<its mark> in its
# environment (Wine passes the environment on to the processes it starts):
# what outlives the wineserver is found and ended by it.
MARK_VARIABLE = "VELMORA_WINE_RUN"


class Prefix:
    """A 32-bit Wine prefix with a persistent wineserver started by us.

    display: the X display every Wine process of the prefix gets, or None
    for none at all."""

    def __init__(self, path, display=None):
        path = os.path.abspath(path)  # Wine takes only an absolute prefix
        self.path = path
        self.mark = "%d-%s" % (os.getpid(), uuid.uuid4().hex[:12])
        self.env = dict(os.environ, WINEPREFIX=path, WINEARCH="win32", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env[MARK_VARIABLE] = self.mark
        self.env.pop("WAYLAND_DISPLAY", None)
        if display:
            self.env["DISPLAY"] = display
        else:
            self.env.pop("DISPLAY", None)
        self.server = None

    @classmethod
    def copy(cls, source, path, display=None):
        """A prefix copied from a booted one: faster than booting it again."""
        if os.path.exists(path):
            shutil.rmtree(path)
        subprocess.run(["cp", "-a", source, path], check=True)
        return cls(path, display)

    def start_server(self):
        """The wineserver comes first: a Wine process started in the same
        instant as another on a fresh server can hang in start-up."""
        os.makedirs(self.path, exist_ok=True)
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)

    def boot(self, seconds=180):
        """Makes the prefix fresh: whatever was there goes, then the server
        starts and `wineboot -i` sets the prefix up."""
        if os.path.exists(self.path):
            shutil.rmtree(self.path)
        self.start_server()
        self.wine("wineboot", "-i", seconds=seconds)

    def wine(self, *args, seconds=WINE_CALL_SECONDS, check=True):
        """Runs one Wine program to its end. Output goes through files, not
        pipes: the first Wine process of a server starts services.exe and
        others that inherit its handles and outlive it."""
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            try:
                code = subprocess.run(["timeout", "-k", "5", str(seconds), "wine", *args], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
            except FileNotFoundError as e:
                raise E2EError("wine is not installed: %s" % e)
            out.seek(0)
            err.seek(0)
            done = subprocess.CompletedProcess(args, code, out.read(), err.read())
        if code == 124:
            raise E2EError("wine %s did not end within %d s" % (" ".join(args), seconds))
        if check and code != 0:
            raise E2EError("wine %s failed (%d): %s" % (" ".join(args), code, done.stderr[-2000:]))
        return done

    def spawn(self, *args, stdin=subprocess.DEVNULL, seconds=120):
        """A Wine process that keeps running; `timeout` bounds its life. Its
        output goes to a file: proc.out_path."""
        fd, path = tempfile.mkstemp(suffix=".out", dir=self.path)
        proc = subprocess.Popen(["timeout", "-k", "5", str(seconds), "wine", *args], env=self.env, stdin=stdin,
                                stdout=fd, stderr=subprocess.DEVNULL, text=True)
        os.close(fd)
        proc.out_path = path
        return proc

    def import_reg(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".reg", dir=self.path, delete=False,
                                         encoding="latin-1") as f:
            f.write("REGEDIT4\n\n" + text + "\n")
            name = f.name
        try:
            self.wine("reg", "import", "Z:" + name.replace("/", "\\"))
        finally:
            os.unlink(name)

    def import_reg_utf16(self, text):
        """Imports a .reg file in UTF-16 with a byte-order mark: it plants
        names and data of any character, which the REGEDIT4 form cannot."""
        with tempfile.NamedTemporaryFile("wb", suffix=".reg", dir=self.path, delete=False) as f:
            f.write(b"\xff\xfe" + ("Windows Registry Editor Version 5.00\r\n\r\n" + text.replace("\n", "\r\n")
                                    + "\r\n").encode("utf-16-le"))
            name = f.name
        try:
            self.wine("reg", "import", "Z:" + name.replace("/", "\\"))
        finally:
            os.unlink(name)

    def set_windows_version(self, version):
        """The Windows version every program of the prefix sees (winxp, win2k...)."""
        self.import_reg('[HKEY_CURRENT_USER\\Software\\Wine]\n"Version"="%s"\n' % version)

    def existing_services(self):
        """Lower-case key names of the services the prefix has."""
        root = "HKLM\\System\\CurrentControlSet\\Services"
        long_root = root.upper().replace("HKLM", "HKEY_LOCAL_MACHINE") + "\\"
        names = set()
        for line in self.wine("reg", "query", root).stdout.splitlines():
            if line.upper().startswith(long_root):
                names.add(line.rsplit("\\", 1)[1].strip().lower())
        if "rpcss" not in names:
            raise E2EError("Wine's prefix lists no RpcSs service; the service list could not be read")
        return names

    def seed_services(self, seeds):
        """Installs the services of seeds ({name: start type}); those Wine
        has already only get the start type. The service manager reads them
        when it starts: they are seen after the wineserver's next start."""
        self.import_reg(fixture.services_reg(seeds, self.existing_services()))

    def processes(self):
        """Ids of the processes that carry this prefix's mark."""
        entry = ("%s=%s" % (MARK_VARIABLE, self.mark)).encode()
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    if entry in f.read().split(b"\0"):
                        found.append(int(name))
            except OSError:
                pass  # ended meanwhile, or not ours to read
        return found

    def close(self):
        """Ends every Wine process of the prefix and then our wineserver;
        what is left of the prefix's processes is killed by id."""
        if self.server is None:
            return
        if self.server.poll() is None:
            subprocess.run(["timeout", "20", "wineserver", "-k"], env=self.env, capture_output=True)
            try:
                self.server.wait(20)
            except subprocess.TimeoutExpired:
                _stop(self.server, "wineserver")
        self.server = None
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class Probe:
    """velmora_e2e_probe.exe inside a prefix."""

    def __init__(self, prefix, exe):
        self.prefix = prefix
        self.exe = exe

    def call(self, *args):
        out = self.prefix.wine(self.exe, *args, check=False).stdout
        try:
            return json.loads(out.strip().splitlines()[-1])
        except (ValueError, IndexError):
            raise E2EError("probe %s gave no answer: %r" % (" ".join(args), out[-500:]))

    def windows(self, exe="velmora.exe"):
        return self.call("windows", exe)["windows"]

    def start_types(self, names):
        return self.call("svc-get", *names)

    def regdump(self, root, path):
        return self.call("regdump", root, path)

    def click(self, hwnd, control):
        return self.call("click", hwnd, str(control))


def windows_path(path):
    """The path of a Unix file as a program inside any prefix names it (Wine's
    Z: drive is the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def output(proc):
    with open(proc.out_path) as f:
        return f.read()


def wait_line(proc, text, seconds, what):
    """Polls a spawned process's output until a line contains text."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if any(text in line for line in output(proc).splitlines()):
            return
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    raise E2EError("%s: no %r within %d s; output %r" % (what, text, seconds, output(proc)[-500:]))


# Wine's own Tahoma (Debian's fonts-wine, which scripts/deps.sh installs).
# Wine 8 registers none of the fonts it ships, so "MS Shell Dlg" would fall
# back to another face; Windows 2000 and XP draw a DS_SHELLFONT dialog in
# Tahoma 8.
TAHOMA = "/usr/share/wine/fonts/tahoma.ttf"
FONTS_KEY = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"


def register_tahoma(prefix):
    """Puts tahoma.ttf into the prefix's Fonts folder and names it under the
    Fonts key, as Windows keeps an installed font; the next Wine process
    draws in it."""
    if not os.path.isfile(TAHOMA):
        raise E2EError("no %s: install fonts-wine (scripts/deps.sh)" % TAHOMA)
    shutil.copy(TAHOMA, os.path.join(prefix.path, "drive_c", "windows", "Fonts", "tahoma.ttf"))
    prefix.import_reg('[%s]\n"Tahoma (TrueType)"="tahoma.ttf"\n' % FONTS_KEY)


def boot_pristine(path, display=None):
    """Boots a prefix once, registers Tahoma, installs the policy table's
    services with their seeds and the snapshot sources; scenarios copy it.
    Without a display an Xvfb of our own serves the boot."""
    x = Xvfb() if display is None else None
    prefix = Prefix(path, display or x.display)
    try:
        prefix.boot()
        register_tahoma(prefix)
        prefix.seed_services(fixture.seeds())
        prefix.import_reg(fixture.snapshot_sources_reg())
    finally:
        prefix.close()
        if x:
            x.close()


# ---------------------------------------------------------------------------
# The command line.

def run_program(prefix, program, args, seconds):
    """Runs one Windows program to its end with the server already started;
    returns its exit code."""
    # A quick first process takes the start-up of services.exe and its kind,
    # which inherit that process's handles, not our standard error.
    prefix.wine("cmd", "/c", "exit", seconds=60)
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(["timeout", "-k", "5", str(seconds), "wine", program, *args], env=prefix.env,
                              stdin=subprocess.DEVNULL, stdout=out).returncode
        out.seek(0)
        sys.stdout.buffer.write(out.read().replace(b"\r", b""))
        sys.stdout.flush()
    if code == 124:
        print("FAIL %s did not end within %d s" % (program, seconds), file=sys.stderr)
    return code


def seeds_from(path):
    """{name: start type} from "NAME START" lines."""
    seeds = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                seeds[parts[0]] = int(parts[1])
    return seeds


def main(argv):
    ap = argparse.ArgumentParser(prog="wineenv.py", description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    for name in ("run-in-fresh-prefix", "run"):
        p = sub.add_parser(name)
        p.add_argument("--timeout", type=int, default=900, help="seconds the program may take")
        p.add_argument("prefix")
        p.add_argument("program")
        p.add_argument("args", nargs=argparse.REMAINDER)
    p = sub.add_parser("boot")
    p.add_argument("--version", help="the Windows version programs see: winxp, win2k, ...")
    p.add_argument("--graphics", help="the graphics driver, e.g. null for none")
    p.add_argument("prefix")
    p = sub.add_parser("seed-services")
    p.add_argument("prefix")
    p.add_argument("list")
    p = sub.add_parser("import")
    p.add_argument("prefix")
    p.add_argument("file")
    a = ap.parse_args(argv)

    prefix = Prefix(a.prefix)
    # An interrupted run still ends its processes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        if a.command in ("run-in-fresh-prefix", "boot"):
            prefix.boot()
        else:
            if not os.path.isdir(prefix.path):
                raise E2EError("no prefix at %s" % prefix.path)
            prefix.start_server()
        if a.command == "boot":
            if a.version:
                prefix.set_windows_version(a.version)
            if a.graphics:
                prefix.import_reg('[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\n"Graphics"="%s"\n'
                                  % a.graphics)
        elif a.command == "seed-services":
            prefix.seed_services(seeds_from(a.list))
        elif a.command == "import":
            with open(a.file, encoding="latin-1") as f:
                text = f.read()
            prefix.import_reg(text[len("REGEDIT4"):] if text.startswith("REGEDIT4") else text)
        else:
            return run_program(prefix, a.program, a.args, a.timeout)
        return 0
    except E2EError as e:
        print("FAIL %s" % e, file=sys.stderr)
        return 2
    finally:
        prefix.close()
        if a.command == "run-in-fresh-prefix":
            remove_prefix(prefix.path)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
