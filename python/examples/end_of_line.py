#!/usr/bin/env python3
"""End-of-line check of one device, found by its serial number.

    end_of_line.py SERIAL --model T7 --firmware 1.05 --address 5 --move 1000
                   [--tolerance 0] [--port DEVICE] [--baud N]

Checks the model and firmware, gives the device its address, moves it (sets
its position: a T7's, a QC4's port 0, a VL3's first channel) and reads the
position back, which must be within --tolerance of it (an encoder whose
shaft turns moves on by itself). Prints one line per step, "PASS" or "FAIL" with what was
found, and exits with 0 when every step passed, 1 otherwise.
"""

import argparse
import math
import sys

import zltdrv

MOVES = {
    "T7": (lambda bus, a, v: bus.T7SetPosition(a, int(v)), lambda bus, a: bus.T7GetPosition(a)),
    "QC4": (lambda bus, a, v: bus.QC4SetPosition(a, 0, int(v)), lambda bus, a: bus.QC4GetPosition(a, 0)),
    "VL3": (lambda bus, a, v: bus.VL3SetPosition1(a, v), lambda bus, a: bus.VL3GetPosition1(a)),
}


def check(bus, args):
    """Runs the steps; yields (step, passed, detail)."""
    device = next((d for d in bus.devices() if d.serial == args.serial), None)
    if device is None:
        yield "found", False, f"no device with serial {args.serial} on the bus"
        return
    yield "found", True, f"{device.model} at address {device.address}"
    yield "model", device.model == args.model, device.model
    firmware = zltdrv.version_text(device.version)
    yield "firmware", firmware == args.firmware, firmware
    if device.model not in MOVES:
        yield "move", False, f"a {device.model} has no position to move"
        return
    if device.address != args.address:
        bus.SetDeviceAddress(args.serial, args.address)
    address = bus.GetDeviceInfo(device.index).address
    yield "address", address == args.address, str(address)
    if address != args.address:
        return
    set_position, get_position = MOVES[device.model]
    set_position(bus, address, args.move)
    position = get_position(bus, address)
    passed = abs(position - args.move) <= args.tolerance or math.isclose(position, args.move, rel_tol=1e-6)
    yield "move", passed, f"read back {position}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("serial", type=int)
    parser.add_argument("--model", required=True, choices=["T7", "QC4", "VL3", "W6"])
    parser.add_argument("--firmware", required=True, help='as the program shows it, e.g. "1.05"')
    parser.add_argument("--address", type=int, required=True, help="the address to give it (0..14)")
    parser.add_argument("--move", type=float, required=True, help="the position to set and read back")
    parser.add_argument("--tolerance", type=float, default=0.0,
                        help="how far the position read back may be from --move (default 0)")
    parser.add_argument("--port", help="serial device, tcp://HOST:PORT or rfc2217://HOST:PORT")
    parser.add_argument("--baud", type=int)
    args = parser.parse_args()
    passed = True
    try:
        with zltdrv.Bus(port=args.port, baud=args.baud) as bus:
            for step, ok, detail in check(bus, args):
                print(f"{'PASS' if ok else 'FAIL'}\t{step}\t{detail}")
                passed = passed and ok
    except (zltdrv.ZltError, zltdrv.LibraryError, ValueError) as error:
        print(f"FAIL\terror\t{error}")
        return 1
    print("PASS" if passed else "FAIL")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
