"""The ZLT bus from Python, over the libzltdrv C library.

    import zltdrv

    with zltdrv.Bus(port="/dev/ttyUSB0") as bus:
        for device in bus.devices():
            print(device.model, device.serial, device.address)
        position = bus.T7GetPosition(3)

Every function of zltdrv.h is a method of Bus (see Bus and docs/python.md).
"""

from ._bus import (
    BAUD_RATES,
    Bus,
    BusClosedError,
    BusInUseError,
    Device,
    ZltError,
    model_name,
    status_band,
    version_text,
)
from ._functions import FUNCTIONS
from ._library import SONAME, LibraryError

__version__ = "0.1.0"

__all__ = [
    "BAUD_RATES",
    "Bus",
    "BusClosedError",
    "BusInUseError",
    "Device",
    "FUNCTIONS",
    "LibraryError",
    "SONAME",
    "ZltError",
    "model_name",
    "status_band",
    "version_text",
]
