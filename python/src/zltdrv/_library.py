"""Finding and loading libzltdrv, with every function declared from the table."""

import ctypes
import os
import threading

from ._functions import FUNCTIONS

SONAME = "libzltdrv.so.0"
LIBRARY_VARIABLE = "ZLTDRV_LIBRARY"


class LibraryError(OSError):
    """libzltdrv cannot be used: not found, not loadable, or lacking a function."""

    __module__ = "zltdrv"


_loaded = {}
_load_lock = threading.Lock()


def library_name(library=None):
    """The library to load: `library`, else $ZLTDRV_LIBRARY, else the soname.

    A path must be absolute: a relative one would depend on the current
    directory, and the soname alone goes through the system's search.
    """
    source = "library"
    if library is None:
        library = os.environ.get(LIBRARY_VARIABLE) or None
        source = LIBRARY_VARIABLE
    if library is None:
        return SONAME
    library = os.fspath(library)
    if not isinstance(library, str):
        raise TypeError(f"zltdrv.Bus: {source} must be a path, not {type(library).__name__}")
    if not os.path.isabs(library):
        raise LibraryError(f"zltdrv.Bus: {source} must be an absolute path, not '{library}'")
    return library


def load(name):
    """The library `name` (from library_name()) with every function of zltdrv.h declared."""
    with _load_lock:
        if name in _loaded:
            return _loaded[name]
        try:
            handle = ctypes.CDLL(name)
        except OSError as error:
            hint = (f"install the package that ships {SONAME} or set {LIBRARY_VARIABLE} to its absolute path"
                    if name == SONAME else "check the path")
            raise LibraryError(f"zltdrv.Bus: cannot load {name}: {error} ({hint})") from None
        missing = [f.name for f in FUNCTIONS if not hasattr(handle, f.name)]
        if missing:
            raise LibraryError(f"zltdrv.Bus: {name} lacks {', '.join(missing)}: "
                               "the library is older than this zltdrv module")
        functions = {}
        for f in FUNCTIONS:
            c_function = getattr(handle, f.name)
            c_function.argtypes = f.argtypes()
            c_function.restype = ctypes.c_int32
            functions[f.name] = c_function
        _loaded[name] = functions
        return functions
