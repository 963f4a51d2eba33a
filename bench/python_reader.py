#!/usr/bin/env python3
"""The loop a user would otherwise write: pyserial's readline() on the port, each line
decoded and kept as the text to show. Tallies the numbered run like the other readers
(bench/line_tally.h): a line equal to the numbered line before it counts as a repeat.

Usage: python_reader.py DEVICE [--baud B] [--stamps FILE] [--memory-at LINES]
Prints "ready" after its first whole line, then the tally as JSON once the run is over.
"""
import argparse
import json
import sys
import time

import serial

def cpu_seconds():
    """The process's CPU time, user and system (CLOCK_PROCESS_CPUTIME_ID)."""
    return time.process_time()


def status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def line_number(text):
    """The number of a numbered line such as WN000.123kg; None for any other line."""
    if len(text) != 11 or not text.startswith("WN") or not text.endswith("kg") or text[5] != ".":
        return None
    digits = text[2:5] + text[6:9]
    if not digits.isdigit():
        return None
    return int(digits) or None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--stamps", help="write when each numbered line came to this file")
    parser.add_argument("--memory-at", type=int, default=10000)
    args = parser.parse_args()

    lines = missing = out_of_order = repeats = 0
    first_number = last_number = expected = 0
    first = mark = end = None
    last_ns = 0
    stamps = []
    with serial.Serial(args.device, args.baud, exclusive=True) as port:
        ready = False
        while True:
            raw = port.readline()
            now = time.monotonic_ns()
            shown = raw.rstrip(b"\r\n").decode("cp1251")
            if not ready:
                print("ready", flush=True)
                ready = True
            number = line_number(shown)
            if number is None:
                if lines:
                    end = (cpu_seconds(), status_kb("VmRSS"))
                    break
                continue
            if lines and number == last_number:
                repeats += 1
                continue
            if not lines:
                first = (now, cpu_seconds(), status_kb("VmRSS"))
                first_number = number
            elif number > expected:
                missing += number - expected
            elif number < expected:
                out_of_order += 1
            expected = number + 1
            last_number, last_ns = number, now
            lines += 1
            if args.stamps:
                stamps.append((number, now))
            if lines == args.memory_at:
                mark = status_kb("VmRSS")

    print(json.dumps({
        "lines": lines, "first": first_number, "last": last_number,
        "missing": missing, "out_of_order": out_of_order, "repeats": repeats,
        "t_first_ns": first[0], "t_last_ns": last_ns,
        "cpu_first_s": first[1], "cpu_end_s": end[0],
        "rss_first_kb": first[2], "rss_mark_lines": args.memory_at,
        "rss_mark_kb": mark if mark is not None else -1,
        "rss_end_kb": end[1], "hwm_kb": status_kb("VmHWM"),
    }), flush=True)
    if args.stamps:
        with open(args.stamps, "w") as out:
            out.writelines(f"{number} {nanos}\n" for number, nanos in stamps)


if __name__ == "__main__":
    sys.exit(main())
