"""The binding against the device library, through its Java class."""
import os
import subprocess

from conftest import required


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
    # What the opening checked: the padding bytes after the payload.
    for n in (40, 96, 300):
        envelope = java("rsa-seal", data[:n])
        opened = peer.open_rsa(envelope, info=True)
        assert (opened.payload, opened.version, opened.padding_zero) == (data[:n], 0, True)
        assert opened.padding_checked == len(envelope) - 32 - n
    # Python seals, the device opens (version 1: the device opens no other).
    assert java("aes-open", peer.seal_aes(data)) == data
    assert java("text-open", peer.seal_text(data).encode()) == data
    assert java("rsa-open", peer.seal_rsa(data)) == data
