"""The device-behaviour table of the C tests (tests/bus/drivers/tst_serial_behaviour.cpp),
run through zltdrv against zlt-busd serving the same bus.

Each check is a list of steps (method, arguments, expected). Expected is the
value returned, Status(n[, text]) for a ZltError, or Refused(ExceptionType)
where the module refuses the arguments before the library sees them (the C
library would answer those with status 2, 3, 4 or 6). The C checks that look
into the simulated devices' memory have no counterpart over the wire; the one
that injects a device status is covered here by the line faults instead.
"""

import pytest

import zltdrv


class Status:
    def __init__(self, status, text=None):
        self.status, self.text = status, text

    def __repr__(self):
        return f"Status({self.status}, {self.text!r})"


class Refused:
    def __init__(self, kind):
        self.kind = kind

    def __repr__(self):
        return f"Refused({self.kind.__name__})"


class IndexOf:
    """The device table index of the device with this serial number."""

    def __init__(self, serial):
        self.serial = serial


class Field:
    """The named field of a tuple result, e.g. Field("address", 5)."""

    def __init__(self, name, value):
        self.name, self.value = name, value


BUSD = "busd"  # a step that sends a control line to zlt-busd; expected is its answer
OK = None
STROBE_BIT = 0x02  # the T7 mode bit that makes reads return the strobe latch

T7, QC4, VL3, W6 = 3, 0, 13, 10  # the addresses on the C tests' bus

CHECKS = {
    "scan finds every device": [
        ("IsInitialized", (), 1),
        ("GetNumberOfDevices", (), 4),
        ("devices", (), {("T7", 1234, 0x0105, 3), ("QC4", 1235, 0x0102, 0),
                         ("VL3", 1236, 0x0201, 13), ("W6", 1237, 0x0100, 10)}),
        ("GetDeviceInfo", (4,), Refused(ValueError)),
    ],
    "factory record": [
        ("GetAllDeviceInfo", (IndexOf(1234),), (2, 1234, 0x0105, 3, 3, 14, 2019, 0x0100)),
        ("GetAllDeviceInfo", (-1,), Refused(ValueError)),
    ],
    "T7 registers": [
        ("T7GetPosition", (T7,), 100),
        ("T7SetPosition", (T7, 77), OK),
        ("T7GetPosition", (T7,), 77),
        ("T7SetResolution", (T7, 1000), OK),
        ("T7GetResolution", (T7,), 1000),
        ("T7SetMode", (T7, 0x04), OK),
        ("T7GetMode", (T7,), 0x04),
        ("T7SetMode", (T7, 256), Status(5)),
        ("T7SetResolution", (T7, 1), Status(5)),
        ("T7SetOrigin", (T7,), OK),
        ("T7GetPosition", (T7,), 0),
    ],
    "T7 strobe latches the position": [
        ("T7SetMode", (T7, STROBE_BIT), OK),
        ("T7SetPosition", (T7, 10), OK),
        ("T7SetStrobe", (), OK),
        ("T7SetPosition", (T7, 20), OK),
        ("T7GetPosition", (T7,), 10),
    ],
    "T7 sleep and wake": [
        ("T7SetSleep", (), OK),
        ("T7GetPosition", (T7,), Status(200)),
        ("W6GetInput", (W6,), 0xA5),  # only the T7s sleep
        ("T7SetWakeup", (), OK),
        ("T7GetPosition", (T7,), 100),
    ],
    "QC4 ports": [
        ("QC4GetMode", (QC4,), 0x55),
        ("QC4GetPosition", (QC4, 1), -5),
        ("QC4GetCMR", (QC4, 2), 0x12),
        ("QC4SetCMR", (QC4, 0, 0x21), OK),
        ("QC4GetCMR", (QC4, 0), 0x21),
        ("QC4SetResolution", (QC4, 3, 2000), OK),
        ("QC4GetResolution", (QC4, 3), 2000),
        ("QC4SetPosition", (QC4, 3, 99), OK),
        ("QC4GetAllPositions", (QC4,), (0, -5, 0, 99)),
        ("QC4Reset", (QC4, 1), OK),
        ("QC4GetPosition", (QC4, 1), 0),
        ("QC4GetResolution", (QC4, 4), Refused(ValueError)),
        ("QC4SetCMR", (QC4, -1, 0), Refused(ValueError)),
    ],
    "VL3 channels": [
        ("VL3GetPosition1", (VL3,), 1.5),
        ("VL3SetPosition2", (VL3, -2.25), OK),
        ("VL3GetPosition2", (VL3,), -2.25),
        ("VL3GetInput", (VL3,), 0x05),
        ("VL3SetOutput", (VL3, 0x3C), OK),
        ("VL3SetOutput", (VL3, 256), Status(5)),
        ("VL3SetOrigin", (VL3,), OK),
        ("VL3GetPosition1", (VL3,), 0.0),
    ],
    "W6 inputs and outputs": [
        ("W6GetInput", (W6,), 0xA5),
        ("W6SetOutput", (W6, 0x0F), OK),
        ("W6SetMotors", (W6, 0x03), OK),
        ("W6SetInitialOutput", (W6, 0x55), OK),
        ("W6SetInitialMotors", (W6, 0x01), OK),
        ("W6SetMotors", (W6, -1), Status(5)),
    ],
    "wrong model or address": [
        ("T7GetPosition", (QC4,), Status(9)),
        ("QC4GetMode", (T7,), Status(9)),
        ("W6SetOutput", (VL3, 1), Status(9)),
        ("T7GetPosition", (15,), Refused(ValueError)),
        ("VL3GetMode", (-1,), Refused(ValueError)),
    ],
    "address change by serial number": [
        ("SetDeviceAddress", (1234, 5), OK),
        ("T7GetPosition", (5,), 100),
        ("GetDeviceInfo", (IndexOf(1234),), Field("address", 5)),
        ("SetDeviceAddress", (1234, 0), Status(8)),
        ("SetDeviceAddress", (4321, 6), Status(7)),
        ("SetDeviceAddress", (1234, 15), Refused(ValueError)),
    ],
    "baud rate change": [
        ("SetBaudRate", (19200,), OK),
        ("T7GetPosition", (T7,), 100),
        ("SetBaudRate", (4800,), Refused(ValueError)),
    ],
    "reset restores the power-on state": [
        ("SetBaudRate", (38400,), OK),
        ("T7SetPosition", (T7, 50), OK),
        ("T7SetResolution", (T7, 1000), OK),
        ("ResetZLT", (), OK),
        ("T7GetPosition", (T7,), 0),
        ("T7GetResolution", (T7,), 1000),
    ],
    "silent device answers again": [
        (BUSD, "silent 13 on", "ok"),
        ("VL3GetMode", (VL3,), Status(200, "No answer: VL3GetMode")),
        (BUSD, "silent 13 off", "ok"),
        ("VL3GetMode", (VL3,), 0),
    ],
    "closed bus": [
        ("CloseZLT", (), OK),
        ("IsInitialized", (), 0),
        ("GetNumberOfDevices", (), 0),
        ("GetDeviceInfo", (0,), Refused(ValueError)),  # the table is empty
        ("T7GetPosition", (T7,), Status(1, "Bus not initialised: T7GetPosition")),
        ("InitializeZLT", (0, 1), OK),
        ("GetNumberOfDevices", (), 4),
        ("T7GetPosition", (T7,), 100),
    ],
    "idle queries": [
        ("GetBusyStatus", (), 0),
        ("IsAnalog", (T7,), 0),
    ],
}


def resolve(bus, argument):
    if isinstance(argument, IndexOf):
        return next(d.index for d in bus.devices() if d.serial == argument.serial)
    return argument


def run_step(bus, server, step):
    method, arguments, expected = step
    where = f"{method}{arguments}"
    if method == BUSD:
        assert server.control(arguments) == expected, where
        return
    arguments = [resolve(bus, a) for a in arguments]
    call = getattr(bus, method)
    if isinstance(expected, Refused):
        with pytest.raises(expected.kind, match=method):
            call(*arguments)
    elif isinstance(expected, Status):
        with pytest.raises(zltdrv.ZltError) as caught:
            call(*arguments)
        assert caught.value.status == expected.status, where
        assert caught.value.function == method, where
        if expected.text:
            assert caught.value.text.startswith(expected.text), f"{where}: {caught.value.text}"
    else:
        result = call(*arguments)
        if isinstance(expected, Field):
            assert getattr(result, expected.name) == expected.value, f"{where}: {result}"
        elif isinstance(expected, set):
            assert {tuple(d)[1:] for d in result} == expected, f"{where}: {result}"
        else:
            assert result == expected, f"{where}: {result!r}"
            assert type(result) is type(expected) or isinstance(result, tuple), f"{where}: {result!r}"


@pytest.mark.parametrize("check", list(CHECKS))
def test_same_behaviour_as_the_c_table(check, test_bus_server):
    with zltdrv.Bus(port=test_bus_server.path, baud=9600, flags=1) as bus:
        for step in CHECKS[check]:
            run_step(bus, test_bus_server, step)
