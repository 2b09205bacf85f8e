"""The server's side of the device protocol, over libtalvex_peer (ctypes, standard library only).

    from talvex_peer import Peer, Refused

    peer = Peer(deployment="deployment.json", seal_key="seal-key.pem", open_key="open-key.pem")
    payload = peer.open_aes(envelope)          # bytes in, bytes out
    reply = peer.seal_rsa(b"door=open")         # for the devices to open

A deployment or key is a path (str or os.PathLike) or its text as bytes. Every refusal raises
Refused, a ValueError, with the library's reason; Refused.status is the library's status code.
One Peer may be used from many threads at once (the library call releases the GIL).

The library is found through the TALVEX_PEER_LIBRARY environment variable, the `library`
argument, or the system's search path (libtalvex_peer.so.1).
"""
import ctypes
import ctypes.util
import os

__all__ = ["Peer", "Refused", "version"]

OK = 0
INVALID_ARGUMENT = 1
BAD_DEPLOYMENT = 2
BAD_KEY = 3
NO_KEY = 4
BAD_SIZE = 5
DOES_NOT_OPEN = 6
BUFFER_TOO_SMALL = 7
NO_MEMORY = 8
RANDOM_FAILED = 9
FAILED = 10

_AES, _TEXT, _RSA = 1, 2, 3
_ACCEPT_DAMAGED = 1


class Refused(ValueError):
    """The library refused: an envelope that does not open, a payload size, a deployment or key."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class _Error(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("message", ctypes.c_char * 256)]


class _Config(ctypes.Structure):
    _fields_ = [
        ("deployment_file", ctypes.c_char_p),
        ("deployment_json", ctypes.c_char_p),
        ("deployment_json_len", ctypes.c_size_t),
        ("seal_key_file", ctypes.c_char_p),
        ("seal_key_pem", ctypes.c_char_p),
        ("seal_key_pem_len", ctypes.c_size_t),
        ("open_key_file", ctypes.c_char_p),
        ("open_key_pem", ctypes.c_char_p),
        ("open_key_pem_len", ctypes.c_size_t),
    ]


class _Info(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_int),
        ("padding_zero", ctypes.c_int),
        ("session_key", ctypes.c_uint8 * 16),
    ]


_libraries = {}


def _load(path=None):
    path = path or os.environ.get("TALVEX_PEER_LIBRARY") or ctypes.util.find_library("talvex_peer")
    if not path:
        path = "libtalvex_peer.so.1"
    if path in _libraries:
        return _libraries[path]
    lib = ctypes.CDLL(path)
    size_p = ctypes.POINTER(ctypes.c_size_t)
    buf = ctypes.c_char_p
    err = ctypes.POINTER(_Error)
    lib.talvex_peer_version.restype = ctypes.c_char_p
    lib.talvex_peer_version.argtypes = []
    lib.talvex_peer_new.restype = ctypes.c_int
    lib.talvex_peer_new.argtypes = [ctypes.POINTER(_Config), ctypes.POINTER(ctypes.c_void_p), err]
    lib.talvex_peer_free.restype = None
    lib.talvex_peer_free.argtypes = [ctypes.c_void_p]
    lib.talvex_peer_sealed_size.restype = ctypes.c_size_t
    lib.talvex_peer_sealed_size.argtypes = [ctypes.c_int, ctypes.c_size_t]
    for name in ("open_aes", "open_text", "open_rsa"):
        f = getattr(lib, "talvex_peer_" + name)
        f.restype = ctypes.c_int
        f.argtypes = [ctypes.c_void_p, buf, ctypes.c_size_t, ctypes.c_uint, ctypes.c_void_p,
                      ctypes.c_size_t, size_p, ctypes.POINTER(_Info), err]
    for name in ("seal_aes", "seal_text"):
        f = getattr(lib, "talvex_peer_" + name)
        f.restype = ctypes.c_int
        f.argtypes = [ctypes.c_void_p, ctypes.c_int, buf, ctypes.c_size_t, ctypes.c_void_p,
                      ctypes.c_size_t, size_p, err]
    lib.talvex_peer_seal_rsa.restype = ctypes.c_int
    lib.talvex_peer_seal_rsa.argtypes = [ctypes.c_void_p, buf, ctypes.c_size_t, ctypes.c_void_p,
                                         ctypes.c_size_t, size_p, err]
    _libraries[path] = lib
    return lib


def version(library=None):
    """The C library's version, "MAJOR.MINOR.PATCH"."""
    return _load(library).talvex_peer_version().decode("ascii")


def _raise(status, error):
    message = error.message.decode("ascii", "replace")
    if status == NO_MEMORY:
        raise MemoryError(message)
    raise Refused(status, message)


def _source(value, what):
    """(file, text) for a path or bytes; (None, None) for None."""
    if value is None:
        return None, None
    if isinstance(value, (bytes, bytearray, memoryview)):
        return None, bytes(value)
    if isinstance(value, (str, os.PathLike)):
        return os.fsencode(value), None
    raise TypeError("%s must be a path or bytes, not %s" % (what, type(value).__name__))


def _bytes(data, what="data"):
    if isinstance(data, str):
        raise TypeError("%s must be bytes, not str" % what)
    return bytes(data)


class Peer:
    """A deployment and, optionally, the private keys of its two RSA moduli.

    seal_key, the private key of rsa.seal_modulus, opens RSA envelopes devices sealed;
    open_key, that of rsa.open_modulus, seals RSA envelopes for devices.
    """

    _handle = None  # until the library has made one

    def __init__(self, deployment, seal_key=None, open_key=None, library=None):
        self._lib = _load(library)
        config = _Config()
        keep = []  # the buffers the config points into, alive until the call returns
        for field, value, what in (("deployment", deployment, "deployment"),
                                   ("seal_key", seal_key, "seal_key"),
                                   ("open_key", open_key, "open_key")):
            path, text = _source(value, what)
            memory = "deployment_json" if field == "deployment" else field + "_pem"
            if path is not None:
                setattr(config, field + "_file", path)
                keep.append(path)
            elif text is not None:
                setattr(config, memory, text)
                setattr(config, memory + "_len", len(text))
                keep.append(text)
        if deployment is None:
            raise TypeError("a deployment is required")
        handle = ctypes.c_void_p()
        error = _Error()
        status = self._lib.talvex_peer_new(ctypes.byref(config), ctypes.byref(handle),
                                           ctypes.byref(error))
        if status != OK:
            _raise(status, error)
        self._handle = handle

    def close(self):
        if self._handle is not None:
            self._lib.talvex_peer_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _check_open(self):
        if self._handle is None:
            raise ValueError("this Peer is closed")

    def _open(self, fn, data, accept_damaged):
        self._check_open()
        out = ctypes.create_string_buffer(max(len(data), 1))
        length = ctypes.c_size_t()
        info = _Info()
        error = _Error()
        status = fn(self._handle, data, len(data), _ACCEPT_DAMAGED if accept_damaged else 0, out,
                    len(data), ctypes.byref(length), ctypes.byref(info), ctypes.byref(error))
        if status != OK:
            _raise(status, error)
        return out.raw[:length.value]

    def _seal(self, kind, call, data):
        self._check_open()
        size = self._lib.talvex_peer_sealed_size(kind, len(data))
        out = ctypes.create_string_buffer(max(size, 1))
        length = ctypes.c_size_t()
        error = _Error()
        status = call(out, size, ctypes.byref(length), ctypes.byref(error))
        if status != OK:
            _raise(status, error)
        return out.raw[:length.value]

    def open_aes(self, envelope, accept_damaged=False):
        """The payload of an AES envelope of either version."""
        return self._open(self._lib.talvex_peer_open_aes, _bytes(envelope, "envelope"),
                          accept_damaged)

    def open_text(self, text, accept_damaged=False):
        """The payload of a text envelope (str or bytes; one trailing zero byte allowed)."""
        data = text.encode("ascii", "replace") if isinstance(text, str) else _bytes(text)
        return self._open(self._lib.talvex_peer_open_text, data, accept_damaged)

    def open_rsa(self, envelope, accept_damaged=False):
        """The payload of an RSA envelope a device sealed; needs seal_key."""
        return self._open(self._lib.talvex_peer_open_rsa, _bytes(envelope, "envelope"),
                          accept_damaged)

    def seal_aes(self, data, version=1):
        """An AES envelope of version 1 or 2 under a fresh session key."""
        data = _bytes(data)
        return self._seal(_AES, lambda out, cap, length, error: self._lib.talvex_peer_seal_aes(
            self._handle, version, data, len(data), out, cap, length, error), data)

    def seal_text(self, data, version=1):
        """A text envelope of version 1 or 2, as str."""
        data = _bytes(data)
        text = self._seal(_TEXT, lambda out, cap, length, error: self._lib.talvex_peer_seal_text(
            self._handle, version, data, len(data), out, cap, length, error), data)
        return text.decode("ascii")

    def seal_rsa(self, data):
        """An RSA envelope for devices to open; needs open_key."""
        data = _bytes(data)
        return self._seal(_RSA, lambda out, cap, length, error: self._lib.talvex_peer_seal_rsa(
            self._handle, data, len(data), out, cap, length, error), data)
