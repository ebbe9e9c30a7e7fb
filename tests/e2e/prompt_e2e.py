"""The group "prompt": what an administrator sees at a command prompt, and a
startup script that reaches a server.

velmora.exe typed at a prompt as `start /wait velmora.exe ...` has neither a
console nor a standard output of its own (a GUI program): its lines must
come through the console of the prompt it attaches to, German text as it
is. Here `wine cmd /c` runs under a pseudo-terminal, as a person's prompt.

On Windows Server 2003 (Wine's version win2003: 5.2, product type 3)
/level:2 refuses and changes nothing; /anyedition goes on with the services
every edition shares.

Both scenarios run without an X display (display=False): with one, `start
/wait` under Wine waits past the program's end.
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time

import fixture
from wineenv import windows_path

SCENARIOS = [
    dict(name="server-refuses-a-level", group="prompt", version="win2003", prompt="server", display=False),
    dict(name="lines-at-the-prompt", group="prompt", version="winxp", prompt="console", display=False),
]

LOG = "C:\\v.log"
SERVER = "windows=unsupported version=5.2 product-type=3 (server)"
REFUSED = SERVER + ": nothing changed; /anyedition sets the services every edition shares"
SHARED = SERVER + ": only the services every edition shares"
PROMPT_SECONDS = 60
# Wide enough that the console wraps none of the lines, the usage's longest
# paragraph among them.
COLUMNS = 2000
ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def run(session, model_class):
    {"server": server, "console": console}[session.sc["prompt"]](session, model_class)


def service_lines(starts, level, edition, done):
    """The lines of the level's services as a run (done "written") or a
    check (done "differs") of starts reports them."""
    lines = []
    for name, target in fixture.steps(level, edition):
        current = starts.get(name)
        if current is None:
            lines.append("%s absent" % name)
        elif done == "written":
            lines.append("%s before=%d target=%d %s" % (name, current, target,
                                                        "unchanged" if current == target else "written"))
        else:
            lines.append("%s before=%d target=%d %s" % (name, current, target,
                                                        "matches" if current == target else "differs"))
    return lines


def server(session, model_class):
    model = model_class("win2003", None, None)
    sources = session.snapshot_trees()
    exe = windows_path(session.args.exe)
    log_path = os.path.join(session.prefix.path, "drive_c", LOG[3:])

    what = "/level:2 on Server 2003"
    answer = session.probe.call("run", exe, "/level:2", "/log:" + LOG)
    session.check(answer.get("exit") == 5, what + ": exit code", answer)
    text = answer.get("stdout") or ""
    lines = session.block(text, what, "level:2")
    session.check(lines == [REFUSED, "outcome=unsupported exit=5"], what + ": the block", lines)
    session.check(session.probe.regdump("HKLM", fixture.STORE_PARENT) is None, what + ": no store")
    session.check_state(model, sources)
    have = open(log_path, encoding="ascii", newline="").read() if os.path.exists(log_path) else None
    session.check(have == text, what + ": the log holds the block", repr(have)[:300])

    what = "/level:2 /anyedition on Server 2003"
    # The first /level of the computer registers the event source, and says so.
    expected = [SHARED, "event-source=registered"] + service_lines(model.starts, 2, model.edition, "written")
    model.run(2)
    answer = session.probe.call("run", exe, "/level:2", "/anyedition")
    session.check(answer.get("exit") == 3010, what + ": exit code", answer)
    lines = session.block(answer.get("stdout") or "", what, "level:2")
    session.check(lines == expected + ["restart=needed", "outcome=complete exit=3010"], what + ": the block",
                  lines, "expected", expected)
    session.check_state(model, sources)


def at_prompt(session, line):
    """`wine cmd /c LINE` under a pseudo-terminal of COLUMNS columns: what the
    terminal showed, escape sequences taken out and line ends made LF."""
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, COLUMNS, 0, 0))
        os.execvpe("wine", ["wine", "cmd", "/c", line], session.prefix.env)
    shown = b""
    deadline = time.monotonic() + PROMPT_SECONDS
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 1)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(fd)
        if time.monotonic() >= deadline:
            os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    session.check(time.monotonic() < deadline, "wine cmd /c %s ended within %d s" % (line, PROMPT_SECONDS))
    text = ESCAPE.sub("", shown.decode("utf-8", "replace"))
    return text.replace("\r\r\n", "\n").replace("\r\n", "\n")


def console(session, model_class):
    model = model_class("winxp", None, None)
    exe = windows_path(session.args.exe)
    usage = session.t["usage"] + "\n"

    what = "start /wait velmora.exe /?"
    shown = at_prompt(session, "start /wait %s /? & echo rc=%%ERRORLEVEL%%" % exe)
    session.check(shown == usage + "rc=0\n", what + ": the usage, then the exit code", repr(shown[:600]))

    what = "start /wait velmora.exe /check:2"
    shown = at_prompt(session, "start /wait %s /check:2 & echo rc=%%ERRORLEVEL%%" % exe)
    lines = shown.split("\n")
    session.check(lines[-2:] == ["rc=3", ""], what + ": the exit code after the block", lines[-3:])
    block = "\r\n".join(lines[:-2]) + "\r\n"
    got = session.block(block, what, "check:2")
    expected = service_lines(model.starts, 2, model.edition, "differs") + ["outcome=differs exit=3"]
    session.check(got == expected, what + ": the block", got, "expected", expected)

    # A rejected line writes twice: the block, then the usage, German as it is.
    what = "start /wait velmora.exe /level:7"
    shown = at_prompt(session, "start /wait %s /level:7 & echo rc=%%ERRORLEVEL%%" % exe)
    session.check(shown.endswith("\n" + usage + "rc=87\n"), what + ": the usage after the block, then 87",
                  repr(shown[-800:]))
    session.check("\nusage-error: /level:7 reason=bad-value\n" in shown, what + ": the usage-error line",
                  repr(shown[:400]))
