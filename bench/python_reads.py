"""T7 position reads per second through the zltdrv Python module, for
bench_python_reads, which compares them with the same reads from C.

    python_reads.py PORT SECONDS      prints the reads per second (0 on a failed read)
"""

import sys
import time

import zltdrv


def main():
    port, seconds = sys.argv[1], float(sys.argv[2])
    with zltdrv.Bus(port=port, baud=115200, flags=0) as bus:
        read = bus.T7GetPosition
        reads = 0
        start = time.monotonic()
        end = start + seconds
        while time.monotonic() < end:
            read(3)
            reads += 1
        print(reads / (time.monotonic() - start))


if __name__ == "__main__":
    main()
