"""The examples of python/examples run as a user runs them, against zlt-busd."""

import csv
import os
import subprocess
import sys

from conftest import PYTHON_DIR

EXAMPLES = PYTHON_DIR / "examples"


def run_example(name, *arguments):
    env = dict(os.environ)
    if os.environ.get("ZLTDRV_INSTALLED") != "1":
        env["PYTHONPATH"] = str(PYTHON_DIR / "src")
    return subprocess.run([sys.executable, str(EXAMPLES / name), *arguments],
                          capture_output=True, text=True, env=env, timeout=120)


def test_scan(test_bus_server):
    result = run_example("scan.py", "--port", test_bus_server.path, "--baud", "9600")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "index\tmodel\tserial\tfirmware\taddress"
    assert sorted(line.split("\t")[1:] for line in lines[1:]) == [
        ["QC4", "1235", "1.02", "0"], ["T7", "1234", "1.05", "3"],
        ["VL3", "1236", "2.01", "13"], ["W6", "1237", "1.00", "10"]]


def test_scan_of_a_port_that_is_not_there(tmp_path):
    result = run_example("scan.py", "--port", str(tmp_path / "ttyNone"))
    assert result.returncode == 1
    assert result.stderr.startswith("scan: InitializeZLT: status 100 (port): "), result.stderr


def test_position_log(test_bus_server, tmp_path):
    output = tmp_path / "log.csv"
    result = run_example("position_log.py", "3", str(output), "--port", test_bus_server.path,
                         "--baud", "9600", "--seconds", "0.3", "--rate", "100")
    assert result.returncode == 0, result.stderr
    with open(output, newline="") as file:
        rows = list(csv.reader(file))
    assert rows[0] == ["time_s", "position", "error"]
    samples = rows[1:]
    # At most one sample a slot of 10 ms over 0.3 s; how many fit depends on the machine.
    assert 1 <= len(samples) <= 30
    report = result.stdout.splitlines()
    assert report[0] == f"{len(samples)} samples, 0 failed, in {output}"
    missed = 30 - len(samples)  # slots the reads overran, said when there are any
    assert report[1:] == ([f"{missed} of 30 slots missed: a read takes longer than 1/100 s on this line "
                           "(its baud rate sets how long a read takes)"] if missed else [])
    times = [float(row[0]) for row in samples]
    assert all(earlier < later for earlier, later in zip(times, times[1:])) and times[-1] < 0.3
    assert {(row[1], row[2]) for row in samples} == {("100", "")}


def test_position_log_records_a_failed_read_and_goes_on(test_bus_server, tmp_path):
    output = tmp_path / "log.csv"
    assert test_bus_server.control("silent 3 on") == "ok"  # after the scan that the log's Bus does
    result = run_example("position_log.py", "3", str(output), "--port", test_bus_server.path,
                         "--baud", "9600", "--seconds", "0.02", "--rate", "100")
    # The scan at the start found no device at 3, so every read is refused by the library.
    assert result.returncode == 0, result.stderr
    with open(output, newline="") as file:
        rows = list(csv.reader(file))[1:]
    assert rows and all(row[1] == "" and "T7GetPosition" in row[2] for row in rows), rows
    assert f"{len(rows)} samples, {len(rows)} failed" in result.stdout


def test_end_of_line_check_passes_and_moves_the_device(test_bus_server):
    result = run_example("end_of_line.py", "1234", "--model", "T7", "--firmware", "1.05", "--address", "5",
                         "--move", "1000", "--port", test_bus_server.path, "--baud", "9600")
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines() == ["PASS\tfound\tT7 at address 3", "PASS\tmodel\tT7",
                                          "PASS\tfirmware\t1.05", "PASS\taddress\t5",
                                          "PASS\tmove\tread back 1000", "PASS"]
    result = run_example("end_of_line.py", "1236", "--model", "VL3", "--firmware", "2.01", "--address", "13",
                         "--move", "-2.5", "--port", test_bus_server.path, "--baud", "9600")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "PASS\tmove\tread back -2.5" in result.stdout


def test_end_of_line_check_allows_a_turning_encoder_its_tolerance(busd):
    server = busd("--no-pacing")  # the built-in bus, whose T7 turns
    result = run_example("end_of_line.py", "1234", "--model", "T7", "--firmware", "1.05", "--address", "3",
                         "--move", "1000", "--tolerance", "100000", "--port", server.path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[-2].startswith("PASS\tmove\tread back ")


def test_end_of_line_check_reports_what_failed(test_bus_server):
    result = run_example("end_of_line.py", "1234", "--model", "QC4", "--firmware", "1.06", "--address", "0",
                         "--move", "7", "--port", test_bus_server.path, "--baud", "9600")
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert lines[:3] == ["PASS\tfound\tT7 at address 3", "FAIL\tmodel\tT7", "FAIL\tfirmware\t1.05"]
    assert lines[-1] == "FAIL\terror\tSetDeviceAddress: status 8 (argument): " + lines[-1].split(": ", 2)[2]
    result = run_example("end_of_line.py", "4321", "--model", "T7", "--firmware", "1.05", "--address", "3",
                         "--move", "7", "--port", test_bus_server.path, "--baud", "9600")
    assert result.returncode == 1
    assert result.stdout.splitlines() == ["FAIL\tfound\tno device with serial 4321 on the bus", "FAIL"]
