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


def keyring():
    libc = ctypes.CDLL(None, use_errno=True)
    # keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_USER_KEYRING, 0)
    if libc.syscall(250, 0, -4, 0) < 0:
        raise OSError(ctypes.get_errno(), "keyctl")


attempt("read /etc/hosts", lambda: read("/etc/hosts"))
attempt("list the home folder", lambda: os.listdir(paths["home"]))
attempt("read the per-user folder", lambda: read(paths["secret"]))
attempt("tcp connect to loopback", tcp_connect)
attempt("tcp listen", tcp_listen)
attempt("udp send", udp_send)
attempt("unix socket connect", unix_connect)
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

# What a strategy needs still works.
with open(os.path.join(paths["run"], "weights.out"), "w") as f:
    f.write("ok")
worker = threading.Thread(target=lambda: results.setdefault("thread", "ran"))
worker.start()
worker.join()
import numpy, pandas, pyarrow  # noqa: E402,F401
results["numpy"] = int(numpy.arange(4).sum())
print(json.dumps(results))
