#!/usr/bin/env python3
"""Lists the devices on a ZLT bus: index, model, serial, firmware and address.

    scan.py [--port DEVICE] [--baud N]

Without --port the library opens ZLT_PORT (default /dev/ttyUSB0).
"""

import argparse
import sys

import zltdrv


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", help="serial device, tcp://HOST:PORT or rfc2217://HOST:PORT")
    parser.add_argument("--baud", type=int, help="the rate tried first (the others follow)")
    args = parser.parse_args()
    try:
        with zltdrv.Bus(port=args.port, baud=args.baud) as bus:
            print("index\tmodel\tserial\tfirmware\taddress")
            for device in bus.devices():
                print(f"{device.index}\t{device.model}\t{device.serial}\t"
                      f"{zltdrv.version_text(device.version)}\t{device.address}")
    except (zltdrv.ZltError, zltdrv.LibraryError, ValueError) as error:
        print(f"scan: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
