"""The server's side of the device protocol, over libtalvex_peer.

    from talvex_peer import ConfigurationError, Peer, Refused

    peer = Peer(deployment="deployment.json", seal_key="seal-key.pem", open_key="open-key.pem")
    payload = peer.open_aes(envelope)          # bytes in, bytes out
    reply = peer.seal_rsa(b"door=open")         # for the devices to open

A deployment or key is a path (str or os.PathLike) or its text as bytes. Envelopes and payloads
are bytes-like objects (bytes, bytearray, memoryview; a text envelope may also be a str); any
other type raises TypeError. Every refusal raises Refused, a ValueError, with the library's
reason; Refused.status is the library's status code. A deployment or key that Peer() cannot read
or refuses raises ConfigurationError, a kind of Refused, whose message gives the reason (for a
file that cannot be read, the system's).

One Peer may be used from many threads at once. close() (or leaving a with block) releases the
handle once the calls running on it have finished; later calls raise ValueError.

The library (libtalvex_peer.so.2) is found, in this order, through the `library` argument, the
TALVEX_PEER_LIBRARY environment variable, the library this package was installed with (recorded
by pip install or cmake --install), and the system's library search path.
"""
import os

from . import _peer

try:
    from ._location import LIBRARY as _INSTALLED_LIBRARY
except ImportError:  # a source tree: no library recorded
    _INSTALLED_LIBRARY = None

__all__ = ["ConfigurationError", "Opened", "Peer", "Refused", "LibraryNotFound", "version"]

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

SONAME = _peer.SONAME


class Refused(ValueError):
    """The library refused: an envelope that does not open, a payload size, a deployment or key."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class ConfigurationError(Refused):
    """Peer() refused its deployment or a key: a file that cannot be read (with the system's
    reason), a deployment that is not valid, a key that is not the deployment's."""


class LibraryNotFound(OSError):
    """libtalvex_peer could not be loaded from any of the places the binding looks."""


class Opened:
    """An opened envelope, from open_*(..., info=True).

    payload          the payload (bytes)
    version          1 or 2 for AES and text envelopes, 0 for RSA envelopes
    padding_checked  how many padding bytes were checked to decrypt to zero: 0 when the payload
                     fills its last block, so that damage or another deployment goes unseen
    padding_zero     True when every checked padding byte decrypted to zero (with
                     accept_damaged=True it can be False)
    session_key      the sender's 16-byte session key (left out of repr())
    """

    __slots__ = ("payload", "version", "padding_zero", "padding_checked", "session_key")

    def __init__(self, payload, version, padding_zero, padding_checked, session_key):
        self.payload = payload
        self.version = version
        self.padding_zero = bool(padding_zero)
        self.padding_checked = padding_checked
        self.session_key = session_key

    def __repr__(self):
        return "Opened(payload=<%d bytes>, version=%d, padding_checked=%d, padding_zero=%s)" % (
            len(self.payload), self.version, self.padding_checked, self.padding_zero)


_peer._setup(Refused, Opened)

_libraries = {}


def _candidates(library):
    """(path, how it was chosen) in the order they are tried."""
    if library is not None:
        return [(library, "the library argument")]
    env = os.environ.get("TALVEX_PEER_LIBRARY")
    if env:
        return [(env, "TALVEX_PEER_LIBRARY")]
    found = []
    if _INSTALLED_LIBRARY:
        found.append((_INSTALLED_LIBRARY, "the library this package was installed with"))
    found.append((SONAME, "the system's library search path"))
    return found


def _load(library=None):
    if library is not None and not isinstance(library, (str, bytes, os.PathLike)):
        raise TypeError("library must be a path, not %s" % type(library).__name__)
    key = library if library is None else os.fsdecode(library)
    if key is not None and "\0" in key:
        raise ValueError("library: a path must not contain a NUL byte")
    if key in _libraries:
        return _libraries[key]
    tried = []
    for path, how in _candidates(key):
        path = os.fsdecode(path)
        if path in _libraries:
            lib = _libraries[path]
            break
        try:
            lib = _peer.Library(path)
        except OSError as e:
            tried.append("  %s (%s): %s" % (path, how, e))
            continue
        _libraries[path] = lib
        break
    else:
        raise LibraryNotFound(
            "libtalvex_peer could not be loaded; tried:\n%s\n"
            "Point the binding at it in one of these ways: Peer(..., library=PATH) or "
            "version(library=PATH); the environment variable TALVEX_PEER_LIBRARY=PATH; "
            "reinstall this package against it (pip install records the library that "
            "pkg-config finds for talvex-peer, so set PKG_CONFIG_PATH to its lib/pkgconfig; "
            "cmake --install records the library installed with it); or put %s on the "
            "system's library search path (ldconfig, LD_LIBRARY_PATH)."
            % ("\n".join(tried), SONAME))
    _libraries[key] = lib
    return lib


def version(library=None):
    """The C library's version, "MAJOR.MINOR.PATCH"."""
    return _load(library).version()


def _source(value, what):
    """(path, text) as bytes for a path or the text itself; (None, None) for None."""
    if value is None:
        return None, None
    if isinstance(value, (bytes, bytearray, memoryview)):
        return None, bytes(value)
    if isinstance(value, (str, os.PathLike)):
        path = os.fsencode(value)
        if b"\0" in path:
            raise ValueError("%s: a path must not contain a NUL byte" % what)
        return path, None
    raise TypeError("%s must be a path (str or os.PathLike) or its text as bytes, not %s"
                    % (what, type(value).__name__))


class Peer(_peer.PeerBase):
    """A deployment and, optionally, the private keys of its two RSA moduli.

    seal_key, the private key of rsa.seal_modulus, opens RSA envelopes devices sealed;
    open_key, that of rsa.open_modulus, seals RSA envelopes for devices.

    open_aes(envelope, accept_damaged=False, info=False), open_text(text, ...) and
    open_rsa(envelope, ...) return the payload, or with info=True an Opened record;
    seal_aes(data, version=1), seal_text(data, version=1) (a str) and seal_rsa(data) return
    the envelope.
    """

    __slots__ = ()

    def __init__(self, deployment, seal_key=None, open_key=None, library=None):
        if deployment is None:
            raise TypeError("a deployment is required")
        sources = []
        for value, what in ((deployment, "deployment"), (seal_key, "seal_key"),
                            (open_key, "open_key")):
            sources.extend(_source(value, what))
        lib = _load(library)
        try:
            self._init(lib, *sources)
        except Refused as e:
            raise ConfigurationError(e.status, str(e)) from None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
