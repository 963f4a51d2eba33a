"""The hub's side-by-side benchmarks: indicator-hub against a Python bridge as people write
it, on the same pseudo-terminals fed by one process, readers in turn.

Each run: a fresh mosquitto, bench-hub-feeder on N ports (numbered lines at a 9600-baud
pace), the reader (the hub or the bridge) serving them, and bench-hub-listener receiving
over WebSocket and MQTT. The feeder notes when it writes each line's end, the listener when
each line comes; CPU and memory of the reader come from /proc. Used by bench.py.
"""
import argparse
import json
import os
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import sys
import time
from collections import defaultdict
from pathlib import Path

BAUD = 9600
LINES_PER_SECOND = BAUD / 10 / 13  # WN000.001kg CR LF, 10 bits a byte
TICKS = os.sysconf("SC_CLK_TCK")
SYSTEM_PYTHON = "/usr/bin/python3"

READERS = {
    "hub": "indicator-hub (C++, one Asio loop)",
    "python": "Python bridge (pyserial thread per port, websockets, paho-mqtt)",
}

FULL = dict(port_counts=(1, 16, 64, 256), seconds=15, million_ports=256, million=1_000_000,
            flat_lines=200_000)
SMOKE = dict(port_counts=(1, 4), seconds=1, million_ports=None, million=0, flat_lines=2_000)


class HubBenchError(Exception):
    pass


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise HubBenchError(f"{what}: not within {timeout:.0f} s")
        time.sleep(0.02)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def read_stamps(path):
    """{(port, number): [nanos, ...]} in the order the file lists them, and that order."""
    order = []
    if os.path.exists(path):
        with open(path) as stamps:
            for line in stamps:
                port, number, nanos = (int(x) for x in line.split())
                order.append((port, number, nanos))
    return order


class Run:
    """Processes of one run, stopped in reverse order whatever happens."""

    def __init__(self, tools, ports, lines, baud, mqtt):
        self.tools, self.ports, self.lines = tools, ports, lines
        self.dir = tempfile.mkdtemp(prefix="indicator-hub-bench-")
        self.processes = []
        self.broker_port = self.start_broker() if mqtt else None
        pace = ["--baud", str(baud)] if baud else ["--rate", "max"]
        self.feeder = self.spawn([tools["feeder"], "--dir", self.dir, "--ports", str(ports),
                                  "--lines", str(lines), "--stamps", self.path("sent"), *pace],
                                 stdout=subprocess.PIPE, text=True)
        self.devices = [self.feeder.stdout.readline().strip() for _ in range(ports)]
        if self.feeder.stdout.readline().strip() != "linked":
            raise HubBenchError("bench-hub-feeder did not start")

    def path(self, name):
        return os.path.join(self.dir, name)

    def spawn(self, command, **kwargs):
        process = subprocess.Popen([str(part) for part in command], **kwargs)
        self.processes.append(process)
        return process

    def start_broker(self):
        port = free_port()
        with open(self.path("mosquitto.conf"), "w") as conf:
            conf.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nlog_dest stderr\n")
        with open(self.path("mosquitto.log"), "w") as log:
            self.spawn(["mosquitto", "-c", self.path("mosquitto.conf")], stderr=log)
        wait_for(lambda: port_open(port), 10, "mosquitto")
        return port

    def start_reader(self, kind):
        """Starts the hub or the bridge on every port; returns it and its WebSocket address."""
        names = [f"p{index}={device}" for index, device in enumerate(self.devices)]
        log = open(self.path(f"{kind}.err"), "w")
        if kind == "hub":
            mqtt = ["--mqtt", f"mqtt://127.0.0.1:{self.broker_port}"] if self.broker_port else []
            scales = [arg for name in names for arg in ("--scale", name + ",format=w")]
            reader = self.spawn([self.tools["hub"], "serve", *scales, "--listen", "127.0.0.1:0",
                                 *mqtt], stdout=subprocess.DEVNULL, stderr=log)
            serving = []

            def served():
                with open(self.path("hub.err")) as err:
                    serving[:] = [line.split("serving http://", 1)[1].strip().rstrip("/")
                                  for line in err if "serving http://" in line]
                if reader.poll() is not None:
                    raise HubBenchError(f"indicator-hub ended (exit {reader.returncode})")
                return serving

            wait_for(served, 30, "indicator-hub")
            return reader, serving[0] + "/api/stream"
        port = free_port()
        mqtt = ["--mqtt", str(self.broker_port)] if self.broker_port else []
        reader = self.spawn([SYSTEM_PYTHON, self.tools["bridge"], "--listen", str(port), *mqtt,
                             *names], stdout=subprocess.PIPE, stderr=log, text=True)
        if reader.stdout.readline().strip() != "ready":
            raise HubBenchError("the Python bridge did not start")
        return reader, f"127.0.0.1:{port}/"

    def start_listener(self, address):
        mqtt = ["--mqtt", str(self.broker_port)] if self.broker_port else []
        listener = self.spawn([self.tools["listener"], "--ports", str(self.ports), "--lines",
                               str(self.lines), "--ws", address, *mqtt, "--out", self.dir],
                              stdout=subprocess.PIPE, text=True)
        return listener

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def read_line(process, timeout):
    """One line of a child's output, or None once `timeout` has passed."""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        if not selector.select(timeout):
            return None
    return process.stdout.readline()


def tally(sent, received):
    """Per port: lines lost (a gap before a later line came), duplicated, out of order, and
    sent but not yet come when the run ended; and the latency of each line that came."""
    written = {(port, number): nanos for port, number, nanos in sent}
    seen, last = defaultdict(int), defaultdict(int)
    counts = dict(duplicate=0, out_of_order=0)
    latency_ms = []
    for port, number, nanos in received:
        key = (port, number)
        seen[key] += 1
        if seen[key] > 1:
            counts["duplicate"] += 1
            continue
        if number < last[port]:
            counts["out_of_order"] += 1
        last[port] = max(last[port], number)
        if key in written:
            latency_ms.append((nanos - written[key]) / 1e6)
    counts["lost"] = sum(1 for port, number in written if number < last[port] and (port, number) not in seen)
    counts["behind"] = sum(1 for port, number in written if number > last[port])
    counts["sent"] = len(written)
    counts["received"] = len(seen)
    return counts, latency_ms


def paced_run(tools, kind, ports, lines, memory_samples=False):
    """One reader on `ports` ports at the 9600-baud pace, `lines` numbered lines per port."""
    run = Run(tools, ports, lines, BAUD, mqtt=True)
    try:
        reader, address = run.start_reader(kind)
        listener = run.start_listener(address)
        if read_line(listener, 90) != "ready\n":
            raise HubBenchError(f"{kind} at {ports} ports: the listener heard nothing from some "
                                "port within 90 s")
        time.sleep(0.5)
        cpu_start, wall_start = cpu_seconds(reader.pid), time.monotonic()
        rss_samples = [(0.0, status_kb(reader.pid, "VmRSS"))]
        run.feeder.send_signal(signal.SIGUSR1)
        expected = lines / LINES_PER_SECOND
        deadline = wall_start + expected * 1.5 + 20
        while True:
            try:
                listener.wait(timeout=1.0)
                break
            except subprocess.TimeoutExpired:
                now = time.monotonic()
                if memory_samples:
                    rss_samples.append((now - wall_start, status_kb(reader.pid, "VmRSS")))
                if now > deadline:
                    listener.send_signal(signal.SIGTERM)
        cpu = cpu_seconds(reader.pid) - cpu_start
        wall = time.monotonic() - wall_start
        rss, hwm = status_kb(reader.pid, "VmRSS"), status_kb(reader.pid, "VmHWM")
        rss_samples.append((wall, rss))
        run.feeder.send_signal(signal.SIGTERM)
        run.feeder.wait(timeout=30)
        sent = read_stamps(run.path("sent"))
        result = dict(kind=kind, ports=ports, lines=lines, cpu_s=cpu, wall_s=wall,
                      rss_kb=rss, hwm_kb=hwm, rss_samples=rss_samples)
        for channel in ("ws", "mqtt"):
            counts, latency = tally(sent, read_stamps(run.path(f"{channel}-stamps")))
            result[channel] = dict(counts, latency_ms=latency)
        result["sent"] = result["ws"]["sent"]
        return result
    finally:
        run.close()


def flat_out_run(tools, kind, lines):
    """One port as fast as the terminal takes it: readings delivered per second."""
    run = Run(tools, 1, lines, None, mqtt=False)
    try:
        if kind == "bulk":
            reader = run.spawn([tools["bulk"], run.devices[0]], stdout=subprocess.PIPE, text=True)
            if read_line(reader, 30) != "ready\n":
                raise HubBenchError("the bulk reader did not start")
            run.feeder.send_signal(signal.SIGUSR1)
            summary = json.loads(reader.communicate(timeout=120)[0])
            return dict(kind=kind, received=summary["lines"], lost=summary["missing"],
                        seconds=(summary["t_last_ns"] - summary["t_first_ns"]) / 1e9, lines=lines)
        reader, address = run.start_reader(kind)
        listener = run.start_listener(address)
        if read_line(listener, 60) != "ready\n":
            raise HubBenchError(f"{kind} flat out: the listener heard nothing")
        run.feeder.send_signal(signal.SIGUSR1)
        try:
            listener.wait(timeout=120)
        except subprocess.TimeoutExpired:
            listener.send_signal(signal.SIGTERM)
            listener.wait(timeout=30)
        summary = json.loads(listener.stdout.readline())
        received = len({number for _, number, _ in read_stamps(run.path("ws-stamps"))})
        return dict(kind=kind, received=received, lost=lines - received,
                    seconds=(summary["t_last_ns"] - summary["t_first_ns"]) / 1e9, lines=lines)
    finally:
        run.close()


def measure(tools, settings, step):
    paced = []
    for ports in settings["port_counts"]:
        lines = max(3, int(settings["seconds"] * LINES_PER_SECOND))
        for kind in READERS:
            step(f"hub section: {kind} at {ports} port(s), {lines} lines each")
            try:
                paced.append(paced_run(tools, kind, ports, lines))
            except HubBenchError as error:
                if kind == "hub":
                    raise
                paced.append(dict(kind=kind, ports=ports, failed=str(error)))
    million = None
    if settings["million_ports"]:
        ports = settings["million_ports"]
        lines = settings["million"] // ports + 1
        step(f"hub section: the hub at {ports} ports for {lines * ports:,} readings")
        million = paced_run(tools, "hub", ports, lines, memory_samples=True)
    flat = []
    for kind in ("hub", "python", "bulk"):
        step(f"hub section: {kind}, one port flat out, {settings['flat_lines']} lines")
        flat.append(flat_out_run(tools, kind, settings["flat_lines"]))
    return dict(paced=paced, million=million, flat=flat, settings=settings)


# ---- The report ---------------------------------------------------------------------------


def verdict(ok, by=""):
    return "met" if ok else f"**missed**{' by ' + by if by else ''}"


def latency_cells(values):
    if not values:
        return "- | - | -"
    return f"{statistics.median(values):.3f} | {percentile(values, 0.99):.3f} | {max(values):.3f}"


def report(figures):
    lines = []
    add = lines.append
    paced, million, flat = figures["paced"], figures["million"], figures["flat"]
    add("## The hub: indicator-hub beside a Python bridge\n")
    add("One `bench-hub-feeder` process plays every indicator, one pseudo-terminal each, "
        "writing numbered lines (`WN000.001kg` ...) one byte per port every 1.042 ms (9600 "
        "baud). The readers take turns on fresh terminals and a fresh `mosquitto`: "
        "`indicator-hub serve` (every port `format=w`, `--listen`, `--mqtt`), then the "
        "Python bridge (`bench/python_bridge.py`). `bench-hub-listener` is the user: a "
        "WebSocket client and an MQTT subscriber. Latency runs from just before the feeder "
        "writes a line's CR (the frame's end) to the listener receiving the message; "
        "`readline()` waits for the LF, 1.04 ms later, as it would on a real line. CPU is the reader "
        "process's (user and system, all threads, from `/proc/PID/stat`) over the run, per "
        "1000 lines written; memory is its VmRSS at the end and VmHWM.\n")
    add("| reader | ports | lines | CPU s / 1000 lines | % of a core | RSS MB | peak MB "
        "| WS median / p99 / max ms | MQTT median / p99 / max ms | lost / dup / out of order "
        "| not come by the end |")
    add("|---|---:|---:|---:|---:|---:|---:|---|---|---|---:|")
    for r in paced:
        if "failed" in r:
            add(f"| {r['kind']} | {r['ports']} | did not run: {r['failed']} |||||||||")
            continue
        ws, mq = r["ws"], r["mqtt"]
        faults = "/".join(str(ws[k] + mq[k]) for k in ("lost", "duplicate", "out_of_order"))
        add(f"| {r['kind']} | {r['ports']} | {r['sent']:,} | "
            f"{r['cpu_s'] / max(r['sent'], 1) * 1000:.3f} | {r['cpu_s'] / r['wall_s']:.1%} | "
            f"{r['rss_kb'] / 1024:.1f} | {r['hwm_kb'] / 1024:.1f} | "
            f"{latency_cells(ws['latency_ms']).replace(' | ', ' / ')} | "
            f"{latency_cells(mq['latency_ms']).replace(' | ', ' / ')} | {faults} | "
            f"{ws['behind']} WS, {mq['behind']} MQTT |")
    add("\nLost, duplicated and out-of-order lines are counted over both channels; \"not "
        "come by the end\" are lines the feeder wrote that had not reached the listener when "
        "the run ended (1.5 times the line time plus 20 s).\n")

    if million:
        samples = million["rss_samples"]
        early = next((kb for t, kb in samples if t >= 5), samples[0][1])
        add(f"### Memory over {million['sent']:,} readings at {million['ports']} ports\n")
        add(f"The hub's VmRSS at the start of the numbered run: {samples[0][1] / 1024:.2f} MB; "
            f"after 5 s: {early / 1024:.2f} MB; at the end ({million['wall_s']:.0f} s): "
            f"{samples[-1][1] / 1024:.2f} MB; largest sample {max(kb for _, kb in samples) / 1024:.2f} MB, "
            f"VmHWM {million['hwm_kb'] / 1024:.2f} MB. CPU {million['cpu_s'] / million['wall_s']:.1%} "
            f"of a core. Lines that came: {million['ws']['received']:,} over WebSocket and "
            f"{million['mqtt']['received']:,} over MQTT of {million['sent']:,} written.\n")

    add("### One port flat out\n")
    add("The feeder writes the numbered lines as fast as the terminal takes the bytes, then "
        "falls silent. Every line of the run had been read and decoded once its last line "
        "reached the WebSocket client: \"decoded/s\" is the run's lines over the time from "
        "the first line's arrival to the last's; \"delivered/s\" counts only the lines that "
        "reached the client (the hub keeps a slow client's newest 64 messages and tells it "
        "how many it missed). Against a bulk read of the same bytes.\n")
    add("| reader | readings delivered | not delivered | decoded/s | delivered/s |")
    add("|---|---:|---:|---:|---:|")
    names = dict(READERS, bulk="bulk reader (cat-like, no decoding, no delivery), the ceiling")
    for r in flat:
        add(f"| {names[r['kind']]} | {r['received']:,} | {r['lost']:,} | "
            f"{r['lines'] / max(r['seconds'], 1e-9):,.0f} | {r['received'] / max(r['seconds'], 1e-9):,.0f} |")
    add("")
    add(targets(figures))
    return "\n".join(lines)


def targets(figures):
    paced, million, flat = figures["paced"], figures["million"], figures["flat"]
    by = {(r["kind"], r["ports"]): r for r in paced}
    rows = ["### The hub's targets\n", "| target | figure | |", "|---|---|---|"]
    for ports in figures["settings"]["port_counts"]:
        hub, py = by[("hub", ports)], by[("python", ports)]
        if "failed" in py:
            rows.append(f"| CPU per line at least 10x lower than the bridge's, {ports} port(s) | "
                        "the bridge did not serve every port | not measured |")
            continue
        hub_cpu = hub["cpu_s"] / max(hub["sent"], 1)
        py_cpu = py["cpu_s"] / max(py["sent"], 1)
        ratio = py_cpu / hub_cpu if hub_cpu else float("inf")
        rows.append(f"| CPU per line at least 10x lower than the bridge's, {ports} port(s) | "
                    f"{ratio:.1f}x | {verdict(ratio >= 10, f'{10 / ratio:.1f}x' if ratio else '')} |")
    big = by.get(("hub", 256))
    if big:
        share = big["cpu_s"] / big["wall_s"]
        rows.append(f"| the hub at 256 ports below 10% of one core | {share:.1%} | "
                    f"{verdict(share < 0.10, f'{(share - 0.10) * 100:.1f} points')} |")
    mid = by.get(("hub", 64))
    if mid:
        ws, mq = mid["ws"]["latency_ms"], mid["mqtt"]["latency_ms"]
        median, p99, mq99 = statistics.median(ws), percentile(ws, 0.99), percentile(mq, 0.99)
        rows.append(f"| WebSocket latency median at most 0.5 ms at 64 ports | {median:.3f} ms | "
                    f"{verdict(median <= 0.5, f'{median - 0.5:.3f} ms')} |")
        rows.append(f"| WebSocket latency p99 at most 2 ms at 64 ports | {p99:.3f} ms | "
                    f"{verdict(p99 <= 2, f'{p99 - 2:.3f} ms')} |")
        rows.append(f"| MQTT latency p99 at most 3 ms at 64 ports | {mq99:.3f} ms | "
                    f"{verdict(mq99 <= 3, f'{mq99 - 3:.3f} ms')} |")
    for column, what in (("lines", "decoded"), ("received", "delivered")):
        rate = {r["kind"]: r[column] / max(r["seconds"], 1e-9) for r in flat}
        ratio = rate["hub"] / rate["python"]
        rows.append(f"| one port flat out at least 20x the bridge's readings/s, {what} | {ratio:.1f}x | "
                    f"{verdict(ratio >= 20, f'{20 / ratio:.1f}x' if ratio else '')} |")
    if big:
        rows.append(f"| resident memory at 256 ports under 40 MB | {big['hwm_kb'] / 1024:.1f} MB peak | "
                    f"{verdict(big['hwm_kb'] < 40 * 1024)} |")
    if million:
        samples = million["rss_samples"]
        early = next((kb for t, kb in samples if t >= 5), samples[0][1])
        growth = (max(kb for _, kb in samples) - early) / 1024
        rows.append(f"| memory flat within 2 MB over a million readings | {growth:+.2f} MB from 5 s in "
                    f"to the largest sample | {verdict(growth <= 2)} |")
    every = all(r[c]["lost"] + r[c]["duplicate"] + r[c]["out_of_order"] == 0
                for r in paced if r["kind"] == "hub" for c in ("ws", "mqtt"))
    rows.append(f"| the hub: every numbered line once and in order | "
                f"{'all runs' if every else 'see the table'} | {verdict(every)} |")
    rows.append("")
    return "\n".join(rows)


def tools_in(build):
    """The programs a run needs, from a build directory that bench/run made."""
    return dict(feeder=build / "bench" / "bench-hub-feeder",
                listener=build / "bench" / "bench-hub-listener",
                bulk=build / "bench" / "bench-bulk-reader",
                hub=build / "hub" / "indicator-hub",
                bridge=Path(__file__).resolve().parent / "python_bridge.py")


def main():
    """The hub's section alone, printed: python3 bench/hub_bench.py BUILD_DIR [--smoke]."""
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    figures = measure(tools_in(args.build_dir.resolve()), SMOKE if args.smoke else FULL,
                      lambda what: print(f"bench: {what}", file=sys.stderr, flush=True))
    print(report(figures))


if __name__ == "__main__":
    main()
