"""What both sections of the benchmarks share: where the programs are, the feeder and the
reading of children's output, the machine's facts, and the output file (docs/PERFORMANCE.md
or the build directory's copy), which a section's rerun splits and puts together again."""
import datetime
import json
import os
import platform
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

LINE_BYTES = 13  # WN000.001kg CR LF
BAUD = 9600
LINE_RATE_AT_BAUD = BAUD / 10 / LINE_BYTES  # 10 bits a byte on the line
SYSTEM_PYTHON = "/usr/bin/python3"  # the one whose pyserial Debian packages


class BenchError(Exception):
    pass


@dataclass
class Paths:
    root: Path
    build: Path

    def tool(self, name):
        return self.build / "bench" / name


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


# ---- Children: the feeder, and lines of their output ----------------------------------


class LineReader:
    """Lines of a child's standard output, each waited for until a deadline."""

    def __init__(self, process, what):
        self.process, self.what = process, what
        self.selector = selectors.DefaultSelector()
        self.selector.register(process.stdout, selectors.EVENT_READ)
        self.pending = b""

    def next_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                raise BenchError(f"{self.what}: no answer within {timeout:.0f} s")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise BenchError(f"{self.what} ended early (exit {self.process.wait()})")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()


class Feeder:
    """bench-feeder on a new pseudo-terminal linked as COM1 in a private ports directory;
    each value of its run is sent for `hold` lines."""

    def __init__(self, paths, lines, baud=None, hold=1):
        self.ports = tempfile.mkdtemp(prefix="indicator-bench-")
        self.stamps = os.path.join(self.ports, "feeder-stamps")
        pace = ["--baud", str(baud)] if baud else ["--rate", "max"]
        self.process = subprocess.Popen(
            [paths.tool("bench-feeder"), "--link", os.path.join(self.ports, "com1"),
             "--lines", str(lines), "--hold", str(hold), "--stamps", self.stamps, *pace],
            stdout=subprocess.PIPE)
        self.device = LineReader(self.process, "bench-feeder").next_line(10)

    def start_numbered_run(self):
        self.process.send_signal(signal.SIGUSR1)

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)

    def stamps_ns(self):
        return read_stamps(self.stamps)

    def remove(self):
        shutil.rmtree(self.ports, ignore_errors=True)


def read_stamps(path):
    """{line number: nanoseconds}, as bench-feeder and the readers note them."""
    with open(path) as stamps:
        return {int(number): int(nanos) for number, nanos in (line.split() for line in stamps)}


# ---- The machine ------------------------------------------------------------------------


def first_line(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True).stdout.strip()
        return out.splitlines()[0] if out else "?"
    except OSError:
        return "?"


def node_versions():
    """Node's version and the Node.js bridge's packages, as bench/node pins them."""
    node = first_line(["node", "--version"])
    if node == "?":
        return "not installed"
    manifest = Path(__file__).resolve().parent / "node" / "package.json"
    pinned = json.loads(manifest.read_text())["dependencies"]
    return ", ".join([node, *(f"{name} {version}" for name, version in sorted(pinned.items()))])


def machine():
    cpu = "?"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        memory_gb = int(info.readline().split()[1]) / 1024 / 1024
    try:
        import serial
        pyserial = serial.__version__
    except ImportError:
        pyserial = "?"
    return {
        "CPU": f"{cpu}, {os.cpu_count()} cores, {memory_gb:.1f} GB",
        "System": f"{first_line(['sh', '-c', '. /etc/os-release; echo $PRETTY_NAME'])}, "
                  f"Linux {platform.release()}",
        "Load average at start": " ".join(f"{x:.2f}" for x in os.getloadavg()),
        "Compiler": first_line(["g++", "--version"]),
        "Qt": first_line(["dpkg-query", "-W", "-f=${Version}", "libqt6core6"]),
        "Python": f"{platform.python_version()}, pyserial {pyserial}",
        "Node.js": node_versions(),
        "Broker": first_line(["dpkg-query", "-W", "-f=mosquitto ${Version}", "mosquitto"]),
    }


# ---- The output file ------------------------------------------------------------------


def now_utc():
    return f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC"


def header(args, facts):
    lines = ["# Performance\n",
             "Figures of the indicator window and of the hub as they run for a user, side by "
             "side with what a user would otherwise run. Written by `./bench/run`; the notes at "
             "the end come from `bench/notes.md`.\n",
             f"- Date: {now_utc()}",
             f"- Command: `{args.command}`"]
    lines += [f"- {name}: {value}" for name, value in facts.items()]
    return "\n".join(lines) + "\n"


def measured_apart(date, command, load):
    """The line that dates a section measured in another run than the rest."""
    return f"Measured apart from the window's figures, {date}, {command}; load average at start {load}."


def notes_text(args):
    return args.notes.read_text().strip() + "\n" if args.notes.exists() else ""


def write_output(args, text, shown):
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_text(text)
    print(shown)
    print(f"\nbench: written to {args.output}", file=sys.stderr)


def split_output(text):
    """An earlier output's parts: the header with the window's sections, the hub's section,
    the records' section and the collector's; the notes are left out, as they are written
    afresh."""
    before_notes = text.split("\n## Notes", 1)[0]
    before_collect, _, collect = before_notes.partition("\n## Collector:")
    rest, _, records = before_collect.partition("\n## Weighing records:")
    window, _, hub = rest.partition("\n## The hub:")
    return (window.rstrip(), ("## The hub:" + hub).rstrip() if hub else "",
            ("## Weighing records:" + records).rstrip() if records else "",
            ("## Collector:" + collect).rstrip() if collect else "")


def dated_apart(section, line):
    """Section with Line (measured_apart's) under its heading, unless it has one already."""
    if not section or "\nMeasured apart from" in section:
        return section
    return section.replace("\n\n", f"\n\n{line}\n\n", 1)


def header_field(text, name):
    for line in text.splitlines():
        if line.startswith(f"- {name}: "):
            return line.split(": ", 1)[1]
    return "?"
