"""The wrapper against zltdrv.h itself: every function of the header declared
with the header's types and offered as a Bus method with the header's inputs,
so a function added to the header cannot be forgotten here."""

import ctypes
import inspect
import re
from pathlib import Path

import zltdrv
from zltdrv import _functions, _library

from conftest import required_path

C_TYPES = {
    "int32_t": ctypes.c_int32,
    "int32_t *": ctypes.POINTER(ctypes.c_int32),
    "float": ctypes.c_float,
    "float *": ctypes.POINTER(ctypes.c_float),
    "char *": ctypes.c_char_p,
}


def header_functions():
    """{name: (result type, [(parameter name, C type)])} from the header's declarations."""
    text = required_path("ZLTDRV_HEADER").read_text()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    functions = {}
    for result, name, params in re.findall(r"ZLTDRV_API\s+([\w ]+?)\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        parsed = []
        for param in params.split(","):
            param = " ".join(param.split())
            if param in ("void", ""):
                continue
            match = re.fullmatch(r"(?:const )?(\w+)\s*(\*?)\s*(\w+)", param)
            assert match, f"{name}: cannot read the parameter '{param}'"
            ctype = match.group(1) + (" *" if match.group(2) else "")
            parsed.append((match.group(3), ctype))
        functions[name] = (result, parsed)
    return functions


def test_the_header_is_read():
    functions = header_functions()
    # Known shapes, so a parser that reads nothing cannot pass the checks below.
    assert functions["InitializeZLT"] == ("int32_t", [("port", "int32_t"), ("flags", "int32_t")])
    assert functions["VL3GetPosition1"] == ("int32_t", [("address", "int32_t"), ("position", "float *")])
    assert functions["GetLastErrorText"] == ("int32_t", [("buffer", "char *")])
    assert len(functions) >= 49


def test_every_header_function_is_declared_with_its_types(library):
    header = header_functions()
    declared = {f.name: f for f in zltdrv.FUNCTIONS}
    assert sorted(declared) == sorted(header), "functions differ between zltdrv.h and the wrapper"
    loaded = _library.load(library)
    for name, (result, params) in header.items():
        assert result == "int32_t", name
        assert [(p.name, p.kind) for p in declared[name].params] == params, name
        c_function = loaded[name]
        assert c_function.restype is ctypes.c_int32, name
        assert c_function.argtypes == [C_TYPES[ctype] for _, ctype in params], name


def test_every_header_function_is_a_bus_method_taking_its_inputs():
    for name, (_, params) in header_functions().items():
        method = getattr(zltdrv.Bus, name, None)
        assert callable(method), f"Bus has no method {name}"
        names = list(inspect.signature(method).parameters)[1:]
        assert names == [p for p, ctype in params if not ctype.endswith("*")], name


def test_error_text_size_matches_the_header():
    text = required_path("ZLTDRV_HEADER").read_text()
    assert re.search(r"#define ZLTDRV_ERROR_TEXT_SIZE (\d+)", text).group(1) == str(_functions.ERROR_TEXT_SIZE)


def test_version_matches_the_project():
    root = Path(__file__).resolve().parents[2]
    project = re.search(r"project\([\w-]+ VERSION ([\d.]+)", (root / "CMakeLists.txt").read_text()).group(1)
    pyproject = re.search(r'^version = "([\d.]+)"', (root / "python/pyproject.toml").read_text(), re.M).group(1)
    assert zltdrv.__version__ == pyproject == project
