"""The weighing records' benchmarks: captures through the hub, its records' store alone, and
the same work done as a Python developer would do it (bench/python_records.py).

- Captures: `indicator-sim` plays S indicators on pseudo-terminals, each sending a stable
  ST,GS,+0001.250kg frame at a fixed rate; `indicator-hub serve` reads them with records on,
  its database in a folder on the disk. One client captures in turn (POST to 201), its time
  split at the reading's own time (the record's time_us) into the wait for the next stable
  reading and the rest (the record made, committed, answered); then C clients per scale
  capture at once for a while: records committed a second. The hub is stopped and
  `indicator-hub records verify` checks every record captured.
- The store alone: `bench-record-store` appends records one after another through the hub's
  own RecordStore::Append (one transaction each, WAL, synchronous=FULL, hash and signature),
  beside the Python script's loop doing the same; on the disk, then on tmpfs, where a sync
  costs nothing, which shows what the disk takes of each commit.
- Verify: N records made by each writer on tmpfs (quickly: no wait for the disk), copied to
  the disk and checked by `indicator-hub records verify` and by the Python script.
- Bytes per record: a database's file size over its records, after a checkpoint.

Used by bench.py; alone: python3 bench/records_bench.py BUILD_DIR [--smoke].
"""
import argparse
import http.client
import json
import os
import random
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from bench_shared import SYSTEM_PYTHON, BenchError, LineReader, first_line, percentile
from hub_bench import cpu_seconds

TOKEN = "records-bench-token"
FRAME = "ST,GS,+0001.250kg"

# frame_rate: each indicator's stable frames a second; latency_captures: the one client's
# captures in turn; at_once: (scales, clients a scale) capturing at once, each for
# concurrent_s seconds; store_records: records each writer appends, a round;
# verify_records: N of the verify's database; rounds: of the store and the verify, writers
# in turn, the median shown.
FULL = dict(frame_rate=100, latency_captures=400, scales=4, at_once=((4, 4), (4, 16)),
            concurrent_s=15, idle_s=5, beside_records=500, store_records=1000, verify_records=10_000, rounds=3)
SMOKE = dict(frame_rate=100, latency_captures=10, scales=2, at_once=((2, 4),),
             concurrent_s=1, idle_s=0.5, beside_records=10, store_records=20, verify_records=100, rounds=1)

WRITERS = {
    "hub": "the hub's store (C++: SQLite, libsodium)",
    "python": "Python (sqlite3, hashlib, PyNaCl)",
}


def tools_in(build):
    bench = Path(__file__).resolve().parent
    return dict(hub=build / "hub" / "indicator-hub",
                sim=build / "tools" / "indicator-sim" / "indicator-sim",
                store=build / "bench" / "bench-record-store",
                python=bench / "python_records.py",
                scratch=bench.parent / "build" / "bench")


def filesystem(path):
    """The type of the file system Path is on, as ext4 or tmpfs."""
    for command in (["findmnt", "-n", "-o", "FSTYPE", "--target"], ["stat", "-f", "-c", "%T"]):
        try:
            said = subprocess.run([*command, str(path)], capture_output=True, text=True).stdout
        except OSError:
            continue
        if said.strip():
            return said.split()[0]
    return "?"


def tmpfs_dir():
    """A folder on tmpfs, where a sync costs nothing; None when the machine has none."""
    shm = Path("/dev/shm")
    if shm.is_dir() and os.access(shm, os.W_OK) and filesystem(shm) == "tmpfs":
        return shm
    return None


def bytes_per_record(database):
    """The file's size over its records, once the WAL is checkpointed into it."""
    with sqlite3.connect(database) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        count = db.execute("SELECT count(*) FROM records").fetchone()[0]
    return os.path.getsize(database) / max(count, 1), count


def run_json(command, what, timeout):
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          timeout=timeout)
    if done.returncode != 0:
        raise BenchError(f"{what} failed (exit {done.returncode}): {done.stderr.strip()[-300:]}")
    return json.loads(done.stdout.splitlines()[-1])


# ---- Captures through the hub -----------------------------------------------------------


class CapturingHub:
    """indicator-sim on S pseudo-terminals and the hub reading them, records on, in Dir;
    stopped in reverse order whatever happens."""

    def __init__(self, tools, directory, scales, frame_rate):
        self.tools, self.dir, self.processes = tools, Path(directory), []
        self.database = self.dir / "hub" / "records.db"
        sim = self.spawn([tools["sim"], "--ports-dir", self.dir / "ports", "--com", "1",
                          "--count-ports", scales, "--lines", FRAME.replace(",", "\\,"),
                          "--rate", frame_rate],
                         stdout=subprocess.PIPE)
        reader = LineReader(sim, "indicator-sim")
        devices = [reader.next_line(10).split()[1] for _ in range(scales)]
        self.scales = [f"s{index + 1}" for index in range(scales)]
        config = self.dir / "hub.toml"
        config.write_text(f'[server]\ntoken = "{TOKEN}"\n' + "".join(
            f'[scale.{name}]\nport = "{device}"\nformat = "st"\n'
            for name, device in zip(self.scales, devices)) +
            f'[records]\ndatabase = "{self.database}"\nhub = "bench"\n')
        self.err = self.dir / "hub.err"
        with open(self.err, "w") as err:
            self.hub = self.spawn([tools["hub"], "serve", "--config", config, "--listen",
                                   "127.0.0.1:0"], stdout=subprocess.DEVNULL, stderr=err)
        self.port = self.wait(self.served, 30, "indicator-hub serving")
        for name in self.scales:
            self.wait(lambda: self.state(name) == "streaming", 30, f"scale {name} streaming")

    def spawn(self, command, **kwargs):
        process = subprocess.Popen([str(part) for part in command], **kwargs)
        self.processes.append(process)
        return process

    def wait(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while not (found := condition()):
            if self.hub_ended():
                raise BenchError(f"indicator-hub ended (exit {self.hub.returncode}): "
                                 f"{self.err.read_text().strip()[-300:]}")
            if time.monotonic() > deadline:
                raise BenchError(f"{what}: not within {timeout} s")
            time.sleep(0.02)
        return found

    def hub_ended(self):
        return hasattr(self, "hub") and self.hub.poll() is not None

    def served(self):
        for line in self.err.read_text().splitlines():
            if "serving http://127.0.0.1:" in line:
                return int(line.split("serving http://127.0.0.1:", 1)[1].split("/")[0])
        return None

    def state(self, name):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request("GET", f"/api/scales/{name}")
            return json.loads(connection.getresponse().read()).get("state")
        finally:
            connection.close()

    def stop(self):
        """The hub stopped as a service manager stops it: the writer finishes, the database
        is closed."""
        self.hub.send_signal(signal.SIGTERM)
        if self.hub.wait(timeout=30) != 0:
            raise BenchError(f"indicator-hub stopped with exit {self.hub.returncode}")

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class Capturer:
    """One client on its own keep-alive connection, capturing on one scale."""

    def __init__(self, port, scale):
        self.port, self.scale = port, scale
        self.connection = None

    def capture(self, ref):
        """(status, the record or the error, nanoseconds at the send and at the answer
        by the wall clock, seconds POST to answer)."""
        body = json.dumps({"ref": ref})
        headers = {"Authorization": f"Bearer {TOKEN}", "Content-Type": "application/json"}
        for attempt in (1, 2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                sent_ns, start = time.time_ns(), time.perf_counter()
                self.connection.request("POST", f"/api/scales/{self.scale}/records?timeout=10",
                                        body, headers)
                response = self.connection.getresponse()
                answer = response.read()
                took, answered_ns = time.perf_counter() - start, time.time_ns()
                return response.status, json.loads(answer), sent_ns, answered_ns, took
            except (http.client.HTTPException, ConnectionError):
                self.connection.close()
                self.connection = None
                if attempt == 2:
                    raise
        raise AssertionError("not reached")

    def close(self):
        if self.connection:
            self.connection.close()


def captures_in_turn(hub, count, frame_rate):
    """One client capturing on the first scale, one capture after another, each after a
    pause of up to a frame's interval: back to back, each capture would come just after the
    reading that answered the one before, and wait nearly a whole interval for the next."""
    client = Capturer(hub.port, hub.scales[0])
    took, waited, after = [], [], []
    pauses = random.Random(1)
    try:
        for index in range(count):
            time.sleep(pauses.uniform(0, 1 / frame_rate))
            status, record, sent_ns, answered_ns, seconds = client.capture(f"in turn {index + 1}")
            if status != 201:
                raise BenchError(f"a capture was answered {status}: {record}")
            reading_ns = record["time_us"] * 1000
            took.append(seconds * 1000)
            waited.append((reading_ns - sent_ns) / 1e6)
            after.append((answered_ns - reading_ns) / 1e6)
    finally:
        client.close()
    return dict(count=count, took_ms=took, waited_ms=waited, after_ms=after)


def captures_at_once(hub, scales, clients_per_scale, seconds):
    """Clients per scale on the first Scales scales, each capturing back to back until the
    time is up: records committed a second, and each capture's time POST to 201."""
    deadline = time.monotonic() + seconds
    took, failures, lock = [], [], threading.Lock()
    last_answer = [0.0]

    def client_loop(scale, number):
        client = Capturer(hub.port, scale)
        mine, index = [], 0
        try:
            while time.monotonic() < deadline:
                index += 1
                status, answer, _, _, spent = client.capture(f"{scale} client {number} {index}")
                if status != 201:
                    failures.append(f"{status}: {answer}")
                    return
                mine.append(spent * 1000)
        except Exception as error:  # noqa: BLE001 - reported after the run
            failures.append(str(error))
        finally:
            client.close()
            with lock:
                took.extend(mine)
                last_answer[0] = max(last_answer[0], time.monotonic())

    threads = [threading.Thread(target=client_loop, args=(scale, number))
               for scale in hub.scales[:scales] for number in range(clients_per_scale)]
    cpu_start, start = cpu_seconds(hub.hub.pid), time.monotonic()
    clients_cpu_start = time.process_time()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise BenchError(f"captures at once: {failures[0]} ({len(failures)} clients failed)")
    wall, cpu = last_answer[0] - start, cpu_seconds(hub.hub.pid) - cpu_start
    return dict(scales=scales, clients_per_scale=clients_per_scale, records=len(took),
                wall_s=wall, cpu_s=cpu, clients_cpu_s=time.process_time() - clients_cpu_start,
                took_ms=took)


def verify_command(tools, database):
    """`indicator-hub records verify` on Database: the wall seconds it took and what it
    printed; a chain not intact ends the benchmark."""
    start = time.perf_counter()
    done = subprocess.run([str(tools["hub"]), "records", "verify", "--db", str(database)],
                          capture_output=True, text=True, timeout=600)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise BenchError(f"records verify on {database}: exit {done.returncode}: "
                         f"{(done.stdout + done.stderr).strip()}")
    return seconds, done.stdout.strip()


def capture_run(tools, settings, scratch, step):
    directory = tempfile.mkdtemp(prefix="records-capture-", dir=scratch)
    hub = None
    try:
        hub = CapturingHub(tools, directory, settings["scales"], settings["frame_rate"])
        step(f"records section: the hub reading its scales, no capture, for {settings['idle_s']} s")
        cpu_start, start = cpu_seconds(hub.hub.pid), time.monotonic()
        time.sleep(settings["idle_s"])
        idle_share = (cpu_seconds(hub.hub.pid) - cpu_start) / (time.monotonic() - start)
        step(f"records section: one client, {settings['latency_captures']} captures in turn")
        in_turn = captures_in_turn(hub, settings["latency_captures"], settings["frame_rate"])
        at_once = []
        for number, (scales, clients) in enumerate(settings["at_once"]):
            # The disk's syncs change with the machine's other work: the store alone, just
            # before, on the same disk, is the ceiling the captures are set against.
            step(f"records section: the store alone appends {settings['beside_records']} "
                 f"records beside the hub")
            beside = write_records(tools, "hub", os.path.join(directory, f"beside-{number}.db"),
                                   settings["beside_records"])
            step(f"records section: {scales} scales x {clients} clients capturing at once for "
                 f"{settings['concurrent_s']} s")
            at_once.append(dict(captures_at_once(hub, scales, clients, settings["concurrent_s"]),
                                beside=beside))
        hub.stop()
        _, said = verify_command(tools, hub.database)
        size, count = bytes_per_record(hub.database)
        expected = in_turn["count"] + sum(run["records"] for run in at_once)
        if count != expected:
            raise BenchError(f"{count} records in the database, {expected} captures answered 201")
        return dict(in_turn=in_turn, at_once=at_once, verified=said, count=count,
                    bytes_per_record=size, idle_share=idle_share)
    finally:
        if hub:
            hub.close()
        shutil.rmtree(directory, ignore_errors=True)


# ---- The store alone, and verify ----------------------------------------------------------


def write_records(tools, writer, database, count, scales=4):
    if writer == "hub":
        command = [tools["store"], "--db", database, "--records", count, "--scales", scales]
    else:
        command = [SYSTEM_PYTHON, tools["python"], "write", database, count, "--scales", scales]
    return run_json(command, f"{writer}'s writer", timeout=1800)


def verify_records(tools, writer, database):
    """The whole command's wall seconds, as a user waits for it."""
    if writer == "hub":
        seconds, said = verify_command(tools, database)
        return dict(seconds=seconds, said=said)
    start = time.perf_counter()
    result = run_json([SYSTEM_PYTHON, tools["python"], "verify", database], "Python's verify",
                      timeout=1800)
    seconds = time.perf_counter() - start
    if not result["intact"]:
        raise BenchError(f"Python's verify found {database} broken after {result['records']} records")
    return dict(result, seconds=seconds, inside_s=result["seconds"])


def store_runs(tools, settings, places, step):
    """Rounds of each writer appending on each place, in turn: {(writer, place): [result]}."""
    results = {}
    for round_number in range(settings["rounds"]):
        for place, directory in places.items():
            for writer in WRITERS:
                step(f"records section: round {round_number + 1}, {writer} appends "
                     f"{settings['store_records']} records on {place}")
                folder = tempfile.mkdtemp(prefix=f"records-{writer}-", dir=directory)
                try:
                    result = write_records(tools, writer, os.path.join(folder, "records.db"),
                                           settings["store_records"])
                finally:
                    shutil.rmtree(folder, ignore_errors=True)
                results.setdefault((writer, place), []).append(result)
    return results


def verify_runs(tools, settings, scratch, step):
    """Each writer's N records, made on tmpfs when there is one, checked on the disk."""
    fast = tmpfs_dir() or scratch
    count = settings["verify_records"]
    results = {}
    for writer in WRITERS:
        step(f"records section: {writer} makes {count:,} records for its verify")
        made = tempfile.mkdtemp(prefix=f"records-{writer}-", dir=fast)
        kept = tempfile.mkdtemp(prefix=f"records-{writer}-", dir=scratch)
        try:
            write_records(tools, writer, os.path.join(made, "records.db"), count)
            shutil.copytree(made, kept, dirs_exist_ok=True)
            database = os.path.join(kept, "records.db")
            size, stored = bytes_per_record(database)
            runs = []
            for round_number in range(settings["rounds"]):
                step(f"records section: round {round_number + 1}, {writer} verifies {count:,} records")
                runs.append(verify_records(tools, writer, database))
            results[writer] = dict(count=stored, bytes_per_record=size, runs=runs)
        finally:
            shutil.rmtree(made, ignore_errors=True)
            shutil.rmtree(kept, ignore_errors=True)
    return results


def measure(tools, settings, step):
    scratch = tools["scratch"]
    scratch.mkdir(parents=True, exist_ok=True)
    places = {"disk": scratch}
    if tmpfs_dir():
        places["tmpfs"] = tmpfs_dir()
    versions = ", ".join(f"{name} {first_line(['dpkg-query', '-W', '-f=${Version}', package])}"
                         for name, package in (("SQLite", "libsqlite3-0"),
                                               ("libsodium", "libsodium23"),
                                               ("Python", "python3"),
                                               ("PyNaCl", "python3-nacl")))
    figures = dict(settings=settings, disk=filesystem(scratch), versions=versions)
    figures["capture"] = capture_run(tools, settings, scratch, step)
    figures["store"] = store_runs(tools, settings, places, step)
    figures["signed"] = all(r["signed"] for r in figures["store"][("python", "disk")])
    figures["verify"] = verify_runs(tools, settings, scratch, step)
    return figures


# ---- The report ---------------------------------------------------------------------------


def cells(values, between=" / "):
    return between.join(f"{v:.2f}" for v in (statistics.median(values), percentile(values, 0.99),
                                             max(values)))


def median_by(results, key):
    """The result of the median round by Key (the middle one, not a mean of them)."""
    ordered = sorted(results, key=key)
    return ordered[(len(ordered) - 1) // 2]


def report(figures):
    settings, capture = figures["settings"], figures["capture"]
    in_turn, at_once = capture["in_turn"], capture["at_once"]
    lines = []
    add = lines.append
    add("## Weighing records: captures, the store and verify, beside Python\n")
    add(f"`indicator-sim` plays {settings['scales']} indicators on pseudo-terminals, each "
        f"sending the stable frame `{FRAME}` {settings['frame_rate']} times a second; "
        "`indicator-hub serve` reads them (`format = \"st\"`) with records on, its database in "
        f"a folder on the disk ({figures['disk']}). Captures are "
        "`POST /api/scales/NAME/records` on keep-alive connections from Python's "
        "`http.client`, timed from the request's send to the 201's last byte. A capture "
        "waits for the scale's next stable reading, so its time is that wait (on average half "
        "the frame interval, for a capture at a random moment) plus the record's cost: the "
        "record's `time_us` is the reading's own time, which splits the two. The clients "
        "capturing at once go back to back, each its next capture as soon as the last is "
        "answered; all captures waiting on a scale are answered by the same reading, each its "
        "own record, committed one after another by the hub's one writer thread.\n")
    add("| captures through the hub | records | records a second | the store alone just before "
        "| the hub's CPU ms a record, above reading the frames | the clients' CPU ms a record "
        "| POST to 201, median / p99 / max ms |")
    add("|---|---:|---:|---:|---:|---:|---|")
    add(f"| one client, captures in turn on one scale, each after a pause of up to a frame's "
        f"interval | {in_turn['count']:,} | | | | | {cells(in_turn['took_ms'])} |")
    add(f"| ... of which the wait for the next stable reading (POST to the reading) | | | | | | "
        f"{cells(in_turn['waited_ms'])} |")
    add(f"| ... of which the reading to the 201 (the record made, committed and answered) | | | | | | "
        f"{cells(in_turn['after_ms'])} |")
    for run in at_once:
        rate = run["records"] / max(run["wall_s"], 1e-9)
        add(f"| {run['scales']} scales x {run['clients_per_scale']} clients each, capturing at "
            f"once for {settings['concurrent_s']} s | {run['records']:,} | **{rate:,.0f}** | "
            f"{run['beside']['records'] / run['beside']['seconds']:,.0f} | "
            f"{cpu_per_record(run, capture['idle_share']):.3f} | "
            f"{run['clients_cpu_s'] / max(run['records'], 1) * 1000:.3f} | {cells(run['took_ms'])} |")
    add("")
    intact = capture["verified"].split(": ", 1)[-1].split(";")[0]
    add(f"Reading the {settings['scales']} indicators' frames without a capture took the hub "
        f"{capture['idle_share']:.1%} of a core ({settings['idle_s']} s before the captures); "
        f"the CPU a record is the hub's CPU (user and system, `/proc/PID/stat`) over a run "
        f"of captures less that share, over the records; the clients' is the benchmark's own "
        f"process (its client threads), which shares the machine's cores with the hub. "
        f"\"The store alone just before\": "
        f"`bench-record-store` (below) appending {settings['beside_records']:,} records on the "
        f"same disk right before the run, as the disk's syncs come and go with the machine's "
        f"other work: the most records a second one writer could commit then. After the runs "
        f"the hub was stopped and `indicator-hub records verify` said of its "
        f"database: {intact}, as many as the captures answered 201. That database takes "
        f"{capture['bytes_per_record']:.0f} bytes a record after a checkpoint.\n")

    signed = "PyNaCl" if figures["signed"] else "no signing: python3-nacl is not installed"
    add("### The store alone, beside the same work in Python\n")
    add(f"`bench-record-store` appends records one after another through the hub's own "
        f"`RecordStore::Append`, as its writer thread does: one transaction each "
        f"(`BEGIN IMMEDIATE`, the last record read for its hash, the SHA-256 of the record's "
        f"encoding, its Ed25519 signature, the insert, `COMMIT`), WAL and "
        f"`synchronous=FULL`. `bench/python_records.py` does the same with Debian's Python: "
        f"`sqlite3` with the same table and pragmas, `hashlib` over the same encoding, "
        f"{signed}. {settings['store_records']:,} records a round, each writer in turn, "
        f"{settings['rounds']} round(s), the median round shown (by time). On the disk "
        f"({figures['disk']}) each commit waits for the WAL's sync; on tmpfs a sync costs "
        f"nothing, so the difference is the disk's share. The verify's database of "
        f"{settings['verify_records']:,} records is made by each writer on tmpfs, copied to "
        f"the disk, and checked {settings['rounds']} time(s) from the page cache: "
        f"`indicator-hub records verify` (a process started each time, `quick_check` "
        f"included) and the script's `verify` (the same checks, `quick_check` included). "
        f"Bytes a record: the file's size over its records after a checkpoint. Debian's "
        f"packages: {figures['versions']}.\n")
    names = list(WRITERS)
    add("| | " + " | ".join(WRITERS[w] for w in names) + " |")
    add("|---|" + "---:|" * len(names))
    store, verify = figures["store"], figures["verify"]
    for place in ("disk", "tmpfs"):
        if (names[0], place) not in store:
            continue
        chosen = {w: median_by(store[(w, place)], lambda r: r["seconds"]) for w in names}
        rates = {w: [r["records"] / r["seconds"] for r in store[(w, place)]] for w in names}
        add(f"| appended a second, one writer, on {place} (each round) | " + " | ".join(
            f"**{chosen[w]['records'] / chosen[w]['seconds']:,.0f}** "
            f"({', '.join(f'{x:,.0f}' for x in rates[w])})" for w in names) + " |")
        add(f"| one append on {place}, median / p99 / max ms | " + " | ".join(
            " / ".join(f"{chosen[w]['append_ms'][k]:.3f}" for k in ("p50", "p99", "max"))
            for w in names) + " |")
        add(f"| CPU ms a record on {place} | " + " | ".join(
            f"{chosen[w]['cpu_s'] / chosen[w]['records'] * 1000:.3f}" for w in names) + " |")
    add(f"| verify of {settings['verify_records']:,} records, records a second (each round) | "
        + " | ".join(verify_cell(verify[w]) for w in names) + " |")
    add("| bytes a record, after a checkpoint | " + " | ".join(
        f"{verify[w]['bytes_per_record']:.0f}" for w in names) + " |")
    add("")
    return "\n".join(lines)


def cpu_per_record(run, idle_share):
    """The hub's CPU milliseconds a record, less what reading the frames takes meanwhile."""
    return max(0.0, run["cpu_s"] - idle_share * run["wall_s"]) / max(run["records"], 1) * 1000


def verify_cell(result):
    rates = [result["count"] / r["seconds"] for r in result["runs"]]
    return f"**{statistics.median(rates):,.0f}** ({', '.join(f'{x:,.0f}' for x in rates)})"


def main():
    parser = argparse.ArgumentParser(description="The records' section alone, printed.")
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    figures = measure(tools_in(args.build_dir.resolve()), SMOKE if args.smoke else FULL,
                      lambda what: print(f"bench: {what}", file=sys.stderr, flush=True))
    print(report(figures))


if __name__ == "__main__":
    main()
