"""Thread starts refused on demand, in a child process.

A filter of system calls makes the kernel refuse clone and clone3 with a
chosen error number: EAGAIN as at the limit on threads (RLIMIT_NPROC, which
does not bind root, or a container's limit on tasks), ENOMEM as where the
kernel has no memory for a new task, EPERM as a sandbox's policy refuses
them. The filter cannot be undone, so only a child process that starts no
thread of its own afterwards sets it; the child processes of the tests
import this module (`sys.path` gets this directory first).
"""
import ctypes
import errno
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The system calls that start a thread (clone, clone3) and the one that sets
# a filter for every thread of the process (seccomp), by machine.
THREAD_STARTS = {"x86_64": (56, 435, 317), "aarch64": (220, 435, 277)}

ERRORS = {"EAGAIN": errno.EAGAIN, "ENOMEM": errno.ENOMEM, "EPERM": errno.EPERM}

_PR_SET_NO_NEW_PRIVS, _PR_SET_SECCOMP, _SECCOMP_MODE_FILTER = 38, 22, 2
_SECCOMP_SET_MODE_FILTER, _SECCOMP_FILTER_FLAG_TSYNC = 1, 1


def machine_known():
    return os.uname().machine in THREAD_STARTS


def refuse_thread_starts(error=errno.EAGAIN, every_thread=False):
    """From now on clone and clone3 fail with `error`: on the calling thread
    and the threads it starts, or, with every_thread, on every thread the
    process has (a backend's job-queue worker started before, say). False
    where the system refuses the filter."""
    clone, clone3, seccomp = THREAD_STARTS[os.uname().machine]
    # Load the call's number; refuse clone and clone3 with the error; allow the rest.
    ops = [(0x20, 0, 0, 0), (0x15, 2, 0, clone), (0x15, 1, 0, clone3), (0x06, 0, 0, 0x7FFF0000),
           (0x06, 0, 0, 0x00050000 | error)]
    code = ctypes.create_string_buffer(b"".join(struct.pack("=HBBI", *op) for op in ops))

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    program = Program(len(ops), ctypes.addressof(code))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    if libc.prctl(_PR_SET_NO_NEW_PRIVS, 1, None, 0, 0) != 0:
        return False
    if every_thread:
        libc.syscall.argtypes = [ctypes.c_long, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
        return libc.syscall(seccomp, _SECCOMP_SET_MODE_FILTER, _SECCOMP_FILTER_FLAG_TSYNC,
                            ctypes.addressof(program)) == 0
    return libc.prctl(_PR_SET_SECCOMP, _SECCOMP_MODE_FILTER, ctypes.addressof(program), 0, 0) == 0
