"""Fixtures: zlt-busd on a new pseudo-terminal, and the paths the tests need.

The build tells the tests where things are (tests/python/CMakeLists.txt):
    ZLT_BUSD        the zlt-busd program
    ZLTDRV_LIBRARY  the built libzltdrv (absolute), which zltdrv loads
    ZLTDRV_HEADER   src/capi/zltdrv.h, the interface the wrapper must match
    ZLT_TEST_BUS_HEADER  tests/bus/drivers/Backends.h, which holds the C tests' bus
The module is imported from python/src unless ZLTDRV_INSTALLED=1 (an installed one).
"""

import os
import re
import selectors
import signal
import subprocess
import sys
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parent.parent
if os.environ.get("ZLTDRV_INSTALLED") != "1":
    sys.path.insert(0, str(PYTHON_DIR / "src"))

START_LIMIT_S = 60  # far beyond a start-up on a loaded machine; only a hung server reaches it


def required_path(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set: run these tests through ctest (tests/python)")
    path = Path(value)
    if not path.exists():
        pytest.fail(f"{variable}: {path} does not exist")
    return path


def c_test_bus():
    """The bus the C device-behaviour table runs on (kTestBus of tests/bus/drivers/Backends.h)."""
    text = required_path("ZLT_TEST_BUS_HEADER").read_text()
    match = re.search(r"kTestBus\s*=\s*((?:\s*\"[^\"]*\")+)\s*;", text)
    assert match, "kTestBus not found in the C tests' Backends.h"
    return "".join(re.findall(r"\"([^\"]*)\"", match.group(1)))


class BusServer:
    """zlt-busd started with `arguments`; `path` is the pseudo-terminal it printed first."""

    def __init__(self, arguments, control=False):
        self.arguments = list(arguments) + (["--control"] if control else [])
        self.process = subprocess.Popen([str(required_path("ZLT_BUSD"))] + self.arguments,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.path = self._line()
        if not self.path.startswith("/dev/"):
            self.stop()
            pytest.fail(f"zlt-busd {' '.join(self.arguments)} printed {self.path!r}: "
                        f"{self.process.stderr.read().strip()}")

    def _line(self):
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            if not selector.select(START_LIMIT_S):
                self.stop()
                pytest.fail(f"zlt-busd printed nothing in {START_LIMIT_S} s")
        return self.process.stdout.readline().strip()

    def control(self, command):
        """Sends one control line (the server runs with --control) and returns its answer."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self._line()

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
        self.process.communicate()


@pytest.fixture
def busd():
    """A factory: busd(*arguments, control=False) starts a zlt-busd, stopped after the test."""
    servers = []

    def start(*arguments, control=False):
        server = BusServer(arguments, control)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def test_bus_server(busd):
    """The C tests' bus with control lines for faults, unpaced, at 9600 baud: the
    rate whose reply waits leave a loaded machine the most room."""
    return busd("--bus-text", c_test_bus(), "--baud", "9600", "--no-pacing", control=True)


@pytest.fixture
def library():
    return str(required_path("ZLTDRV_LIBRARY"))
