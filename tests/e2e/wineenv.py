"""An X server, a Wine prefix and its wineserver, owned by one test process.

Everything started here is ended here, by process id. Every Wine call runs
under `timeout`, and every Wine process of a prefix gets the same DISPLAY
(one without it makes later dialogs of that wineserver fail to open).
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import fixture

WINE_CALL_SECONDS = 30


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


class Prefix:
    """A 32-bit Wine prefix with a persistent wineserver started by us."""

    def __init__(self, path, display):
        path = os.path.abspath(path)
        self.path = path
        self.env = dict(os.environ, WINEPREFIX=path, WINEARCH="win32", WINEDEBUG="-all", DISPLAY=display,
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.server = None

    def start_server(self):
        """The wineserver comes first: a Wine process started in the same
        instant as another on a fresh server can hang in start-up."""
        os.makedirs(self.path, exist_ok=True)
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)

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

    def close(self):
        """Ends every Wine process of the prefix and then our wineserver."""
        if self.server is None:
            return
        if self.server.poll() is None:
            subprocess.run(["timeout", "20", "wineserver", "-k"], env=self.env, capture_output=True)
            try:
                self.server.wait(20)
            except subprocess.TimeoutExpired:
                _stop(self.server, "wineserver")
        self.server = None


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


def boot_pristine(path, display=None):
    """Boots a prefix once, installs the policy table's services with their
    seeds and the snapshot sources; scenarios copy it. Without a display an
    Xvfb of our own serves the boot."""
    if os.path.exists(path):
        shutil.rmtree(path)
    x = Xvfb() if display is None else None
    prefix = Prefix(path, display or x.display)
    try:
        prefix.start_server()
        prefix.wine("wineboot", "-i", seconds=180)
        existing = set()
        root = "HKLM\\System\\CurrentControlSet\\Services"
        for line in prefix.wine("reg", "query", root).stdout.splitlines():
            if line.upper().startswith(root.upper().replace("HKLM", "HKEY_LOCAL_MACHINE") + "\\"):
                existing.add(line.rsplit("\\", 1)[1].strip().lower())
        if "rpcss" not in existing:
            raise E2EError("Wine's prefix lists no RpcSs service; the service list could not be read")
        prefix.import_reg(fixture.services_reg(existing) + "\n" + fixture.snapshot_sources_reg())
    finally:
        prefix.close()
        if x:
            x.close()
