"""The paths the tests need come from the build (see python/CMakeLists.txt); a run that
collected nothing, or skipped anything, fails: every test here must run."""
import os
import sys

import pytest


def required(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set: run these tests through ctest" % name, pytrace=False)
    return value


# The build's copy of the package (with its extension and the build's library recorded).
sys.path.insert(0, required("TALVEX_PYTHON_PACKAGE_DIR"))


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    stats = reporter.stats if reporter else {}
    passed = len(stats.get("passed", []))
    skipped = len(stats.get("skipped", [])) + len(stats.get("xfailed", []))
    if exitstatus == 0 and (passed == 0 or skipped):
        print("\nFAILED: %d passed, %d skipped: every test must run" % (passed, skipped))
        session.exitstatus = 1


@pytest.fixture(scope="session")
def dev():
    """The development deployment and its private keys."""
    import pathlib
    return pathlib.Path(required("TALVEX_DEV_DEPLOYMENT_DIR"))


@pytest.fixture(scope="session")
def peer(dev):
    """One Peer with both keys: the deployment as a Path, one key as str, one as bytes."""
    from talvex_peer import Peer
    with Peer(deployment=dev / "deployment.json", seal_key=str(dev / "seal-key.pem"),
              open_key=(dev / "open-key.pem").read_bytes()) as p:
        yield p
