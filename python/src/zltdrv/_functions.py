"""Every function of zltdrv.h: its parameters, their C types and what it returns.

This table is the one place the wrapper learns the library's interface from:
the ctypes declarations, the methods of Bus and their argument checks are all
made from it. The tests compare it with the header itself.
"""

import ctypes
from typing import NamedTuple, Tuple

# What a parameter is: a value passed in, or a pointer the function writes.
IN_INT = "int32_t"
IN_FLOAT = "float"
OUT_INT = "int32_t *"
OUT_FLOAT = "float *"
OUT_TEXT = "char *"  # GetLastErrorText's buffer of ERROR_TEXT_SIZE bytes

# What the function returns: a status (0 for success), or a plain value.
STATUS = "status"
VALUE = "value"

ERROR_TEXT_SIZE = 512  # ZLTDRV_ERROR_TEXT_SIZE

C_TYPES = {
    IN_INT: ctypes.c_int32,
    IN_FLOAT: ctypes.c_float,
    OUT_INT: ctypes.POINTER(ctypes.c_int32),
    OUT_FLOAT: ctypes.POINTER(ctypes.c_float),
    OUT_TEXT: ctypes.c_char_p,
}


class Param(NamedTuple):
    name: str
    kind: str

    @property
    def is_out(self) -> bool:
        return self.kind.endswith("*")


class Function(NamedTuple):
    name: str
    returns: str
    params: Tuple[Param, ...]

    @property
    def inputs(self) -> Tuple[Param, ...]:
        return tuple(p for p in self.params if not p.is_out)

    @property
    def outputs(self) -> Tuple[Param, ...]:
        return tuple(p for p in self.params if p.is_out)

    def argtypes(self):
        return [C_TYPES[p.kind] for p in self.params]


def _f(name, *params, returns=STATUS):
    return Function(name, returns, tuple(_param(p) for p in params))


def _param(text):
    # "int32_t *type" -> Param("type", "int32_t *"); "float position" -> Param("position", "float")
    ctype, _, name = text.rpartition(" ")
    if name.startswith("*"):
        return Param(name[1:], ctype + " *")
    return Param(name, ctype)


_I = "int32_t "
_O = "int32_t *"

FUNCTIONS = (
    _f("InitializeZLT", _I + "port", _I + "flags"),
    _f("GetNumberOfDevices", returns=VALUE),
    _f("GetDeviceInfo", _I + "index", _O + "type", _O + "serial", _O + "version", _O + "address"),
    _f("GetAllDeviceInfo", _I + "index", _O + "type", _O + "serial", _O + "version", _O + "address",
       _O + "month", _O + "day", _O + "year", _O + "configuration"),
    _f("SetDeviceAddress", _I + "serial", _I + "newAddress"),
    _f("SetBaudRate", _I + "baudRate"),
    _f("ResetZLT"),
    _f("CloseZLT"),
    _f("GetLastErrorText", "char *buffer"),
    _f("IsInitialized", returns=VALUE),
    _f("GetCommPort", _O + "port"),
    _f("IsAnalog", _I + "address", _O + "analog"),
    _f("GetBusyStatus", _O + "busy"),
    _f("QC4GetAllPositions", _I + "address", _O + "p1", _O + "p2", _O + "p3", _O + "p4"),
    _f("W6SetInitialOutput", _I + "address", _I + "outputs"),
    _f("W6SetInitialMotors", _I + "address", _I + "motors"),
    _f("T7GetMode", _I + "address", _O + "mode"),
    _f("T7SetMode", _I + "address", _I + "mode"),
    _f("T7GetResolution", _I + "address", _O + "resolution"),
    _f("T7SetResolution", _I + "address", _I + "resolution"),
    _f("T7GetPosition", _I + "address", _O + "position"),
    _f("T7SetPosition", _I + "address", _I + "position"),
    _f("T7SetOrigin", _I + "address"),
    _f("T7SetStrobe"),
    _f("T7SetSleep"),
    _f("T7SetWakeup"),
    _f("QC4GetMode", _I + "address", _O + "mode"),
    _f("QC4SetMode", _I + "address", _I + "mode"),
    _f("QC4GetResolution", _I + "address", _I + "port", _O + "resolution"),
    _f("QC4GetPosition", _I + "address", _I + "port", _O + "position"),
    _f("QC4GetCMR", _I + "address", _I + "port", _O + "cmr"),
    _f("QC4SetResolution", _I + "address", _I + "port", _I + "resolution"),
    _f("QC4SetPosition", _I + "address", _I + "port", _I + "position"),
    _f("QC4SetCMR", _I + "address", _I + "port", _I + "cmr"),
    _f("QC4Reset", _I + "address", _I + "port"),
    _f("VL3GetMode", _I + "address", _O + "mode"),
    _f("VL3SetMode", _I + "address", _I + "mode"),
    _f("VL3GetResolution", _I + "address", _O + "resolution"),
    _f("VL3SetResolution", _I + "address", _I + "resolution"),
    _f("VL3GetPosition1", _I + "address", "float *position"),
    _f("VL3GetPosition2", _I + "address", "float *position"),
    _f("VL3SetPosition1", _I + "address", "float position"),
    _f("VL3SetPosition2", _I + "address", "float position"),
    _f("VL3SetOrigin", _I + "address"),
    _f("VL3GetInput", _I + "address", _O + "inputs"),
    _f("VL3SetOutput", _I + "address", _I + "outputs"),
    _f("W6GetInput", _I + "address", _O + "inputs"),
    _f("W6SetOutput", _I + "address", _I + "outputs"),
    _f("W6SetMotors", _I + "address", _I + "motors"),
)

BY_NAME = {f.name: f for f in FUNCTIONS}
