"""The paths the tests need come from the build (see python/CMakeLists.txt); a run that
collected nothing, or skipped anything, fails: every test here must run."""
import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))


def required(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set: run these tests through ctest" % name, pytrace=False)
    return value


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    stats = reporter.stats if reporter else {}
    passed = len(stats.get("passed", []))
    skipped = len(stats.get("skipped", [])) + len(stats.get("xfailed", []))
    if exitstatus == 0 and (passed == 0 or skipped):
        print("\nFAILED: %d passed, %d skipped: every test must run" % (passed, skipped))
        session.exitstatus = 1
