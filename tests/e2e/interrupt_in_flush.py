#!/usr/bin/env python3
"""interrupt_in_flush.py [--at create] SIGNAL PROGRAM [ARG...]: runs PROGRAM
under ptrace and sends it SIGNAL once its first fsync begins (with --at
create: once it begins to create its temporary file, the first openat with
O_CREAT and O_EXCL of a name that starts with ".sector-"), then ends with
PROGRAM's status (a signal that ended PROGRAM ends this script too).

The signal is sent while the call's entry is stopped, so that it is there
when the call returns.  Where the signal's handler starts a thread of its
own (Wine turns SIGINT into Ctrl+C and runs the console's handlers on a new
thread), the interrupted thread is held at its next system call, once the
handler returned, until that thread has ended the run, waits, or HOLD_S
pass: what a system that runs the handlers at once would do, whatever the
load of this machine.  Only the first thread is traced; x86-64 only."""

import ctypes
import os
import signal
import sys
import time

FSYNC = 74
OPENAT = 257
RT_SIGRETURN = 15
ORIG_RAX = 15 * 8  # offsetof(struct user_regs_struct, orig_rax)
RSI, RDX = 13 * 8, 12 * 8  # openat's path and flags

PTRACE_TRACEME = 0
PTRACE_PEEKUSER = 3
PTRACE_SYSCALL = 24
PTRACE_SETOPTIONS = 0x4200
PTRACE_O_TRACESYSGOOD = 1
PTRACE_O_TRACEEXEC = 0x10
PTRACE_O_EXITKILL = 0x100000
SYSCALL_STOP = signal.SIGTRAP | 0x80
WALL = 0x40000000  # __WALL

HOLD_S = 10     # the interrupted thread held at most this long
QUIET_S = 2     # a handler's thread that does nothing this long waits

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long


def ptrace(request, pid, addr=0, data=0):
    ctypes.set_errno(0)
    r = libc.ptrace(request, pid, ctypes.c_void_p(addr), ctypes.c_void_p(data))
    if r == -1 and ctypes.get_errno() != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
    return r


def caught(pid, sig):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (sig - 1) & 1)
    except OSError:
        pass
    return False


def creates_temporary(pid):
    """Whether the stopped call, an openat, creates the run's temporary file."""
    flags = ptrace(PTRACE_PEEKUSER, pid, RDX)
    if flags & (os.O_CREAT | os.O_EXCL) != os.O_CREAT | os.O_EXCL:
        return False
    try:
        with open(f"/proc/{pid}/mem", "rb") as mem:
            mem.seek(ptrace(PTRACE_PEEKUSER, pid, RSI) & (1 << 64) - 1)
            return mem.read(8) == b".sector-"
    except OSError:
        return False


def threads(pid):
    try:
        return set(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return set()


def activity(pid, tid):
    """What changes while a thread runs or is woken: its state and counts."""
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open(f"/proc/{pid}/task/{tid}/status") as f:
            switches = [l for l in f if "ctxt_switches" in l]
        return fields[0], fields[11], fields[12], tuple(switches)
    except OSError:
        return None


def hold(pid, started):
    """Waits while the threads the handler started work: the run's status
    once it ended meanwhile, or None once they wait or are gone."""
    deadline = time.monotonic() + HOLD_S
    last, quiet_since = None, time.monotonic()
    while time.monotonic() < deadline:
        # a held thread stops at nothing else: what comes is the run's end
        done, status = os.waitpid(pid, os.WNOHANG | WALL)
        if done:
            return status
        now = [a for a in (activity(pid, t) for t in sorted(started)) if a is not None]
        if not now:
            return None
        if now != last or any(a[0] == "R" for a in now):
            last, quiet_since = now, time.monotonic()
        elif time.monotonic() - quiet_since >= QUIET_S:
            return None
        time.sleep(0.01)
    return None


def trace(pid, sig, at):
    """Follows the program's first thread until the run ends; its status."""
    _, status = os.waitpid(pid, WALL)  # the child's own SIGSTOP, before its exec
    ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)
    in_call = sent = hold_next = False
    handlers = []   # the signals whose handlers run, innermost last
    before = set()  # the threads there were when the interrupt came
    inject = 0
    while True:
        try:
            ptrace(PTRACE_SYSCALL, pid, 0, inject)
        except ProcessLookupError:
            pass  # another thread ended the run meanwhile: its end is the next report
        inject = 0
        _, status = os.waitpid(pid, WALL)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            return status
        stop = os.WSTOPSIG(status)
        if stop == SYSCALL_STOP:
            in_call = not in_call
            if not in_call:
                continue
            try:
                nr = ptrace(PTRACE_PEEKUSER, pid, ORIG_RAX)
            except ProcessLookupError:
                continue
            if not sent and (nr == FSYNC if at == "fsync" else nr == OPENAT and creates_temporary(pid)):
                sent = True
                os.kill(pid, sig)  # pending once the call returns
            elif nr == RT_SIGRETURN and handlers:
                hold_next = handlers.pop() == sig and not handlers
            elif hold_next:
                hold_next = False
                started = threads(pid) - before
                if started:
                    held = hold(pid, started)
                    if held is not None:
                        return held
        elif status >> 16 == 0:  # a signal for the thread, not an event (the exec)
            inject = stop
            if caught(pid, stop):
                handlers.append(stop)
                if stop == sig:
                    before = threads(pid)


def main():
    argv = sys.argv[1:]
    at = "fsync"
    if argv[:1] == ["--at"]:
        at, argv = argv[1], argv[2:]
    sig = getattr(signal, argv[0])
    program, args = argv[1], argv[1:]
    pid = os.fork()
    if pid == 0:
        try:
            ptrace(PTRACE_TRACEME, 0)
            os.kill(os.getpid(), signal.SIGSTOP)
            os.execvp(program, args)
        finally:
            os._exit(127)
    status = trace(pid, sig, at)
    if os.WIFSIGNALED(status):
        signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
        os.kill(os.getpid(), os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 1)


if __name__ == "__main__":
    main()
