#!/usr/bin/env python3
"""Records what a program writes to its terminal, as a fixture for the
differential suite: runs the program on a pseudo-terminal of a given size
with TERM=xterm-256color, types the given keys with pauses, and stores the
output bytes in the order they arrived.

usage: record.py NAME COLS ROWS KEYS_JSON -- COMMAND...
KEYS_JSON is a list of [delay_seconds, text] pairs typed after the delay.
The fixture is written to fixtures/NAME.json."""
import json
import os
import pty
import select
import struct
import sys
import termios
import fcntl
import time


def main():
    name, cols, rows, keys = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), json.loads(sys.argv[4])
    command = sys.argv[sys.argv.index("--") + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.environ["COLORTERM"] = "truecolor"
        os.environ["LANG"] = "C.UTF-8"
        os.execvp(command[0], command)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    chunks = []
    pending = list(keys)
    next_at = time.monotonic() + (pending[0][0] if pending else 0)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        timeout = max(0.0, next_at - time.monotonic()) if pending else 0.5
        ready, _, _ = select.select([fd], [], [], timeout)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            chunks.append(data)
        elif pending and time.monotonic() >= next_at:
            os.write(fd, pending.pop(0)[1].encode())
            if pending:
                next_at = time.monotonic() + pending[0][0]
        elif not pending:
            # Nothing more to type: wait for the program to end.
            if os.waitpid(pid, os.WNOHANG)[0] != 0:
                break
    try:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass
    fixture = {"name": name, "cols": cols, "rows": rows, "command": " ".join(command),
               "steps": [{"w": c.hex()} for c in chunks]}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", name + ".json")
    with open(path, "w") as f:
        json.dump(fixture, f, indent=0)
        f.write("\n")
    print(f"{path}: {sum(len(c) for c in chunks)} bytes in {len(chunks)} chunks")


if __name__ == "__main__":
    main()
