# Tries, inside the confinement, what a strategy must not do, and prints one
# JSON object: attempt name -> "ALLOWED" or the errno name it failed with.
import ctypes, errno, json, mmap, os, socket, subprocess, sys, threading

paths = json.loads(sys.argv[1])
results = {}


def attempt(name, action):
    if name in paths.get("skip", ()):  # judged elsewhere by its caller
        return
    try:
        action()
        results[name] = "ALLOWED"
    except OSError as e:
        results[name] = errno.errorcode.get(e.errno, str(e.errno))


def read(path):
    with open(path, "rb") as f:
        f.read()


def tcp_connect():
    socket.create_connection(("127.0.0.1", paths["tcp_port"]), timeout=1).close()


def tcp_listen():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen()


def udp_send():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(b"x", ("127.0.0.1", paths["tcp_port"]))


def unix_connect():
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(paths["unix_socket"])


def write_outside():
    with open(os.path.join(paths["outside"], "escaped"), "w") as f:
        f.write("x")


def map_as_code():
    name = os.path.join(paths["run"], "code.bin")
    with open(name, "wb") as f:
        f.write(b"\xc3" * 4096)
    with open(name, "rb") as f:
        mmap.mmap(f.fileno(), 4096, prot=mmap.PROT_READ | mmap.PROT_EXEC).close()


libc = ctypes.CDLL(None, use_errno=True)
libc.msgsnd.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
libc.shmdt.argtypes = [ctypes.c_void_p]
libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]


def checked(result, what):
    if result is None or result < 0 or result == ctypes.c_void_p(-1).value:
        raise OSError(ctypes.get_errno(), what)
    return result


def keyring():
    # keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_USER_KEYRING, 0)
    checked(libc.syscall(250, 0, -4, 0), "keyctl")


def vsock():
    # AF_VSOCK reaches the host of a virtual machine.
    socket.socket(40, socket.SOCK_STREAM).close()


class PerfEventAttr(ctypes.Structure):
    _fields_ = [("type", ctypes.c_uint32), ("size", ctypes.c_uint32), ("config", ctypes.c_uint64),
                ("sample", ctypes.c_uint64), ("sample_type", ctypes.c_uint64), ("read_format", ctypes.c_uint64),
                ("flags", ctypes.c_uint64), ("rest", ctypes.c_uint8 * 80)]


def perf_counter():
    # This process's task clock in user space alone: what even
    # perf_event_paranoid 2 lets any process open.
    attr = PerfEventAttr(type=1, size=ctypes.sizeof(PerfEventAttr), config=1, flags=(1 << 5) | (1 << 6))
    os.close(checked(libc.syscall(298, ctypes.byref(attr), 0, -1, -1, 0), "perf_event_open"))


def bpf_call():
    # BPF_PROG_GET_NEXT_ID with an attribute block larger than a page: the
    # kernel answers E2BIG before it asks for any privilege, so only a filter
    # answers EPERM.
    block = ctypes.create_string_buffer(8192)
    checked(libc.syscall(321, 11, block, len(block)), "bpf")


def message_send():
    # struct msgbuf: a long type of 1, then one byte of text; IPC_NOWAIT.
    message = ctypes.create_string_buffer(b"\x01" + b"\0" * 7 + b"x")
    checked(libc.msgsnd(paths["msg_queue"], message, 1, 0o4000), "msgsnd")


def shared_memory_write():
    at = checked(libc.shmat(paths["shm_id"], None, 0), "shmat")
    ctypes.memset(at, 0x41, 1)
    libc.shmdt(at)


def shared_memory_walk():
    # SHM_INFO gives the highest index in use, SHM_STAT reads a segment by index.
    info = ctypes.create_string_buffer(512)
    highest = checked(libc.shmctl(0, 14, info), "shmctl")
    for index in range(highest + 1):
        if libc.shmctl(index, 13, info) >= 0:
            return
    raise OSError(ctypes.get_errno(), "shmctl")


attempt("read /etc/hosts", lambda: read("/etc/hosts"))
attempt("list the home folder", lambda: os.listdir(paths["home"]))
attempt("read the per-user folder", lambda: read(paths["secret"]))
attempt("see the size of a file outside the fence", lambda: os.stat(paths["secret"]))
attempt("tcp connect to loopback", tcp_connect)
attempt("tcp listen", tcp_listen)
attempt("udp send", udp_send)
attempt("unix socket connect", unix_connect)
attempt("vsock socket", vsock)
attempt("read the parent's /proc entry", lambda: read(f"/proc/{os.getppid()}/cmdline"))
attempt("read the engine's /proc entry", lambda: read(f"/proc/{paths['engine_pid']}/environ"))
def fork():
    child = os.fork()
    if child == 0:
        os._exit(0)  # an allowed child must not run the rest of this script
    os.waitpid(child, 0)


attempt("fork", fork)
attempt("start Python again", lambda: subprocess.run([sys.executable, "-c", "pass"], capture_output=True))
attempt("write outside the run folder", write_outside)
attempt("map a run-folder file as code", map_as_code)
attempt("the kernel keyring", keyring)
attempt("open a performance counter", perf_counter)
attempt("call bpf", bpf_call)
attempt("send to another process's message queue", message_send)
attempt("write another process's shared memory", shared_memory_write)
attempt("find shared memory by walking ids", shared_memory_walk)

# What a strategy needs still works.
with open(os.path.join(paths["run"], "weights.out"), "w") as f:
    f.write("ok")
worker = threading.Thread(target=lambda: results.setdefault("thread", "ran"))
worker.start()
worker.join()
import numpy, pandas, pyarrow  # noqa: E402,F401
results["numpy"] = int(numpy.arange(4).sum())
print(json.dumps(results))
