"""The Python binding's speed, next to the C API it calls, in one process.

    cmake --preset bench && cmake --build build/bench --target talvex_peer_python
    taskset -c 8-11 /usr/bin/python3 python/bench/peer_bench.py build/bench

Prints, each the median of --repeat runs (C and Python runs interleaved):
  - 1 MiB AES open: microseconds per call through Peer.open_aes and through the C function
    talvex_peer_open_aes (called with ctypes into a buffer made once; the ctypes call adds
    about a microsecond), and their ratio: the binding's own work is the rest of the call;
  - AES opens a second, in total, from 1 and from 4 threads sharing one Peer, and the ratio:
    16 bytes, 16 KiB (both below the size from which an AES open gives up the interpreter
    lock), 64 KiB and 1 MiB (above it); and the C API's own at 1 MiB (through ctypes, which
    gives up the lock, into a buffer of each thread's own), the machine's limit for the binding;
    and, as a control, a call of the interpreter's own that keeps the lock, bytes(16): what 4
    threads of such calls reach is the interpreter's limit for the short calls.
The thread figures need 4 CPUs (taskset); fewer are refused. Short calls keep the interpreter
lock, so 4 threads can at best match 1 thread's rate; the interpreter's forced hand-over of the
lock between threads (every switch interval, 5 ms by default) is what they lose to it, which
--switch-interval shows.
"""
import argparse
import ctypes
import os
import pathlib
import statistics
import sys
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]


def per_call(fn, seconds):
    """Seconds per call of fn, over about `seconds`."""
    n, start = 0, time.perf_counter()
    while True:
        for _ in range(8):
            fn()
        n += 8
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / n


def rate(fn, threads, seconds):
    """Calls a second, in total, of fn from `threads` threads at once."""
    counts = [0] * threads
    go = threading.Barrier(threads + 1)
    stop = [False]

    def work(i):
        go.wait()
        n = 0
        while not stop[0]:
            for _ in range(8):
                fn()
            n += 8
        counts[i] = n

    pool = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for t in pool:
        t.start()
    go.wait()
    start = time.perf_counter()
    time.sleep(seconds)
    stop[0] = True
    for t in pool:
        t.join()
    return sum(counts) / (time.perf_counter() - start)


def c_opener(library, peer_handle_of, envelope):
    """A call of talvex_peer_open_aes through ctypes into a buffer made once."""
    lib = ctypes.CDLL(library)
    fn = lib.talvex_peer_open_aes
    fn.restype = ctypes.c_int
    fn.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                   ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                   ctypes.c_void_p, ctypes.c_void_p]
    handle = peer_handle_of(lib)
    mine = threading.local()  # a buffer of each thread's own

    def call():
        if not hasattr(mine, "out"):
            mine.out = ctypes.create_string_buffer(len(envelope))
            mine.n = ctypes.c_size_t()
        if fn(handle, envelope, len(envelope), 0, mine.out, len(envelope), ctypes.byref(mine.n),
              None, None) != 0:
            raise RuntimeError("the C API refused the envelope")

    return call


def c_handle(deployment):
    """A library handle of the C API's own, for the C figures."""
    def make(lib):
        class Config(ctypes.Structure):
            _fields_ = [("deployment_file", ctypes.c_char_p)] + [
                (name, t) for name, t in (
                    ("deployment_json", ctypes.c_char_p), ("deployment_json_len", ctypes.c_size_t),
                    ("seal_key_file", ctypes.c_char_p), ("seal_key_pem", ctypes.c_char_p),
                    ("seal_key_pem_len", ctypes.c_size_t), ("open_key_file", ctypes.c_char_p),
                    ("open_key_pem", ctypes.c_char_p), ("open_key_pem_len", ctypes.c_size_t))]
        config = Config(deployment_file=os.fsencode(deployment))
        handle = ctypes.c_void_p()
        lib.talvex_peer_new.argtypes = [ctypes.POINTER(Config), ctypes.POINTER(ctypes.c_void_p),
                                        ctypes.c_void_p]
        if lib.talvex_peer_new(ctypes.byref(config), ctypes.byref(handle), None) != 0:
            raise RuntimeError("the C API refused the deployment")
        return handle
    return make


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=str(REPO / "build" / "bench"),
                        help="the build directory whose python/ holds the package")
    parser.add_argument("--deployment", default=str(REPO / "deploy" / "dev" / "deployment.json"))
    parser.add_argument("--repeat", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=0.5, help="length of one run")
    parser.add_argument("--switch-interval", type=float,
                        help="sys.setswitchinterval() for the thread figures (default: the "
                        "interpreter's, %g s)" % sys.getswitchinterval())
    args = parser.parse_args()
    if args.switch_interval:
        sys.setswitchinterval(args.switch_interval)
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    import talvex_peer

    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        sys.exit("the thread figures need 4 CPUs; this process may use %s" % cpus)
    print("CPUs %s; library %s %s; switch interval %g s"
          % (cpus, talvex_peer._INSTALLED_LIBRARY, talvex_peer.version(),
             sys.getswitchinterval()))
    peer = talvex_peer.Peer(deployment=args.deployment)
    big = peer.seal_aes(os.urandom(1 << 20))
    small = peer.seal_aes(os.urandom(16))
    assert len(peer.open_aes(big)) == 1 << 20

    c_big = c_opener(talvex_peer._INSTALLED_LIBRARY, c_handle(args.deployment), big)
    py_big = lambda: peer.open_aes(big)  # noqa: E731
    c_small = c_opener(talvex_peer._INSTALLED_LIBRARY, c_handle(args.deployment), small)
    py_small = lambda: peer.open_aes(small)  # noqa: E731

    c_us, py_us, ratios, cs_us, pys_us = [], [], [], [], []
    for _ in range(args.repeat):
        c_us.append(per_call(c_big, args.seconds) * 1e6)
        py_us.append(per_call(py_big, args.seconds) * 1e6)
        ratios.append(c_us[-1] / py_us[-1])
        cs_us.append(per_call(c_small, args.seconds) * 1e6)
        pys_us.append(per_call(py_small, args.seconds) * 1e6)
    c, py, ratio = statistics.median(c_us), statistics.median(py_us), statistics.median(ratios)
    print("1 MiB open, one thread: Python %.1f us a call, C API %.1f us; Python at %.3fx the "
          "C API (median of the runs' ratios, from %.3f to %.3f)"
          % (py, c, ratio, min(ratios), max(ratios)))
    cs, pys = statistics.median(cs_us), statistics.median(pys_us)
    print("16-byte open, one thread: Python %.3f us a call, C API (through ctypes) %.3f us"
          % (pys, cs))

    mid = {n: peer.seal_aes(os.urandom(n)) for n in (16384, 65536)}
    print("(AES envelopes from %d bytes on are opened without the interpreter lock)"
          % talvex_peer._peer.RELEASE_FROM_AES)
    for label, fn in (("16-byte", py_small), ("16 KiB", lambda: peer.open_aes(mid[16384])),
                      ("64 KiB", lambda: peer.open_aes(mid[65536])), ("1 MiB", py_big),
                      ("C API (ctypes), 1 MiB", c_big),
                      ("control: bytes(16), no binding: calls", lambda: bytes(16))):
        one, four, ratios = [], [], []
        for _ in range(args.repeat):
            one.append(rate(fn, 1, args.seconds))
            four.append(rate(fn, 4, args.seconds))
            ratios.append(four[-1] / one[-1])
        r1, r4 = statistics.median(one), statistics.median(four)
        noun = "" if label.endswith("calls") else " opens"
        print("%s%s a second, in total: 1 thread %s, 4 threads %s: %.2fx (median of the "
              "runs' ratios, from %.2f to %.2f)"
              % (label, noun, format(round(r1), ","), format(round(r4), ","),
                 statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
