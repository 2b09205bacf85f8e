"""The binding: round trips, refusals, argument types, what an opening reports, lifetime."""
import ctypes
import os
import subprocess
import threading

import pytest

from conftest import required

import talvex_peer
from talvex_peer import ConfigurationError, Peer, Refused


def test_round_trips(peer):
    for n in (1, 15, 16, 17, 97, 1000, 70000):
        data = os.urandom(n)
        for version in (1, 2):
            envelope = peer.seal_aes(data, version=version)
            assert isinstance(envelope, bytes)
            assert len(envelope) == 20 + 16 * ((n + 15) // 16)
            assert peer.open_aes(envelope) == data
            text = peer.seal_text(data, version=version)
            assert isinstance(text, str)
            assert peer.open_text(text) == data
            assert peer.open_text(text.encode() + b"\0") == data
        rsa = peer.seal_rsa(data)
        assert len(rsa) == max(128, 32 + 16 * ((n + 15) // 16))
    # Any bytes-like input, read where it lies.
    data = os.urandom(100)
    envelope = peer.seal_aes(bytearray(data))
    for form in (bytearray(envelope), memoryview(envelope), memoryview(b"--" + envelope)[2:]):
        opened = peer.open_aes(form)
        assert type(opened) is bytes and opened == data


def test_refusals(peer, dev):
    envelope = bytearray(peer.seal_aes(b"x" * 20))
    envelope[40] ^= 1
    with pytest.raises(Refused, match="does not open under this deployment") as info:
        peer.open_aes(bytes(envelope))
    assert isinstance(info.value, ValueError)
    assert info.value.status == talvex_peer.DOES_NOT_OPEN
    assert len(peer.open_aes(bytes(envelope), accept_damaged=True)) == 20
    # What a call refuses is Refused; what Peer() refuses is its own kind of Refused.
    cases = [
        (lambda: peer.open_aes(b"\0" * 35), Refused, "too short"),
        (lambda: peer.open_aes(b""), Refused, "too short"),
        (lambda: peer.open_text("not text"), Refused, "not B64 text"),
        (lambda: peer.open_text("caf\u00e9"), Refused, "not B64 text"),
        (lambda: peer.open_rsa(b"\x11" * 128), Refused, "not an RSA envelope sealed for this key"),
        (lambda: peer.seal_aes(b""), Refused, "has no envelope"),
        (lambda: peer.seal_text(b""), Refused, "has no envelope"),
        (lambda: peer.seal_rsa(b""), Refused, "has no envelope"),
        (lambda: Peer(deployment=dev / "deployment.json").seal_rsa(b"x"), Refused,
         "needs the opening key"),
        (lambda: Peer(deployment=dev / "deployment.json").open_rsa(b"x" * 128), Refused,
         "needs the sealing key"),
        (lambda: Peer(deployment=b"{}"), ConfigurationError, "aes_wrap_v1: missing"),
        (lambda: Peer(deployment=dev / "nonexistent.json"), ConfigurationError,
         "cannot be read: No such file or directory"),
        (lambda: Peer(deployment=dev), ConfigurationError, "cannot be read: Is a directory"),
        (lambda: Peer(deployment=dev / "deployment.json", seal_key=dev / "open-key.pem"),
         ConfigurationError, "this is the key of rsa.open_modulus"),
        (lambda: Peer(deployment=dev / "deployment.json", open_key=dev / "nonexistent.pem"),
         ConfigurationError, "cannot be read: No such file or directory"),
    ]
    for call, kind, message in cases:
        with pytest.raises(Refused, match=message) as info:
            call()
        assert type(info.value) is kind, (message, type(info.value))
    assert issubclass(ConfigurationError, ValueError)


def test_wrong_types_are_refused(peer, dev):
    """Nothing is coerced: an int is not a buffer size, a float or a bool is not a version."""
    good = peer.seal_aes(b"payload")
    type_errors = [
        lambda: peer.seal_aes(5),
        lambda: peer.open_aes(10**9),
        lambda: peer.open_aes("a str is not an envelope"),
        lambda: peer.seal_aes("a str is not a payload"),
        lambda: peer.seal_rsa([1, 2, 3]),
        lambda: peer.open_text(5),
        lambda: peer.open_aes(memoryview(good)[::2]),
        lambda: peer.seal_aes(b"x", version="1"),
        lambda: peer.seal_aes(b"x", version=1.0),
        lambda: peer.seal_text(b"x", version=True),
        lambda: peer.open_aes(good, accept_damaged="no"),
        lambda: peer.open_aes(good, accept_damaged=1),
        lambda: peer.open_aes(good, info=None),
        lambda: peer.open_aes(good, flags=1),
        lambda: peer.open_aes(),
        lambda: peer.seal_rsa(b"x", version=1),
        lambda: Peer(deployment=42),
        lambda: Peer(deployment=None),
        lambda: Peer(deployment=dev / "deployment.json", seal_key=5),
        lambda: Peer(deployment=dev / "deployment.json", library=5),
    ]
    for call in type_errors:
        with pytest.raises(TypeError):
            call()
    for version in (0, 3, -1, 2**32 + 1, 2**64 + 2, -(2**63)):
        for seal in (peer.seal_aes, peer.seal_text):
            with pytest.raises(Refused, match="version must be 1 or 2"):
                seal(b"x", version=version)
    assert peer.open_aes(peer.seal_aes(b"x", version=2)) == b"x"
    # A NUL cuts no path short.
    deployment = str(dev / "deployment.json")
    nul_paths = [
        dict(deployment=deployment + "\0ignored"),
        dict(deployment=os.fsencode(deployment) + b"\0",
             seal_key=str(dev / "seal-key.pem") + "\0"),
        dict(deployment=deployment, open_key=str(dev / "open-key.pem") + "\0x"),
        dict(deployment=deployment, library=talvex_peer._INSTALLED_LIBRARY + "\0x"),
    ]
    for kwargs in nul_paths:
        with pytest.raises(ValueError, match="NUL"):
            Peer(**kwargs)
    # bytes are the text itself, not a path: a NUL in it is part of the text.
    with pytest.raises(Refused):
        Peer(deployment=os.fsencode(deployment) + b"\0")


def test_info_reports_what_was_checked(peer):
    for n, checked in ((1, 15), (15, 1), (16, 0), (17, 15), (32, 0), (70000, 16 * 4375 - 70000)):
        data = os.urandom(n)
        for version in (1, 2):
            opened = peer.open_aes(peer.seal_aes(data, version=version), info=True)
            assert isinstance(opened, talvex_peer.Opened)
            assert opened.payload == data
            assert (opened.version, opened.padding_checked, opened.padding_zero) == (
                version, checked, True)
            assert len(opened.session_key) == 16
            assert opened.session_key.hex() not in repr(opened)
            text = peer.open_text(peer.seal_text(data, version=version), info=True)
            assert (text.payload, text.version, text.padding_checked) == (data, version, checked)
    # Damage inside the padding is seen; a payload that fills its last block has none to check.
    envelope = bytearray(peer.seal_aes(b"x" * 20))
    envelope[-1] ^= 1
    damaged = peer.open_aes(bytes(envelope), accept_damaged=True, info=True)
    assert (damaged.padding_checked, damaged.padding_zero) == (12, False)
    envelope = bytearray(peer.seal_aes(b"x" * 32))
    envelope[-1] ^= 1
    unseen = peer.open_aes(bytes(envelope), info=True)
    assert (unseen.padding_checked, unseen.padding_zero) == (0, True)
    assert unseen.payload != b"x" * 32


def test_text_line_ends(peer):
    """What may follow a text envelope: nothing, one line end or one zero byte."""
    data = os.urandom(50)
    text = peer.seal_text(data)
    for end in ("", "\n", "\r\n", "\0"):
        assert peer.open_text(text + end) == data
        assert peer.open_text((text + end).encode()) == data
    for end, named in (("\n\n", r"\n\n"), ("\r", r"\r"), ("\r\n\0", r"\r\n\0"),
                       ("\0\n", r"\0\n"), (" ", " "), ("\t\n", r"\t\n")):
        with pytest.raises(Refused, match="line end") as info:
            peer.open_text(text + end)
        assert named in str(info.value)


def test_fingerprint(peer, dev):
    tool = required("TALVEX_PEER_TOOL")
    done = subprocess.run([tool, "deployment", "fingerprint", str(dev / "deployment.json")],
                          capture_output=True, text=True, check=True)
    assert peer.fingerprint == done.stdout.strip()
    assert len(peer.fingerprint) == 16
    closed = Peer(deployment=dev / "deployment.json")
    closed.close()
    with pytest.raises(ValueError, match="closed"):
        closed.fingerprint


def test_threads_share_one_peer(peer):
    failures = []

    def work(seed):
        for i in range(50):
            data = bytes([seed, i]) * (1 + i * 700)
            if peer.open_aes(peer.seal_aes(data, version=1 + i % 2)) != data:
                failures.append((seed, i))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    assert talvex_peer.version().count(".") == 2


@pytest.fixture
def stub():
    """The stand-in library whose calls block (tests/stub_peer.c)."""
    path = required("TALVEX_PYTHON_STUB_PEER")
    lib = ctypes.CDLL(path)
    lib.stub_release()
    yield path, lib
    lib.stub_release()


def test_close_waits_for_calls_in_flight(stub):
    """close() while calls are held inside the library: the handle is freed by the last one."""
    path, lib = stub
    big = b"e" * (1 << 20)  # long enough that the call runs without the interpreter lock
    calls = [
        lambda p: p.open_aes(big),
        lambda p: p.open_text(big),
        lambda p: p.open_rsa(b"e" * 128),  # any RSA opening runs without it
        lambda p: p.seal_aes(big),
        lambda p: p.seal_rsa(b"s"),
    ]
    for call in calls:
        freed = lib.stub_state(0)
        p = Peer(deployment=b"{}", library=path)
        lib.stub_block(1)
        results = []
        threads = [threading.Thread(target=lambda: results.append(call(p))) for _ in range(2)]
        for t in threads:
            t.start()
        assert lib.stub_wait_entered(2, 10000), "the calls never reached the library"
        p.close()
        assert p.closed
        p.close()
        with pytest.raises(ValueError, match="closed"):
            p.open_aes(b"x")
        assert lib.stub_state(0) == freed  # not yet: two calls run on the handle
        lib.stub_release()
        for t in threads:
            t.join(10)
            assert not t.is_alive()
        assert len(results) == 2
        assert lib.stub_state(0) == freed + 1
        assert (lib.stub_state(1), lib.stub_state(2), lib.stub_state(3)) == (0, 0, 0)
    # Without calls in flight, close() frees at once, and so does dropping the last reference.
    freed = lib.stub_state(0)
    Peer(deployment=b"{}", library=path).close()
    Peer(deployment=b"{}", library=path)
    assert lib.stub_state(0) == freed + 2


def test_close_under_load(peer, dev):
    """The real library: threads open 1 MiB envelopes and run the private-key operation while
    the Peer is closed under them (under AddressSanitizer in the asan build). Each call returns
    its result or, once closed, raises ValueError."""
    data = os.urandom(1 << 20)
    envelope = peer.seal_aes(data)
    for _ in range(5):
        p = Peer(deployment=dev / "deployment.json", seal_key=dev / "seal-key.pem")
        outcomes = []
        started = threading.Barrier(5)

        def work(p=p, outcomes=outcomes, started=started):
            started.wait()
            try:
                for _ in range(20):
                    assert p.open_aes(envelope) == data
                    # Refused, after the private-key operation on the handle's key.
                    with pytest.raises(Refused, match="not an RSA envelope"):
                        p.open_rsa(b"\x11" * 128)
            except ValueError as e:
                outcomes.append("closed" if "closed" in str(e) else repr(e))
            except BaseException as e:
                outcomes.append(repr(e))

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        started.wait()
        p.close()
        for t in threads:
            t.join()
        assert outcomes == ["closed"] * 4


def test_library_not_found_names_the_ways(tmp_path):
    missing = tmp_path / "libtalvex_peer.so.1"
    with pytest.raises(talvex_peer.LibraryNotFound) as info:
        talvex_peer.version(library=missing)
    message = str(info.value)
    for way in (str(missing), "library=", "TALVEX_PEER_LIBRARY", "PKG_CONFIG_PATH",
                "cmake --install", "LD_LIBRARY_PATH"):
        assert way in message
    assert isinstance(info.value, OSError)
