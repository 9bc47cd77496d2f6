"""Bus: the library's one bus, opened and closed by a with-block.

Every function of zltdrv.h is a method of Bus with the same name. It takes the
function's input arguments in the header's order, checks them before anything
reaches the library, and returns the out-values: nothing, one value, or a
named tuple of several in the header's order. A non-zero status raises
ZltError.
"""

import collections
import ctypes
import gc
import inspect
import math
import operator
import os
import threading
import weakref

from . import _library
from ._functions import ERROR_TEXT_SIZE, FUNCTIONS, IN_FLOAT, OUT_FLOAT, OUT_TEXT, VALUE

BAUD_RATES = (9600, 19200, 38400, 57600, 115200)
MODELS = {1: "W6", 2: "T7", 3: "VL3", 4: "Reserved", 5: "QC4"}
_INT32_MIN, _INT32_MAX = -(2 ** 31), 2 ** 31 - 1
_FLOAT32_MAX = 3.4028234663852886e38

Device = collections.namedtuple("Device", "index model serial version address")


def status_band(status):
    """The kind of failure a status is, as `zltctl --json` names it."""
    if status >= 300:
        return "device"
    if status >= 200:
        return "link"
    if status >= 100:
        return "port"
    return "argument"


def model_name(type_code):
    """"T7", "QC4", "VL3", "W6" (or "Reserved", "Undefined") for a device type code."""
    return MODELS.get(type_code, "Undefined")


def version_text(word):
    """A firmware or configuration word as the program shows it: 0x0105 gives "1.05"."""
    major = int(word / 256)  # truncating, as the word is split
    minor = word - major * 256
    return f"{major}.{'-' if minor < 0 else ''}{abs(minor):02d}"


class ZltError(Exception):
    """A call that returned a non-zero status.

    status  the library's status code
    band    "argument", "port", "link" or "device"
    text    the library's text for it (GetLastErrorText)
    function  the function that failed
    """

    __module__ = "zltdrv"

    def __init__(self, function, status, text):
        self.function = function
        self.status = status
        self.band = status_band(status)
        self.text = text
        super().__init__(f"{function}: status {status} ({self.band}): {text}")


class BusInUseError(RuntimeError):
    """A second Bus while one is open: the library holds one bus per process."""

    __module__ = "zltdrv"


class BusClosedError(RuntimeError):
    """A Bus used outside its with-block."""

    __module__ = "zltdrv"


# The library is one bus for the whole process: one Bus open at a time, and
# one call at a time (the header asks for one thread at a time). The open Bus
# is held weakly, so that one dropped inside its with-block can be collected
# (and closed); both locks may be taken again by the thread holding them, as
# the collection may run while they are held.
_call_lock = threading.RLock()
_open_lock = threading.RLock()
_open_bus = None  # a weak reference to the open Bus


def _holder():
    """The open Bus, or None."""
    return _open_bus() if _open_bus is not None else None


def _int_argument(function, name, value):
    if isinstance(value, bool):
        raise TypeError(f"{function}: {name} must be an int, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{function}: {name} must be an int, not {type(value).__name__}") from None
    if not _INT32_MIN <= number <= _INT32_MAX:
        raise ValueError(f"{function}: {name} {number} does not fit in 32 bits")
    return number


def _float_argument(function, name, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)) and not hasattr(value, "__float__"):
        raise TypeError(f"{function}: {name} must be a number, not {type(value).__name__}")
    try:
        number = float(value)
    except OverflowError:
        size = f"an int of {abs(value).bit_length()} bits" if isinstance(value, int) else f"a {type(value).__name__}"
        raise ValueError(f"{function}: {name}, {size}, is too large for a float") from None
    if not math.isfinite(number) or abs(number) > _FLOAT32_MAX:
        raise ValueError(f"{function}: {name} {value!r} is not a finite number a float can hold")
    return number


def _in_range(low, high):
    def check(function, name, value):
        value = _int_argument(function, name, value)
        if not low <= value <= high:
            raise ValueError(f"{function}: {name} {value} is outside {low}..{high}")
        return value
    return check


def _baud_rate(function, name, value):
    value = _int_argument(function, name, value)
    if value not in BAUD_RATES:
        raise ValueError(f"{function}: {name} {value} is not one of {', '.join(map(str, BAUD_RATES))}")
    return value


_address = _in_range(0, 14)


def _checker(function, param):
    """The check of one input: its type, and the range the library itself enforces."""
    if param.kind == IN_FLOAT:
        return _float_argument
    if param.name in ("address", "newAddress"):
        return _address
    if param.name == "port":
        # InitializeZLT's port names /dev/ttyUSB<n>; a QC4's is one of its four.
        return _in_range(0, 255) if function.name == "InitializeZLT" else _in_range(0, 3)
    if param.name == "baudRate":
        return _baud_rate
    return _int_argument  # an index is checked against the device count at the call


def _bind(name, names, args, kwargs):
    """The arguments in the header's order, from positional and keyword ones."""
    if len(args) > len(names):
        raise TypeError(f"{name}() takes {len(names)} argument{'s' if len(names) != 1 else ''}"
                        f" ({', '.join(names) or 'none'}), {len(args)} given")
    values = list(args)
    for param in names[len(args):]:
        if param not in kwargs:
            raise TypeError(f"{name}() is missing the argument {param}"
                            f" (it takes {', '.join(names)})")
        values.append(kwargs.pop(param))
    if kwargs:
        extra = next(iter(kwargs))
        raise TypeError(f"{name}() got {'a second value for' if extra in names else 'no argument named'} {extra}")
    return values


def _make_method(function):
    name = function.name
    names = tuple(p.name for p in function.inputs)
    checks = tuple(_checker(function, p) for p in function.inputs)
    out_types = tuple(ctypes.c_float if p.kind == OUT_FLOAT else ctypes.c_int32
                      for p in function.outputs)
    text_out = any(p.kind == OUT_TEXT for p in function.outputs)
    returns_value = function.returns == VALUE
    needs_count = "index" in names
    many = (collections.namedtuple(name, [p.name for p in function.outputs])
            if len(function.outputs) > 1 else None)
    count = len(names)

    def method(self, *args, **kwargs):
        if kwargs or len(args) != count:
            args = _bind(name, names, args, kwargs)
        values = [check(name, param, value) for check, param, value in zip(checks, names, args)]
        with _call_lock:
            functions = self._functions_for(name)
            if needs_count:
                self._check_index(name, functions, values[0])
            if text_out:
                buffer = ctypes.create_string_buffer(ERROR_TEXT_SIZE)
                status = functions[name](buffer)
                if status:
                    raise ZltError(name, status, f"no text (status {status})")
                return buffer.value.decode("utf-8", "replace")
            outs = [t() for t in out_types]
            status = functions[name](*values, *map(ctypes.byref, outs))
            if returns_value:
                return status
            if status:
                raise ZltError(name, status, _last_error_text(functions))
        if many:
            return many(*(o.value for o in outs))
        return outs[0].value if outs else None

    method.__name__ = method.__qualname__ = name
    method.__signature__ = inspect.Signature(
        [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
        + [inspect.Parameter(n, inspect.Parameter.POSITIONAL_OR_KEYWORD) for n in names])
    declaration = ", ".join(f"{p.kind}{'' if p.is_out else ' '}{p.name}" for p in function.params) or "void"
    result = ("the value it returns" if returns_value else
              "None" if not function.outputs else
              f"({', '.join(p.name for p in function.outputs)})" if many else function.outputs[0].name)
    method.__doc__ = f"{name}({declaration}) of zltdrv.h. Returns {result}."
    return method


def _last_error_text(functions):
    buffer = ctypes.create_string_buffer(ERROR_TEXT_SIZE)
    if functions["GetLastErrorText"](buffer):
        return "no text"
    return buffer.value.decode("utf-8", "replace")


class Bus:
    """The bus of libzltdrv, open inside a with-block.

    port     a device path or URL, set as ZLT_PORT (tcp://HOST:PORT and
             rfc2217://HOST:PORT too); an int n > 0 opens /dev/ttyUSB<n>;
             None keeps ZLT_PORT as the environment has it
    baud     the rate tried first, set as ZLT_BAUD; None keeps ZLT_BAUD
    flags    InitializeZLT's flags: 1 tries the other rates when nothing
             answers, 32 starts at the rate last in use
    library  an absolute path to the library; None takes $ZLTDRV_LIBRARY,
             else libzltdrv.so.0 through the system's library search
    """

    def __init__(self, port=None, baud=None, flags=1, library=None):
        if port is not None and not isinstance(port, int) or isinstance(port, bool):
            try:
                port = os.fspath(port)
            except TypeError:
                raise TypeError(f"zltdrv.Bus: port must be a str or an int, not {type(port).__name__}") from None
            if not isinstance(port, str) or not port or "\0" in port:
                raise ValueError(f"zltdrv.Bus: port must be a device path or URL, not {port!r}")
        elif isinstance(port, int):
            _in_range(0, 255)("zltdrv.Bus", "port", port)
        if baud is not None:
            baud = _baud_rate("zltdrv.Bus", "baud", baud)
        self.port = port
        self.baud = baud
        self.flags = _int_argument("zltdrv.Bus", "flags", flags)
        self.library = _library.library_name(library)
        self._functions = None
        self._state = "new"
        self._saved_environment = {}

    def __repr__(self):
        return f"zltdrv.Bus(port={self.port!r}, baud={self.baud!r}, flags={self.flags}) [{self._state}]"

    def __enter__(self):
        global _open_bus
        if self._state != "new":
            raise BusClosedError("zltdrv.Bus: this Bus was already used in a with-block; make a new one")
        functions = _library.load(self.library)
        with _open_lock:
            if _holder() is not None:
                # One dropped in a reference cycle is closed by the collector.
                gc.collect()
            holder = _holder()
            if holder is not None:
                raise BusInUseError(f"zltdrv.Bus: another Bus is open in this process ({holder!r}); "
                                    "the library holds one bus, so leave that Bus's with-block first")
            _open_bus = weakref.ref(self)
        try:
            self._set_environment()
            with _call_lock:
                status = functions["InitializeZLT"](self.port if isinstance(self.port, int) else 0, self.flags)
                if status:
                    raise ZltError("InitializeZLT", status, _last_error_text(functions))
                self._functions = functions
                self._state = "open"
        except BaseException:
            self._release()
            raise
        return self

    def __exit__(self, kind, value, traceback):
        try:
            with _call_lock:
                functions = self._functions
                self._functions = None
                status = functions["CloseZLT"]() if functions else 0
                text = _last_error_text(functions) if status else ""
        finally:
            self._release()
        if status and kind is None:
            raise ZltError("CloseZLT", status, text)
        return False

    def __del__(self):
        # Dropped without leaving its with-block: closed as leaving it would,
        # so that the next Bus of the process can open.
        if getattr(self, "_state", None) == "open":
            try:
                self.__exit__(None, None, None)
            except Exception:  # a failed close, or the interpreter ending: nobody is left to tell
                pass

    def devices(self):
        """The devices the scan found: Device(index, model, serial, version, address) each."""
        with _call_lock:
            self._functions_for("devices")
            return [Device(i, model_name(info.type), info.serial, info.version, info.address)
                    for i, info in ((i, self.GetDeviceInfo(i)) for i in range(self.GetNumberOfDevices()))]

    def _functions_for(self, name):
        functions = self._functions
        if functions is not None:
            return functions
        if self._state == "new":
            raise BusClosedError(f"{name}: this Bus is not open: use it inside `with zltdrv.Bus(...) as bus:`")
        raise BusClosedError(f"{name}: this Bus was closed when its with-block ended; open a new Bus")

    @staticmethod
    def _check_index(name, functions, index):
        count = functions["GetNumberOfDevices"]()
        if not 0 <= index < count:
            found = (f"the {count} device{'s' if count != 1 else ''} found (0..{count - 1})" if count > 0
                     else "the device table, which is empty")
            raise ValueError(f"{name}: index {index} is outside {found}")

    def _set_environment(self):
        wanted = {}
        if isinstance(self.port, str):
            wanted["ZLT_PORT"] = self.port
        if self.baud is not None:
            wanted["ZLT_BAUD"] = str(self.baud)
        for key, value in wanted.items():
            self._saved_environment[key] = os.environ.get(key)
            os.environ[key] = value

    def _release(self):
        global _open_bus
        for key, value in self._saved_environment.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        self._saved_environment = {}
        self._state = "closed"
        with _open_lock:
            if _open_bus is not None and _open_bus() in (self, None):
                _open_bus = None


for _function in FUNCTIONS:
    setattr(Bus, _function.name, _make_method(_function))
del _function
