"""What every process on the machine did to one file, as the kernel tells
it through inotify: which opens, reads and closes in order. It needs no
tracing of the processes, so it sees through mount namespaces and sandboxes
alike (the watch is on the file's inode).

    with FileEvents(path) as events:
        ...                       # anything that may open the file
    events.opens()                # how many times it was opened
"""
import ctypes
import os
import struct

IN_ACCESS = 0x001
IN_CLOSE_WRITE = 0x008
IN_CLOSE_NOWRITE = 0x010
IN_OPEN = 0x020
IN_Q_OVERFLOW = 0x4000
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC

_libc = ctypes.CDLL(None, use_errno=True)
_EVENT = struct.Struct("iIII")


class FileEvents:
    def __init__(self, path):
        self.path = path
        self.events = []
        self._fd = None

    def __enter__(self):
        self._fd = _libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = IN_OPEN | IN_ACCESS | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE
        if _libc.inotify_add_watch(self._fd, os.fsencode(self.path), mask) < 0:
            err = ctypes.get_errno()
            os.close(self._fd)
            raise OSError(err, "inotify_add_watch", self.path)
        return self

    def __exit__(self, *exc):
        self._drain()
        os.close(self._fd)
        return False

    def _drain(self):
        while True:
            try:
                chunk = os.read(self._fd, 65536)
            except BlockingIOError:
                return
            at = 0
            while at < len(chunk):
                _, mask, _, size = _EVENT.unpack_from(chunk, at)
                at += _EVENT.size + size
                if mask & IN_Q_OVERFLOW:
                    raise AssertionError("inotify lost events on " + self.path)
                for bit, name in ((IN_OPEN, "open"), (IN_ACCESS, "read"), (IN_CLOSE_WRITE, "close"),
                                  (IN_CLOSE_NOWRITE, "close")):
                    if mask & bit:
                        self.events.append(name)

    def opens(self):
        return self.events.count("open")

    def reading_opens(self):
        """How many of the opens read the file, for opens that do not
        overlap: the reads after one open count once (the kernel folds reads
        that follow each other into one event)."""
        count, reading = 0, False
        for name in self.events:
            if name == "read" and not reading:
                count, reading = count + 1, True
            elif name == "open":
                reading = False
        return count
