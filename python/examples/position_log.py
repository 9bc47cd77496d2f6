#!/usr/bin/env python3
"""Logs the position of one T7 encoder at a fixed rate to a CSV file.

    position_log.py ADDRESS OUTPUT.csv [--port DEVICE] [--baud N]
                    [--seconds 10] [--rate 100]

One row per sample: the time in seconds since the first sample and the
position. Samples are taken on a fixed schedule (every 1/rate s); a read that
overruns its slot skips the slots it missed rather than bunching up. A failed
read is written as an empty position with the error in a third column, and the
log goes on.
"""

import argparse
import csv
import sys
import time

import zltdrv


def log(bus, address, output, seconds, rate):
    period = 1.0 / rate
    slots = int(seconds * rate)
    samples = failures = 0
    with open(output, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(["time_s", "position", "error"])
        start = time.monotonic()
        slot = 0
        while slot < slots:
            now = time.monotonic() - start
            try:
                writer.writerow([f"{now:.4f}", bus.T7GetPosition(address), ""])
            except zltdrv.ZltError as error:
                writer.writerow([f"{now:.4f}", "", error.text])
                failures += 1
            samples += 1
            slot = max(slot + 1, int((time.monotonic() - start) / period) + 1)
            wait = start + slot * period - time.monotonic()
            if slot < slots and wait > 0:
                time.sleep(wait)
    return samples, failures, slots - samples


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("address", type=int, help="bus address of the T7 (0..14)")
    parser.add_argument("output", help="the CSV file to write")
    parser.add_argument("--port", help="serial device, tcp://HOST:PORT or rfc2217://HOST:PORT")
    parser.add_argument("--baud", type=int)
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to log (default 10)")
    parser.add_argument("--rate", type=float, default=100.0, help="samples per second (default 100)")
    args = parser.parse_args()
    if not args.seconds > 0 or not args.rate > 0:
        parser.error("--seconds and --rate must be positive")
    try:
        with zltdrv.Bus(port=args.port, baud=args.baud) as bus:
            samples, failures, missed = log(bus, args.address, args.output, args.seconds, args.rate)
    except (zltdrv.ZltError, zltdrv.LibraryError, ValueError, OSError) as error:
        print(f"position_log: {error}", file=sys.stderr)
        return 1
    print(f"{samples} samples, {failures} failed, in {args.output}")
    if missed:
        print(f"{missed} of {samples + missed} slots missed: a read takes longer than 1/{args.rate:g} s "
              "on this line (its baud rate sets how long a read takes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
