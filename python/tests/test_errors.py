"""Failures: statuses and their texts and bands, line faults, bad input refused
before the library, the library missing or too old, the one-bus rule and a
Bus used outside its with-block."""

import fractions
import gc
import json
import os
import re
import subprocess
import sys
import threading

import pytest

import zltdrv
from zltdrv import _library

from conftest import required_path

T7, QC4, VL3, W6 = 3, 0, 13, 10


def open_bus(server):
    return zltdrv.Bus(port=server.path, baud=9600)


# --- statuses, texts and bands -------------------------------------------------

def zltctl_error(*arguments):
    """The error zltctl --json reports for a command: {"status", "band", "text"}."""
    result = subprocess.run([str(required_path("ZLTCTL")), "--json", *arguments],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode != 0, result.stdout
    return json.loads(result.stderr.strip().splitlines()[-1])["error"]


@pytest.mark.parametrize("fault, status", [
    ("silence@3", 200),   # no answer
    ("flip@3", 201),      # a bit of the CRC inverted
    ("truncate@3", 202),  # half a reply
])
def test_line_fault_gives_the_link_status_and_clears(test_bus_server, fault, status):
    with open_bus(test_bus_server) as bus:
        assert test_bus_server.control(f"fault {fault}") == "ok"
        with pytest.raises(zltdrv.ZltError) as caught:
            bus.T7GetPosition(T7)
        error = caught.value
        assert (error.status, error.band, error.function) == (status, "link", "T7GetPosition")
        assert "T7GetPosition" in error.text and error.text == bus.GetLastErrorText()
        assert str(error).startswith(f"T7GetPosition: status {status} (link): ")
        assert bus.W6GetInput(W6) == 0xA5  # only the device at 3 is hit
        assert test_bus_server.control("clear") == "ok"
        assert bus.T7GetPosition(T7) == 100


def test_bands_are_named_as_zltctl_names_them(busd, tmp_path):
    """The same failures through zltctl --json and through zltdrv."""
    missing = str(tmp_path / "no-such-port")
    expected = zltctl_error("--port", missing, "scan")
    with pytest.raises(zltdrv.ZltError) as caught:
        with zltdrv.Bus(port=missing, flags=0):
            pass
    assert (caught.value.status, caught.value.band) == (expected["status"], expected["band"]) == (100, "port")
    assert caught.value.function == "InitializeZLT"
    assert missing in caught.value.text

    # Every reply of the QC4 at 0 with a CRC bit flipped: the scan does not list it.
    server = busd("--no-pacing", "--bus-text", "T7 1234 3; QC4 1235 0", "--fault", "flip@0")
    expected = zltctl_error("--port", server.path, "get", "0", "mode")
    with zltdrv.Bus(port=server.path) as bus:
        with pytest.raises(zltdrv.ZltError) as caught:
            bus.QC4GetMode(QC4)
    assert (caught.value.status, caught.value.band) == (expected["status"], expected["band"]) == (201, "link")
    assert caught.value.text.startswith("Bad CRC: QC4GetMode at address 0")


def test_statuses_of_every_band_have_their_names():
    for status, band in [(1, "argument"), (99, "argument"), (100, "port"), (111, "port"),
                         (200, "link"), (204, "link"), (300, "device"), (303, "device")]:
        assert zltdrv.ZltError("F", status, "t").band == band == zltdrv.status_band(status)


# --- bad input: refused before the library ---------------------------------------

BAD_CALLS = [
    # method, args, kwargs, exception, message
    ("T7GetPosition", ("3",), {}, TypeError, r"T7GetPosition: address must be an int, not str"),
    ("T7GetPosition", (3.0,), {}, TypeError, r"T7GetPosition: address must be an int, not float"),
    ("T7GetPosition", (True,), {}, TypeError, r"T7GetPosition: address must be an int, not bool"),
    ("T7GetPosition", (None,), {}, TypeError, r"T7GetPosition: address must be an int, not NoneType"),
    ("T7GetPosition", (), {}, TypeError, r"T7GetPosition\(\) is missing the argument address"),
    ("T7GetPosition", (3, 4), {}, TypeError, r"T7GetPosition\(\) takes 1 argument \(address\), 2 given"),
    ("T7SetStrobe", (1,), {}, TypeError, r"T7SetStrobe\(\) takes 0 arguments \(none\), 1 given"),
    ("T7GetPosition", (), {"adress": 3}, TypeError, r"T7GetPosition\(\) is missing the argument address"),
    ("T7GetPosition", (3,), {"address": 3}, TypeError, r"T7GetPosition\(\) got a second value for address"),
    ("T7GetPosition", (15,), {}, ValueError, r"T7GetPosition: address 15 is outside 0\.\.14"),
    ("VL3GetMode", (-1,), {}, ValueError, r"VL3GetMode: address -1 is outside 0\.\.14"),
    ("T7SetPosition", (T7, 2 ** 31), {}, ValueError, r"T7SetPosition: position 2147483648 does not fit in 32 bits"),
    ("T7SetPosition", (T7, -2 ** 31 - 1), {}, ValueError, r"T7SetPosition: position -2147483649 does not fit"),
    ("QC4GetPosition", (QC4, 4), {}, ValueError, r"QC4GetPosition: port 4 is outside 0\.\.3"),
    ("VL3SetPosition1", (VL3, float("nan")), {}, ValueError, r"VL3SetPosition1: position nan is not a finite"),
    ("VL3SetPosition1", (VL3, 1e39), {}, ValueError, r"VL3SetPosition1: position 1e\+39 is not a finite"),
    ("VL3SetPosition1", (VL3, 10 ** 400), {}, ValueError, r"VL3SetPosition1: position, an int of 1329 bits, is too large"),
    ("VL3SetPosition2", (VL3, -10 ** 400), {}, ValueError, r"VL3SetPosition2: position, an int of 1329 bits, is too large"),
    ("VL3SetPosition1", (VL3, fractions.Fraction(10 ** 400, 3)), {}, ValueError,
     r"VL3SetPosition1: position, a Fraction, is too large for a float"),
    ("VL3SetPosition1", (VL3, "1.5"), {}, TypeError, r"VL3SetPosition1: position must be a number, not str"),
    ("SetBaudRate", (4800,), {}, ValueError, r"SetBaudRate: baudRate 4800 is not one of 9600, 19200"),
    ("SetDeviceAddress", (1234, 15), {}, ValueError, r"SetDeviceAddress: newAddress 15 is outside 0\.\.14"),
    ("GetDeviceInfo", (4,), {}, ValueError, r"GetDeviceInfo: index 4 is outside the 4 devices found \(0\.\.3\)"),
    ("GetAllDeviceInfo", (-1,), {}, ValueError, r"GetAllDeviceInfo: index -1 is outside the 4 devices found \(0\.\.3\)"),
    ("InitializeZLT", (256, 1), {}, ValueError, r"InitializeZLT: port 256 is outside 0\.\.255"),
]


def test_bad_calls_are_refused_before_the_library(test_bus_server):
    with open_bus(test_bus_server) as bus:
        with pytest.raises(zltdrv.ZltError):
            bus.T7GetPosition(QC4)  # a known last error, which a call reaching the library would replace
        before = bus.GetLastErrorText()
        assert before.startswith("Wrong device model: T7GetPosition")
        for method, args, kwargs, kind, message in BAD_CALLS:
            with pytest.raises(kind, match=message):
                getattr(bus, method)(*args, **kwargs)
            assert bus.GetLastErrorText() == before, f"{method}{args} reached the library"
        assert bus.T7GetPosition(T7) == 100  # nothing was written either
        assert bus.VL3GetPosition1(VL3) == 1.5
        assert bus.T7GetPosition(address=T7) == 100  # keywords by the header's names


@pytest.mark.parametrize("arguments, kind, message", [
    ({"port": 3.5}, TypeError, r"zltdrv.Bus: port must be a str or an int, not float"),
    ({"port": ""}, ValueError, r"zltdrv.Bus: port must be a device path or URL"),
    ({"port": 300}, ValueError, r"zltdrv.Bus: port 300 is outside 0\.\.255"),
    ({"baud": 4800}, ValueError, r"zltdrv.Bus: baud 4800 is not one of"),
    ({"flags": "1"}, TypeError, r"zltdrv.Bus: flags must be an int, not str"),
    ({"library": "build/libzltdrv.so.0"}, zltdrv.LibraryError,
     r"zltdrv.Bus: library must be an absolute path, not 'build/libzltdrv.so.0'"),
])
def test_bad_bus_arguments(arguments, kind, message):
    with pytest.raises(kind, match=message):
        zltdrv.Bus(**arguments)


# --- the library: found, missing, too old -----------------------------------------

def run_python(code, environment):
    """Runs `code` with Debian's python3 (this interpreter) in a clean environment."""
    env = {k: v for k, v in os.environ.items() if k not in ("ZLTDRV_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(environment)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p.endswith("src")) or env.get("PYTHONPATH", "")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)


def test_library_found_by_soname_through_the_system_search(test_bus_server, library):
    directory = os.path.dirname(library)
    assert os.path.exists(os.path.join(directory, zltdrv.SONAME))
    result = run_python(f"import zltdrv\nwith zltdrv.Bus(port={test_bus_server.path!r}) as bus:\n"
                        f"    print(len(bus.devices()), bus.library)", {"LD_LIBRARY_PATH": directory})
    assert result.stdout.split() == ["4", zltdrv.SONAME], result.stderr


def test_library_missing(tmp_path):
    missing = str(tmp_path / "libzltdrv.so.0")
    result = run_python("import zltdrv\nwith zltdrv.Bus(): pass", {"ZLTDRV_LIBRARY": missing})
    assert result.returncode == 1
    assert re.search(rf"zltdrv.LibraryError: zltdrv.Bus: cannot load {re.escape(missing)}: .*No such file",
                     result.stderr), result.stderr
    result = run_python("import zltdrv\nwith zltdrv.Bus(): pass", {"ZLTDRV_LIBRARY": "libzltdrv.so.0"})
    assert "ZLTDRV_LIBRARY must be an absolute path, not 'libzltdrv.so.0'" in result.stderr, result.stderr


def test_library_lacking_a_function_is_refused_naming_it(tmp_path):
    """A library built from the header without T7SetWakeup stands for an older one."""
    from test_interface import header_functions
    stubs = [f"int {name}() {{ return 0; }}" for name in header_functions() if name != "T7SetWakeup"]
    source = tmp_path / "old.c"
    source.write_text("\n".join(stubs) + "\n")
    old = tmp_path / "libzltdrv.so.0"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(old), str(source)], check=True, timeout=120)
    with pytest.raises(zltdrv.LibraryError, match=rf"{re.escape(str(old))} lacks T7SetWakeup: the library is older"):
        with zltdrv.Bus(library=str(old)):
            pass
    with pytest.raises(zltdrv.LibraryError, match="lacks T7SetWakeup"):
        _library.load(str(old))  # refused again, not half-loaded


# --- one bus; a Bus outside its with-block -------------------------------------------

def test_one_bus_at_a_time(test_bus_server, busd):
    other = busd("--no-pacing")
    with open_bus(test_bus_server) as bus:
        with pytest.raises(zltdrv.BusInUseError, match="another Bus is open in this process"):
            with zltdrv.Bus(port=other.path):
                pass
        refused = []
        thread = threading.Thread(target=lambda: refused.append(_try_open(other.path)))
        thread.start()
        thread.join()
        assert refused == ["BusInUseError"]
        assert bus.T7GetPosition(T7) == 100  # the first is untouched
    with zltdrv.Bus(port=other.path) as second:  # free again once the first has closed
        assert len(second.devices()) == 4


def _try_open(port):
    try:
        with zltdrv.Bus(port=port):
            return "opened"
    except zltdrv.BusInUseError:
        return "BusInUseError"


@pytest.mark.parametrize("cycle", [False, True], ids=["dropped", "dropped in a reference cycle"])
def test_a_bus_dropped_inside_its_with_block_is_released(test_bus_server, library, cycle):
    """A Bus entered and then dropped without leaving its with-block is closed
    when it is collected, and puts the environment back: the next Bus opens."""
    saved = os.environ.get("ZLT_PORT")
    bus = open_bus(test_bus_server).__enter__()
    assert bus.T7GetPosition(T7) == 100
    if cycle:
        bus.itself = bus  # freed only by the cycle collector, which the next Bus runs
    del bus
    if not cycle:
        assert _library.load(library)["IsInitialized"]() == 0
    with open_bus(test_bus_server) as again:
        assert again.T7GetPosition(T7) == 100
    assert os.environ.get("ZLT_PORT") == saved
    gc.collect()


def test_bus_outside_its_with_block(test_bus_server, library):
    bus = open_bus(test_bus_server)
    with pytest.raises(zltdrv.BusClosedError, match=r"T7GetPosition: this Bus is not open"):
        bus.T7GetPosition(T7)
    with bus:
        assert bus.T7GetPosition(T7) == 100
    for call in (lambda: bus.T7GetPosition(T7), bus.devices, bus.GetLastErrorText):
        with pytest.raises(zltdrv.BusClosedError, match=r"this Bus was closed when its with-block ended"):
            call()
    with pytest.raises(zltdrv.BusClosedError, match="already used"):
        with bus:
            pass
    assert _library.load(library)["IsInitialized"]() == 0


def test_leaving_on_an_exception_closes_the_bus(test_bus_server, library):
    saved = os.environ.get("ZLT_PORT")
    with pytest.raises(KeyError):
        with open_bus(test_bus_server) as bus:
            assert os.environ["ZLT_PORT"] == test_bus_server.path
            raise KeyError("in the block")
    assert _library.load(library)["IsInitialized"]() == 0
    assert os.environ.get("ZLT_PORT") == saved  # the environment as it was
    with open_bus(test_bus_server) as bus:  # and the next Bus may open
        assert bus.T7GetPosition(T7) == 100


def test_calls_from_threads_keep_their_own_error_texts(test_bus_server):
    """Each failed call's text is read under the same lock as the call itself: a
    slow failure (a silent device, retried) in one thread while another fails
    at once, over and over, waiting for the library."""
    assert test_bus_server.control("silent 13 on") == "ok"
    with open_bus(test_bus_server) as bus:
        slow_done = threading.Event()
        texts = {"VL3GetMode": [], "QC4GetMode": []}

        def fail(call, name, until):
            for _ in range(100000):
                try:
                    call()
                except zltdrv.ZltError as error:
                    texts[name].append(name in error.text)
                if until():
                    break

        slow = threading.Thread(target=lambda: (fail(lambda: bus.VL3GetMode(VL3), "VL3GetMode",
                                                     lambda: len(texts["VL3GetMode"]) == 5), slow_done.set()))
        quick = threading.Thread(target=fail, args=(lambda: bus.QC4GetMode(T7), "QC4GetMode", slow_done.is_set))
        slow.start()
        quick.start()
        slow.join()
        quick.join()
        assert texts["VL3GetMode"] == [True] * 5
        assert texts["QC4GetMode"] and all(texts["QC4GetMode"])
