"""The hub's side-by-side benchmarks: indicator-hub against a Python bridge and a Node.js
bridge as people write them, on the same pseudo-terminals fed by one process, readers in
turn.

Each run: a fresh mosquitto, bench-hub-feeder on N ports (numbered lines at a 9600-baud
pace), the reader (the hub or a bridge) serving them, and bench-hub-listener receiving
over WebSocket and MQTT. The feeder notes when it writes each line's end, the listener when
each line comes; CPU and memory of the reader come from /proc. Beside them, at each port
count, the floor: bench-hub-floor reading the same ports as the hub reads them, and nothing
more. Then 256 indicators sending a frame every 100 ms, as a plant's do, the hub without and
with the CSV log (its rows synced to the disk off the loop); and one port flat out. Used by
bench.py.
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
import urllib.request
from collections import defaultdict
from pathlib import Path

from bench_shared import BAUD, LINE_RATE_AT_BAUD, SYSTEM_PYTHON, percentile

TICKS = os.sysconf("SC_CLK_TCK")

READERS = {
    "hub": "indicator-hub (C++, one Asio loop)",
    "python": "Python bridge (pyserial thread per port, websockets, paho-mqtt)",
    "node": "Node.js bridge (serialport with ReadlineParser per port, ws, mqtt.js)",
}

FLOOR = "floor: the hub's reads alone (its pacing, no decoding, no sending)"
# Indicators as plants set them: a frame every 100 ms, each sent at the line's pace.
REALISTIC_EVERY_MS = 100

FULL = dict(port_counts=(1, 16, 64, 256), seconds=15, million_ports=256, million=1_000_000,
            flat_lines=200_000, realistic_ports=256)
SMOKE = dict(port_counts=(1, 4), seconds=1, million_ports=None, million=0, flat_lines=2_000,
             realistic_ports=4)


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


def read_port_stamps(path):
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

    def __init__(self, tools, ports, lines, baud, mqtt, every_ms=None, csv_log=False):
        self.tools, self.ports, self.lines, self.csv_log = tools, ports, lines, csv_log
        self.dir = tempfile.mkdtemp(prefix="indicator-hub-bench-")
        self.processes = []
        self.broker_port = self.start_broker() if mqtt else None
        pace = ["--baud", str(baud)] if baud else ["--rate", "max"]
        if every_ms:
            pace += ["--every", str(every_ms)]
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
            # As a plant that wants readings promptly sets its broker: without it, Nagle's
            # algorithm holds a small message until the subscriber's delayed acknowledgement.
            conf.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n"
                       "log_dest stderr\n")
        with open(self.path("mosquitto.log"), "w") as log:
            self.spawn(["mosquitto", "-c", self.path("mosquitto.conf")], stderr=log)
        wait_for(lambda: port_open(port), 10, "mosquitto")
        return port

    def start_reader(self, kind):
        """Starts the hub or a bridge on every port; returns it and its WebSocket address."""
        names = [f"p{index}={device}" for index, device in enumerate(self.devices)]
        log = open(self.path(f"{kind}.err"), "w")
        if kind == "hub":
            mqtt = ["--mqtt", f"mqtt://127.0.0.1:{self.broker_port}"] if self.broker_port else []
            scales = [arg for name in names for arg in ("--scale", name + ",format=w")]
            command = [self.tools["hub"], "serve", *scales, "--listen", "127.0.0.1:0", *mqtt]
            if self.csv_log:
                command += ["--log", self.path("logs")]
                if shutil.which("strace"):
                    # Only fdatasync stops the hub (a seccomp filter): a count and the wall
                    # time of each, at the cost of a stop per sync.
                    command = ["strace", "-f", "--seccomp-bpf", "-e", "trace=fdatasync", "-c",
                               "-w", "-o", self.path("syncs"), *command]
            reader = self.spawn(command, stdout=subprocess.DEVNULL, stderr=log)
            serving = []

            def served():
                with open(self.path("hub.err")) as err:
                    serving[:] = [line.split("serving http://", 1)[1].strip().rstrip("/")
                                  for line in err if "serving http://" in line]
                if reader.poll() is not None:
                    raise HubBenchError(f"indicator-hub ended (exit {reader.returncode})")
                return serving

            wait_for(served, 30, "indicator-hub")
            return Reader(reader), serving[0] + "/api/stream"
        # The bridges share their command line: --listen PORT [--mqtt PORT] NAME=DEVICE ...
        port = free_port()
        mqtt = ["--mqtt", str(self.broker_port)] if self.broker_port else []
        if kind == "python":
            program, env = [SYSTEM_PYTHON, self.tools["bridge"]], None
        else:
            program = [self.tools["node"], self.tools["node_bridge"]]
            env = dict(os.environ, NODE_PATH=str(self.tools["node_modules"]))
        reader = self.spawn([*program, "--listen", str(port), *mqtt, *names],
                            stdout=subprocess.PIPE, stderr=log, text=True, env=env)
        if read_line(reader, 60) != "ready\n":
            raise HubBenchError(f"the {kind} bridge did not start: {last_words(self.path(kind + '.err'))}")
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


class Reader:
    """A reader process, and the hub's own pid when strace runs it (its only child)."""

    def __init__(self, process):
        self.process, self.started = process, time.monotonic()
        self.pid = process.pid
        if Path(str(process.args[0])).name == "strace":
            children = Path(f"/proc/{process.pid}/task/{process.pid}/children")
            wait_for(lambda: children.read_text().split(), 10, "indicator-hub under strace")
            self.pid = int(children.read_text().split()[0])

    def __getattr__(self, name):
        return getattr(self.process, name)


def thread_cpu_seconds(pid, name):
    """CPU of the process's threads called `name` (user and system), 0 when there is none."""
    total = 0.0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            if (task / "comm").read_text().strip() != name:
                continue
            fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            pass  # the thread ended meanwhile
    return total


def strace_calls(path, call):
    """Calls and seconds (wall, with -w) of one system call in `strace -c`'s summary."""
    try:
        with open(path) as summary:
            for line in summary:
                fields = line.split()
                if fields and fields[-1] == call:
                    return int(fields[3]), float(fields[1])
    except OSError:
        pass
    return None


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def last_words(path):
    """What a process last wrote to its log, to say why it stopped: its last line naming an
    error (Node ends a crash with its version, after the error), else its last line."""
    with open(path) as log:
        said = [line.strip() for line in log if line.strip()]
    errors = [line for line in said if "error" in line.lower()]
    return (errors or said or ["it said nothing"])[-1]


def read_line(process, timeout):
    """One line of a child's output, or None once `timeout` has passed."""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        if not selector.select(timeout):
            return None
    return process.stdout.readline()


def listener_ready(run, kind, reader, listener, timeout):
    """Whether the listener heard every port within `timeout`; a reader that ends meanwhile
    is reported at once, with its last words, rather than at the end of the wait."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = read_line(listener, 1.0)
        if line is not None:
            return line == "ready\n"
        if reader.poll() is not None:
            raise HubBenchError(f"{kind} ended (exit {reader.returncode}): "
                                f"{last_words(run.path(kind + '.err'))}")
    return False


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


def hub_dropped(address):
    """What the hub says it dropped, per channel: /metrics' readings dropped by the stream
    and by MQTT, summed over the scales."""
    base = address.rsplit("/api/stream", 1)[0]
    with urllib.request.urlopen(f"http://{base}/metrics", timeout=10) as response:
        text = response.read().decode()
    dropped = dict(ws=0, mqtt=0)
    channel = {"stream": "ws", "mqtt": "mqtt"}
    for line in text.splitlines():
        if line.startswith("indicator_readings_dropped_total{"):
            consumer = line.split('consumer="', 1)[1].split('"', 1)[0]
            dropped[channel[consumer]] += int(line.rsplit(" ", 1)[1])
    return dropped


def floor_run(tools, ports, lines, every_ms=None):
    """The floor: bench-hub-floor reads the ports as the hub does, through the same run of
    numbered lines, and nothing else. Its CPU over the time the run takes."""
    run = Run(tools, ports, lines, BAUD, mqtt=False, every_ms=every_ms)
    try:
        floor = run.spawn([tools["floor"], *run.devices], stdout=subprocess.PIPE, text=True)
        if read_line(floor, 30) != "ready\n":
            raise HubBenchError("bench-hub-floor did not start")
        time.sleep(0.5)
        cpu_start, wall_start = cpu_seconds(floor.pid), time.monotonic()
        run.feeder.send_signal(signal.SIGUSR1)
        time.sleep(lines / line_rate(every_ms) + 0.5)
        cpu, wall = cpu_seconds(floor.pid) - cpu_start, time.monotonic() - wall_start
        floor.send_signal(signal.SIGTERM)
        read = json.loads(floor.communicate(timeout=30)[0])["lines"]
        run.feeder.send_signal(signal.SIGTERM)
        run.feeder.wait(timeout=30)
        sent = len(read_port_stamps(run.path("sent")))
        return dict(kind="floor", ports=ports, lines=lines, cpu_s=cpu, wall_s=wall, sent=sent,
                    read=read)
    finally:
        run.close()


def line_rate(every_ms):
    """Lines a second per port: back to back at the line's pace, or one every `every_ms`."""
    return 1000 / every_ms if every_ms else LINE_RATE_AT_BAUD


def paced_run(tools, kind, ports, lines, memory_samples=False, every_ms=None, csv_log=False):
    """One reader on `ports` ports at the 9600-baud pace, `lines` numbered lines per port,
    back to back or one every `every_ms`; the hub with its CSV log in the run's folder when
    `csv_log`."""
    if kind == "floor":
        return floor_run(tools, ports, lines, every_ms)
    run = Run(tools, ports, lines, BAUD, mqtt=True, every_ms=every_ms, csv_log=csv_log)
    try:
        reader, address = run.start_reader(kind)
        listener = run.start_listener(address)
        if not listener_ready(run, kind, reader, listener, 90):
            raise HubBenchError(f"{kind} at {ports} ports: the listener heard nothing from some "
                                "port within 90 s")
        time.sleep(0.5)
        cpu_start, wall_start = cpu_seconds(reader.pid), time.monotonic()
        sync_cpu_start = thread_cpu_seconds(reader.pid, "file-sync")
        rss_samples = [(0.0, status_kb(reader.pid, "VmRSS"))]
        run.feeder.send_signal(signal.SIGUSR1)
        expected = lines / line_rate(every_ms)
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
        sync_cpu = thread_cpu_seconds(reader.pid, "file-sync") - sync_cpu_start
        wall = time.monotonic() - wall_start
        rss, hwm = status_kb(reader.pid, "VmRSS"), status_kb(reader.pid, "VmHWM")
        rss_samples.append((wall, rss))
        dropped = hub_dropped(address) if kind == "hub" else {}
        run.feeder.send_signal(signal.SIGTERM)
        run.feeder.wait(timeout=30)
        sent = read_port_stamps(run.path("sent"))
        result = dict(kind=kind, ports=ports, lines=lines, cpu_s=cpu, wall_s=wall,
                      rss_kb=rss, hwm_kb=hwm, rss_samples=rss_samples)
        if csv_log:
            # strace writes its summary once the hub has exited.
            os.kill(reader.pid, signal.SIGTERM)
            reader.process.wait(timeout=60)
            lifetime = time.monotonic() - reader.started
            rows = sum(max(0, len(path.read_bytes().splitlines()) - 1)
                       for path in Path(run.path("logs")).glob("*.csv"))
            result.update(kind="hub, CSV log", sync_cpu_s=sync_cpu, rows=rows, lifetime_s=lifetime,
                          syncs=strace_calls(run.path("syncs"), "fdatasync"))
        for channel in ("ws", "mqtt"):
            counts, latency = tally(sent, read_port_stamps(run.path(f"{channel}-stamps")))
            result[channel] = dict(counts, latency_ms=latency, hub_dropped=dropped.get(channel))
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
        if not listener_ready(run, kind, reader, listener, 60):
            raise HubBenchError(f"{kind} flat out: the listener heard nothing")
        run.feeder.send_signal(signal.SIGUSR1)
        try:
            listener.wait(timeout=120)
        except subprocess.TimeoutExpired:
            listener.send_signal(signal.SIGTERM)
            listener.wait(timeout=30)
        summary = json.loads(listener.stdout.readline())
        received = len({number for _, number, _ in read_port_stamps(run.path("ws-stamps"))})
        return dict(kind=kind, received=received, lost=lines - received,
                    seconds=(summary["t_last_ns"] - summary["t_first_ns"]) / 1e9, lines=lines)
    finally:
        run.close()


# A bridge that fails is a row of the report, not the end of the run; the hub's failures end it.
BRIDGE_FAILURES = (HubBenchError, subprocess.SubprocessError, OSError, ValueError)


def measure(tools, settings, step):
    paced = []
    for ports in settings["port_counts"]:
        lines = max(3, int(settings["seconds"] * LINE_RATE_AT_BAUD))
        for kind in (*READERS, "floor"):
            if kind == "node" and tools["node_not_run"]:
                paced.append(dict(kind=kind, ports=ports, not_run=tools["node_not_run"]))
                continue
            step(f"hub section: {kind} at {ports} port(s), {lines} lines each")
            try:
                paced.append(paced_run(tools, kind, ports, lines))
            except BRIDGE_FAILURES as error:
                if kind == "hub":
                    raise
                paced.append(dict(kind=kind, ports=ports, failed=str(error)))
    realistic = []
    ports = settings["realistic_ports"]
    lines = max(3, int(settings["seconds"] * 1000 / REALISTIC_EVERY_MS))
    for kind in ("hub", "floor"):
        step(f"hub section: {kind} at {ports} port(s), a frame every {REALISTIC_EVERY_MS} ms, "
             f"{lines} lines each")
        realistic.append(paced_run(tools, kind, ports, lines, every_ms=REALISTIC_EVERY_MS))
    step(f"hub section: the hub with its CSV log at {ports} port(s), a frame every "
         f"{REALISTIC_EVERY_MS} ms, {lines} lines each")
    logged = paced_run(tools, "hub", ports, lines, every_ms=REALISTIC_EVERY_MS, csv_log=True)
    million = None
    if settings["million_ports"]:
        ports = settings["million_ports"]
        lines = settings["million"] // ports + 1
        step(f"hub section: the hub at {ports} ports for {lines * ports:,} readings")
        million = paced_run(tools, "hub", ports, lines, memory_samples=True)
    flat = []
    for kind in ("hub", "python", "node", "bulk"):
        if kind == "node" and tools["node_not_run"]:
            flat.append(dict(kind=kind, not_run=tools["node_not_run"]))
            continue
        step(f"hub section: {kind}, one port flat out, {settings['flat_lines']} lines")
        try:
            flat.append(flat_out_run(tools, kind, settings["flat_lines"]))
        except BRIDGE_FAILURES as error:
            if kind != "node":
                raise
            flat.append(dict(kind=kind, failed=str(error)))
    return dict(paced=paced, realistic=realistic, logged=logged, million=million, flat=flat,
                settings=settings)


# ---- The report ---------------------------------------------------------------------------


def verdict(ok, by=""):
    return "met" if ok else f"**missed**{' by ' + by if by else ''}"


def not_measured(result):
    if "not_run" in result:
        return f"not run: {result['not_run']}"
    return f"did not run: {result['failed']}"


def latency_cells(values, between=" | "):
    if not values:
        return between.join("---")
    return between.join(f"{figure:.3f}" for figure in
                        (statistics.median(values), percentile(values, 0.99), max(values)))


def report(figures):
    lines = []
    add = lines.append
    paced, million, flat = figures["paced"], figures["million"], figures["flat"]
    add("## The hub: indicator-hub beside a Python and a Node.js bridge\n")
    add("One `bench-hub-feeder` process plays every indicator, one pseudo-terminal each, "
        "writing numbered lines (`WN000.001kg` ...) one byte per port every 1.042 ms (9600 "
        "baud). The readers take turns on fresh terminals and a fresh `mosquitto`: "
        "`indicator-hub serve` (every port `format=w`, `--listen`, `--mqtt`), then the "
        "Python bridge (`bench/python_bridge.py`), then the Node.js bridge "
        "(`bench/node_bridge.js`). `bench-hub-listener` is the user: a "
        "WebSocket client and an MQTT subscriber. Latency runs from just before the feeder "
        "writes a line's CR (the frame's end) to the listener receiving the message; "
        "the bridges' line readers wait for the LF, 1.04 ms later, as they would on a real "
        "line. CPU is the reader "
        "process's (user and system, all threads, from `/proc/PID/stat`) over the run, per "
        "1000 lines written; memory is its VmRSS at the end and VmHWM.\n")
    add("`floor` is `bench-hub-floor`: the hub's own serial port and read pacing on every "
        "port, through the same numbered run, reading and counting the frames and nothing "
        "else (no decoding, no JSON, no WebSocket or MQTT). It makes the same wake-ups and "
        "reads as the hub, so the hub's CPU above it is what decoding and delivering cost.\n")
    lines.extend(paced_table(paced))
    add("\nLost, duplicated and out-of-order lines are counted per channel: WebSocket (WS) "
        "and MQTT. \"Dropped by the hub\" is what the hub itself counted as let go, from its "
        "`/metrics` at the end of the run (`indicator_readings_dropped_total`, consumer "
        "`stream` and `mqtt`, summed over the scales); a line lost beyond that was lost after "
        "the hub had sent it: on MQTT, by the broker (mosquitto drops a QoS 0 message for a "
        "subscriber that already has 1000 waiting, `max_queued_messages`). \"Not come by the "
        "end\" are lines the feeder wrote that had not reached the listener when the run ended "
        "(1.5 times the line time plus 20 s).\n")

    realistic = figures["realistic"]
    add(f"### A plant: {realistic[0]['ports']} indicators, a frame every {REALISTIC_EVERY_MS} ms "
        "each\n")
    add("Each indicator sends its frame at the 9600-baud pace, then is silent until 100 ms "
        "after the frame began (10 frames a second, as indicators are often set); their "
        "frames are spread evenly over the 100 ms, as independent devices' are.\n")
    lines.extend(paced_table([*realistic, figures["logged"]]))
    add("")
    lines.extend(csv_log_report(realistic[0], figures["logged"]))

    if million:
        samples = million["rss_samples"]
        early = next((kb for t, kb in samples if t >= 5), samples[0][1])
        add(f"### Memory over {million['sent']:,} readings at {million['ports']} ports\n")
        add(f"The hub's VmRSS at the start of the numbered run: {samples[0][1] / 1024:.2f} MB; "
            f"after 5 s: {early / 1024:.2f} MB; at the end ({million['wall_s']:.0f} s): "
            f"{samples[-1][1] / 1024:.2f} MB; largest sample {max(kb for _, kb in samples) / 1024:.2f} MB, "
            f"VmHWM {million['hwm_kb'] / 1024:.2f} MB. CPU {million['cpu_s'] / million['wall_s']:.1%} "
            f"of a core. Lines that came: {million['ws']['received']:,} over WebSocket and "
            f"{million['mqtt']['received']:,} over MQTT of {million['sent']:,} written; dropped "
            f"by the hub: {million['ws']['hub_dropped']:,} on the stream, "
            f"{million['mqtt']['hub_dropped']:,} on MQTT.\n")

    add("### One port flat out\n")
    add("The feeder writes the numbered lines as fast as the terminal takes the bytes, then "
        "falls silent. Every line of the run had been read and decoded once its last line "
        "reached the WebSocket client: \"decoded/s\" is the run's lines over the time from "
        "the first line's arrival to the last's; \"delivered/s\" counts only the lines that "
        "reached the client (the hub keeps a slow client's newest 256 KiB of messages and tells it "
        "how many it missed). Against a bulk read of the same bytes.\n")
    add("| reader | readings delivered | not delivered | decoded/s | delivered/s |")
    add("|---|---:|---:|---:|---:|")
    names = dict(READERS, bulk="bulk reader (cat-like, no decoding, no delivery), the ceiling")
    for r in flat:
        if "failed" in r or "not_run" in r:
            add(f"| {names[r['kind']]} | {not_measured(r)} ||||")
            continue
        add(f"| {names[r['kind']]} | {r['received']:,} | {r['lost']:,} | "
            f"{r['lines'] / max(r['seconds'], 1e-9):,.0f} | {r['received'] / max(r['seconds'], 1e-9):,.0f} |")
    add("")
    add(targets(figures))
    return "\n".join(lines)


def csv_log_report(hub, logged):
    """What the CSV log costs at the plant's pace: the hub's CPU beside the same run without
    it, the syncing thread's own CPU, and the syncs that strace counted."""
    lines = [f"The row \"hub, CSV log\" is the same run with `--log DIR` (a file per port, "
             "each row written and flushed as its reading arrives, every file synced to the "
             "disk at most once a second by the log's own thread, `file-sync`).\n"]
    extra = (share(logged) - share(hub)) * 100
    said = (f"With the CSV log the hub took {share(logged):.1%} of a core against "
            f"{share(hub):.1%} without ({extra:+.1f} points); its `file-sync` thread "
            f"{logged['sync_cpu_s'] / logged['wall_s']:.2%} of a core. Rows written: "
            f"{logged['rows']:,}.")
    if logged["syncs"]:
        calls, seconds = logged["syncs"]
        said += (f" `fdatasync` calls counted by strace over the hub's whole run "
                 f"({logged['lifetime_s']:.0f} s, the syncs at stop included): {calls:,}, "
                 f"{calls / logged['lifetime_s']:,.0f} a second, "
                 f"{seconds / max(calls, 1) * 1000:.2f} ms each on average (wall time).")
    else:
        said += " strace is not installed: the syncs were not counted."
    lines.append(said + "\n")
    return lines


def paced_table(results):
    rows = ["| reader | ports | lines | CPU s / 1000 lines | % of a core | RSS MB | peak MB "
            "| WS median / p99 / max ms | MQTT median / p99 / max ms "
            "| WS lost / dup / out of order | MQTT lost / dup / out of order "
            "| dropped by the hub, WS / MQTT | not come by the end |",
            "|---|---:|---:|---:|---:|---:|---:|---|---|---|---|---|---:|"]
    for r in results:
        if "failed" in r or "not_run" in r:
            rows.append(f"| {r['kind']} | {r['ports']} | {not_measured(r)} |||||||||||")
            continue
        cpu = (f"| {r['kind']} | {r['ports']} | {r['sent']:,} | "
               f"{r['cpu_s'] / max(r['sent'], 1) * 1000:.3f} | {r['cpu_s'] / r['wall_s']:.1%} |")
        if r["kind"] == "floor":
            rows.append(f"{cpu} | | - | - | read {r['read']:,} frames | | | |")
            continue
        ws, mq = r["ws"], r["mqtt"]
        faults = [f"{c['lost']:,}/{c['duplicate']:,}/{c['out_of_order']:,}" for c in (ws, mq)]
        dropped = ("-" if ws["hub_dropped"] is None
                   else f"{ws['hub_dropped']:,} / {mq['hub_dropped']:,}")
        rows.append(f"{cpu} {r['rss_kb'] / 1024:.1f} | {r['hwm_kb'] / 1024:.1f} | "
                    f"{latency_cells(ws['latency_ms'], ' / ')} | "
                    f"{latency_cells(mq['latency_ms'], ' / ')} | {faults[0]} | {faults[1]} | "
                    f"{dropped} | {ws['behind']} WS, {mq['behind']} MQTT |")
    return rows


def share(result):
    return result["cpu_s"] / result["wall_s"]


def targets(figures):
    paced, million, flat = figures["paced"], figures["million"], figures["flat"]
    by = {(r["kind"], r["ports"]): r for r in paced}
    rows = ["### The hub's targets\n", "| target | figure | |", "|---|---|---|"]
    for ports in figures["settings"]["port_counts"]:
        hub, py = by[("hub", ports)], by[("python", ports)]
        if "failed" in py:
            rows.append(f"| CPU per line at least 10x lower than the Python bridge's, {ports} port(s) | "
                        "the bridge did not serve every port | not measured |")
            continue
        ratio = cpu_ratio(hub, py)
        rows.append(f"| CPU per line at least 10x lower than the Python bridge's, {ports} port(s) | "
                    f"{ratio:.1f}x | {verdict(ratio >= 10, f'{10 / ratio:.1f}x' if ratio else '')} |")
    big = by.get(("hub", 256))
    if big:
        rows.append(f"| the hub at 256 ports below 10% of one core | {share(big):.1%} | "
                    f"{verdict(share(big) < 0.10, f'{(share(big) - 0.10) * 100:.1f} points')} |")
        floor = by.get(("floor", 256))
        if floor:
            rows.append(f"| the floor at 256 ports: the same reads, nothing decoded or sent | "
                        f"{share(floor):.1%} | the hub {(share(big) - share(floor)) * 100:.1f} "
                        "points above it |")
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
        rate = flat_rates(flat, column)
        ratio = rate["hub"] / rate["python"]
        rows.append(f"| one port flat out at least 20x the Python bridge's readings/s, {what} | {ratio:.1f}x | "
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
                for r in (*paced, *figures["realistic"]) if r["kind"] == "hub"
                for c in ("ws", "mqtt"))
    rows.append(f"| the hub: every numbered line once and in order | "
                f"{'all runs' if every else 'see the table'} | {verdict(every)} |")
    rows.extend(beside_node(figures, by))
    hub, floor = figures["realistic"]
    rows.append(f"| {hub['ports']} indicators at a frame every {REALISTIC_EVERY_MS} ms | "
                f"{share(hub):.1%} of a core (the floor {share(floor):.1%}), WebSocket "
                f"median / p99 / max {latency_cells(hub['ws']['latency_ms'], ' / ')} ms, MQTT "
                f"{latency_cells(hub['mqtt']['latency_ms'], ' / ')} ms | information |")
    rows.append("")
    return "\n".join(rows)


def beside_node(figures, by):
    """The Node.js bridge: at least 5x the hub's CPU per line at every port count, with the
    ratio the floor would reach beside it; one port flat out for information."""
    flat = next(r for r in figures["flat"] if r["kind"] == "node")
    if "not_run" in flat:
        return [f"| beside the Node.js bridge | {not_measured(flat)} | not measured |"]
    rows = []
    for ports in figures["settings"]["port_counts"]:
        paced, floor = by[("node", ports)], by.get(("floor", ports))
        what = f"CPU per line at least 5x lower than the Node.js bridge's, {ports} port(s)"
        if "failed" in paced:
            rows.append(f"| {what} | {not_measured(paced)} | not measured |")
            continue
        ratio = cpu_ratio(by[("hub", ports)], paced)
        at_floor = f" (the floor's: {times(cpu_ratio(floor, paced))})" if floor else ""
        rows.append(f"| {what} | {times(ratio)}{at_floor} | "
                    f"{verdict(ratio >= 5, f'{5 / ratio:.1f}x' if ratio else '')} |")
    for column, what in (("lines", "decoded"), ("received", "delivered")):
        if "failed" in flat:
            figure = not_measured(flat)
        else:
            rate = flat_rates(figures["flat"], column)
            figure = times(rate["hub"] / max(rate["node"], 1e-9))
        rows.append(f"| beside the Node.js bridge: one port flat out, the hub's readings/s over "
                    f"its, {what} | {figure} | information |")
    return rows


def times(ratio):
    """A ratio as "5.1x", with the digits a ratio far below 1 needs to say anything."""
    return f"{ratio:.1f}x" if ratio >= 0.1 else f"{ratio:.2g}x"


def cpu_ratio(hub, bridge):
    """The bridge's CPU per line over the hub's."""
    hub_cpu = hub["cpu_s"] / max(hub["sent"], 1)
    bridge_cpu = bridge["cpu_s"] / max(bridge["sent"], 1)
    return bridge_cpu / hub_cpu if hub_cpu else float("inf")


def flat_rates(flat, column):
    """Readings per second of each reader that ran flat out: decoded ("lines") or delivered
    ("received")."""
    return {r["kind"]: r[column] / max(r["seconds"], 1e-9) for r in flat if "seconds" in r}


def tools_in(build, node_not_run=None):
    """The programs a run needs, from a build directory that bench/run made. The Node.js
    bridge runs with the packages bench/run installed in build/bench/node; `node_not_run` is why
    they are not there to use, when bench/run knows it."""
    bench = Path(__file__).resolve().parent
    # bench/run installs them there whichever tree the programs are built in.
    node_modules = bench.parent / "build" / "bench" / "node" / "node_modules"
    node = shutil.which("node")
    if not node_not_run and not node:
        node_not_run = "Node.js is not installed"
    if not node_not_run and not node_modules.is_dir():
        node_not_run = f"its packages are not installed in {node_modules} (bench/run installs them)"
    return dict(feeder=build / "bench" / "bench-hub-feeder",
                listener=build / "bench" / "bench-hub-listener",
                floor=build / "bench" / "bench-hub-floor",
                bulk=build / "bench" / "bench-bulk-reader",
                hub=build / "hub" / "indicator-hub",
                bridge=bench / "python_bridge.py",
                node=node, node_bridge=bench / "node_bridge.js", node_modules=node_modules,
                node_not_run=node_not_run)


def port_counts(text):
    """The --ports option: port counts separated by commas, as 1,16."""
    try:
        counts = tuple(int(count) for count in text.split(","))
    except ValueError:
        counts = ()
    if not counts or min(counts) < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a list of port counts such as 1,16")
    return counts


def chosen_settings(smoke, ports=None):
    """The smoke's or the full run's settings; chosen port counts also leave out the long
    run at 256 ports."""
    settings = dict(SMOKE if smoke else FULL)
    if ports:
        settings.update(port_counts=ports, million_ports=None)
    return settings


def main():
    """The hub's section alone, printed: python3 bench/hub_bench.py BUILD_DIR [--smoke]
    [--ports 1,16] [--node-not-run REASON]."""
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--ports", type=port_counts, help="these port counts only, as 1,16")
    parser.add_argument("--node-not-run", metavar="REASON",
                        help="why the Node.js bridge cannot run; its rows say so")
    parser.add_argument("--csv-log", action="store_true",
                        help="the plant's row alone, the hub without and with its CSV log")
    args = parser.parse_args()
    if args.csv_log:
        tools, settings = tools_in(args.build_dir.resolve()), chosen_settings(args.smoke)
        ports = settings["realistic_ports"]
        lines = max(3, int(settings["seconds"] * 1000 / REALISTIC_EVERY_MS))
        hub = paced_run(tools, "hub", ports, lines, every_ms=REALISTIC_EVERY_MS)
        logged = paced_run(tools, "hub", ports, lines, every_ms=REALISTIC_EVERY_MS, csv_log=True)
        print("\n".join([*paced_table([hub, logged]), "", *csv_log_report(hub, logged)]))
        return
    figures = measure(tools_in(args.build_dir.resolve(), args.node_not_run),
                      chosen_settings(args.smoke, args.ports),
                      lambda what: print(f"bench: {what}", file=sys.stderr, flush=True))
    print(report(figures))


if __name__ == "__main__":
    main()
