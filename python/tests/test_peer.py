"""The binding: round trips, refusals, and the device library through its Java class."""
import os
import pathlib
import subprocess
import threading

import pytest

from conftest import required

import talvex_peer
from talvex_peer import Peer, Refused

DEV = pathlib.Path(required("TALVEX_DEV_DEPLOYMENT_DIR"))


@pytest.fixture(scope="module")
def peer():
    with Peer(deployment=DEV / "deployment.json", seal_key=str(DEV / "seal-key.pem"),
              open_key=(DEV / "open-key.pem").read_bytes()) as p:
        yield p


def test_round_trips(peer):
    for n in (1, 15, 16, 17, 97, 1000, 70000):
        data = os.urandom(n)
        for version in (1, 2):
            envelope = peer.seal_aes(data, version=version)
            assert len(envelope) == 20 + 16 * ((n + 15) // 16)
            assert peer.open_aes(envelope) == data
            text = peer.seal_text(data, version=version)
            assert isinstance(text, str)
            assert peer.open_text(text) == data
            assert peer.open_text(text.encode() + b"\0") == data
        assert len(peer.seal_rsa(data)) == max(128, 32 + 16 * ((n + 15) // 16))


def test_refusals(peer):
    envelope = bytearray(peer.seal_aes(b"x" * 20))
    envelope[40] ^= 1
    with pytest.raises(Refused, match="does not open under this deployment") as info:
        peer.open_aes(bytes(envelope))
    assert isinstance(info.value, ValueError)
    assert info.value.status == talvex_peer.DOES_NOT_OPEN
    assert len(peer.open_aes(bytes(envelope), accept_damaged=True)) == 20
    cases = [
        (lambda: peer.open_aes(b"\0" * 35), "too short"),
        (lambda: peer.open_text("not text"), "not B64 text"),
        (lambda: peer.open_rsa(b"\x11" * 128), "not an RSA envelope sealed for this key"),
        (lambda: peer.seal_aes(b""), "has no envelope"),
        (lambda: peer.seal_aes(b"x", version=3), "version must be 1 or 2"),
        (lambda: Peer(deployment=b"{}"), "aes_wrap_v1: missing"),
        (lambda: Peer(deployment=DEV / "nonexistent.json"), "cannot be read"),
        (lambda: Peer(deployment=DEV / "deployment.json", seal_key=DEV / "open-key.pem"),
         "this is the key of rsa.open_modulus"),
        (lambda: Peer(deployment=DEV / "deployment.json").seal_rsa(b"x"), "needs the opening key"),
        (lambda: Peer(deployment=DEV / "deployment.json").open_rsa(b"x" * 128),
         "needs the sealing key"),
    ]
    for call, message in cases:
        with pytest.raises(Refused, match=message):
            call()
    with pytest.raises(TypeError):
        peer.open_aes("a str is not an envelope")
    with pytest.raises(TypeError):
        Peer(deployment=42)


def test_threads_share_one_peer(peer):
    failures = []

    def work(seed):
        for i in range(50):
            data = bytes([seed, i]) * (1 + i)
            if peer.open_aes(peer.seal_aes(data, version=1 + i % 2)) != data:
                failures.append((seed, i))

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    assert talvex_peer.version().count(".") == 2


def java(operation, data):
    """Runs one native of the device library through its Java class."""
    command = [required("TALVEX_JAVA"), "-Xcheck:jni",
               "-Djava.library.path=" + required("TALVEX_DEVICE_LIBRARY_DIR"),
               "-cp", required("TALVEX_JAVA_CLASSPATH"), "JavaSide", operation]
    done = subprocess.run(command, input=data, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout


def test_device_library_through_java(peer):
    data = os.urandom(300)
    # The device seals, Python opens.
    for operation in ("aes-seal", "aes-seal-v2"):
        assert peer.open_aes(java(operation, data)) == data
    for operation in ("text-seal", "text-seal-v2"):
        assert peer.open_text(java(operation, data)) == data
    assert peer.open_rsa(java("rsa-seal", data)) == data
    # Python seals, the device opens (version 1: the device opens no other).
    assert java("aes-open", peer.seal_aes(data)) == data
    assert java("text-open", peer.seal_text(data).encode()) == data
    assert java("rsa-open", peer.seal_rsa(data)) == data
