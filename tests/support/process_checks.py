# SPDX-License-Identifier: MIT
"""What the tests of the real programs look at from outside: which devices a
process holds open, QSerialPort's lock files, and the CPU a process used."""

import os


def holds(pid, path):
    """Whether process `pid` has `path` open (its serial port is open)."""
    fd_dir = f"/proc/{pid}/fd"
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        return False  # gone
    for fd in fds:
        try:
            if os.readlink(os.path.join(fd_dir, fd)) == path:
                return True
        except OSError:
            pass  # closed while we looked
    return False


def lock_file(device):
    """Where QSerialPort keeps its lock for a device under /dev."""
    return "/var/lock/LCK.." + device[len("/dev/"):].replace("/", "_")


def locked_by(device, pid):
    """Whether the device's lock file names `pid`. Only the owner counts: a lock
    of the same name may belong to another test, which got the same pty number
    as soon as this one's was freed."""
    try:
        with open(lock_file(device)) as f:
            return f.readline().strip() == str(pid)
    except OSError:
        return False


def cpu_seconds(pid):
    """User and system CPU of process `pid` so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
