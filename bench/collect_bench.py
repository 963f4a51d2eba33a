"""The collector's benchmark: records from the broker into PostgreSQL.

A PostgreSQL of its own (initdb in a temporary folder, on a Unix socket there and nowhere
else, fsync and synchronous_commit as installed: on), a mosquitto of its own on loopback,
and `indicator-hub collect` between them. Records come from 64 scales on 4 hubs, made and
signed in the hubs' format by this script (PyNaCl) and published at QoS 1 to
PREFIX/SCALE/record as a hub publishes each record right after its commit:

- Records a second: N records (made and signed beforehand) published while the collector is
  stopped, which the broker keeps for its lasting session; then the collector is started,
  and timed from its start to the last row committed (SELECT count(*) polled every 20 ms):
  the catch-up after a collector's restart, and the most it takes in a second, not limited
  by a publisher. Its CPU over that time (its start included), a record.
- Lag at 64 scales: each scale makes a record a second for a while, at even intervals;
  each record's time is taken as it is published, and its lag is the row's `collected`
  (clock_timestamp() at the row's insert, in the transaction that commits it) less that
  time: median, 99th percentile and most.

Used by bench.py; alone: python3 bench/collect_bench.py BUILD_DIR [--smoke].
"""
import argparse
import glob
import hashlib
import json
import os
import pwd
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_shared import BenchError
from hub_bench import cpu_seconds

FULL = dict(hubs=4, scales_per_hub=16, burst=20_000, paced_s=30)
SMOKE = dict(hubs=2, scales_per_hub=2, burst=200, paced_s=2)


def tools_in(build):
    return dict(hub=Path(build) / "hub" / "indicator-hub")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def server_account():
    if os.geteuid() != 0:
        return None
    for name in ("postgres", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    raise BenchError("no account to run PostgreSQL as (initdb refuses root)")


class Postgres:
    def __init__(self, folder):
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        self.bin = str(Path(found[-1]).parent) + "/" if found else ""
        self.folder = folder
        self.account = server_account()
        if self.account:
            os.chown(folder, self.account.pw_uid, self.account.pw_gid)
        self.run("initdb", "-D", f"{folder}/data", "-A", "trust", "-U", "indicator", "-E", "UTF8",
                 "--no-locale", "--no-sync")
        self.run("pg_ctl", "-D", f"{folder}/data", "-l", f"{folder}/server.log", "-w", "-o",
                 f"-k {folder} -c listen_addresses=''", "start")

    def run(self, program, *arguments):
        command = [self.bin + program, *arguments]
        if self.account:
            command = ["runuser", "-u", self.account.pw_name, "--", *command]
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode:
            raise BenchError(f"{program} failed: {done.stderr.strip()[-300:]}")

    def connection(self):
        return f"host={self.folder} dbname=postgres user=indicator"

    def query(self, sql):
        done = subprocess.run(["psql", "-XAtq", "-d", self.connection(), "-c", sql],
                              capture_output=True, text=True)
        if done.returncode:
            raise BenchError(f"psql: {done.stderr.strip()}")
        return done.stdout.strip()

    def stop(self):
        self.run("pg_ctl", "-D", f"{self.folder}/data", "-m", "fast", "-w", "stop")


def field(data):
    return struct.pack(">I", len(data)) + data


def text(value):
    return field(value.encode())


def signed_record(key, hub, scale, number, prev_hash, time_us, value):
    """A record as a hub makes it: its JSON, and its hash for the next one's link."""
    shown = f"{value:.3f}"
    raw = f"ST,NT,+{value:08.3f}kg"
    encoding = (text("indicator-hub record 1") + field(struct.pack(">q", number)) + text(hub)
                + text(scale) + text("/dev/ttyUSB0") + text("st") + field(struct.pack(">q", time_us))
                + field(struct.pack(">d", value)) + text(shown) + field(struct.pack(">q", 3))
                + text("kg") + text("net") + text("ok") + field(b"\x01") + field(b"\x00")
                + field(b"\x00") + text(raw) + text("") + field(b"") + text("bench")
                + field(prev_hash) + text(""))
    digest = hashlib.sha256(encoding).digest()
    record = {"number": number, "hub": hub, "scale": scale, "port": "/dev/ttyUSB0", "format": "st",
              "time": "", "time_us": time_us, "value": value, "text": shown, "decimals": 3,
              "unit": "kg", "kind": "net", "status": "ok", "stable": True, "inferred": [],
              "raw": raw, "ref": None, "voids": None, "version": "bench", "alibi": None,
              "prev_hash": prev_hash.hex(), "hash": digest.hex(),
              "signature": key.sign(digest).signature.hex()}
    return json.dumps(record, separators=(",", ":")), digest


class Hubs:
    """The bench's hubs: each its key, its scales and its chain's last number and hash."""

    def __init__(self, count, scales_per_hub):
        from nacl.signing import SigningKey
        self.hubs = [dict(name=f"hub{h}", key=SigningKey.generate(), number=0, prev=bytes(32),
                          scales=[f"hub{h}-scale{s}" for s in range(scales_per_hub)])
                     for h in range(count)]

    def scales(self):
        return [(hub, scale) for hub in self.hubs for scale in hub["scales"]]

    def make(self, hub, scale, time_us):
        hub["number"] += 1
        payload, hub["prev"] = signed_record(hub["key"], hub["name"], scale, hub["number"],
                                             hub["prev"], time_us, 1.25 + hub["number"] % 1000)
        return f"bench/{scale}/record", payload

    def collect_tables(self):
        return "".join(f"[hub.{hub['name']}]\nkey = \"{hub['key'].verify_key.encode().hex()}\"\n"
                       for hub in self.hubs)


def now_us():
    return time.time_ns() // 1000


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise BenchError(f"collect bench: {what} within {seconds} s")
        time.sleep(0.02)


def measure(tools, settings, step):
    import paho.mqtt.client as mqtt
    folder = tempfile.mkdtemp(prefix="indicator-collect-bench-")
    broker = collector = database = None
    try:
        os.chmod(folder, 0o755)
        step("collect: PostgreSQL and mosquitto")
        os.makedirs(folder + "/pg")
        database = Postgres(folder + "/pg")
        port = free_port()
        Path(folder, "mosquitto.conf").write_text(
            f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
            "max_queued_messages 0\nmax_inflight_messages 0\nlog_dest none\n")
        broker = subprocess.Popen(["mosquitto", "-c", f"{folder}/mosquitto.conf"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0, 10, "mosquitto up")
        hubs = Hubs(settings["hubs"], settings["scales_per_hub"])
        Path(folder, "collect.toml").write_text(
            f"[mqtt]\nhost = \"127.0.0.1\"\nport = {port}\nprefix = \"bench\"\n"
            f"client_id = \"bench-collector\"\n[database]\nconnection = '{database.connection()}'\n"
            + hubs.collect_tables())
        def start_collector():
            process = subprocess.Popen([str(tools["hub"]), "collect", "--config", f"{folder}/collect.toml"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            seen = []
            wait_for(lambda: seen.append(process.stderr.readline()) or "mqtt: subscribed" in seen[-1],
                     60, "the collector subscribed")
            return process

        def stored():
            return int(database.query("SELECT count(*) FROM weighing_records"))

        # Its first start makes the tables and the lasting session; then it stops.
        collector = start_collector()
        collector.terminate()
        collector.wait(timeout=60)
        publisher = mqtt.Client(client_id="bench-hubs")
        publisher.max_inflight_messages_set(1000)
        publisher.max_queued_messages_set(0)
        publisher.connect("127.0.0.1", port)
        publisher.loop_start()

        # Records a second: a backlog the broker kept while the collector was down, from the
        # collector's start to the last row committed.
        step(f"collect: a backlog of {settings['burst']} records")
        scales = hubs.scales()
        burst = [hubs.make(*scales[i % len(scales)], now_us()) for i in range(settings["burst"])]
        sent = [publisher.publish(topic, payload, qos=1) for topic, payload in burst]
        for message in sent:
            message.wait_for_publish(60)
        started = time.monotonic()
        collector = start_collector()
        wait_for(lambda: stored() >= len(burst), 600, "every record of the backlog stored")
        took = time.monotonic() - started
        cpu = cpu_seconds(collector.pid)
        rate = len(burst) / took

        # Lag: each scale a record a second, evenly spread.
        step(f"collect: {len(scales)} scales, a record a second each, for {settings['paced_s']} s")
        first_paced = {hub["name"]: hub["number"] + 1 for hub in hubs.hubs}
        interval = 1.0 / len(scales)
        next_at = time.monotonic()
        end = next_at + settings["paced_s"]
        paced = 0
        while next_at < end:
            for hub, scale in scales:
                pause = next_at - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                publisher.publish(*hubs.make(hub, scale, now_us()), qos=1)
                paced += 1
                next_at += interval
        wait_for(lambda: stored() >= len(burst) + paced, 120, "every paced record stored")
        since = " OR ".join(f"(hub = '{name}' AND number >= {number})" for name, number in first_paced.items())
        lags = database.query(
            "SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY lag), "
            "percentile_cont(0.99) WITHIN GROUP (ORDER BY lag), max(lag), count(*) FROM "
            "(SELECT extract(epoch FROM collected) * 1000 - time_us / 1000.0 AS lag "
            f"FROM weighing_records WHERE {since}) AS paced").split("|")
        twice = database.query("SELECT count(*) - count(DISTINCT (hub, number)) FROM weighing_records")
        publisher.loop_stop()
        publisher.disconnect()
        return dict(scales=len(scales), hubs=len(hubs.hubs), burst=len(burst), took_s=took,
                    rate=rate, cpu_ms_per_record=cpu / len(burst) * 1000, paced=int(lags[3]),
                    paced_s=settings["paced_s"], lag_ms=[float(x) for x in lags[:3]],
                    stored=stored(), twice=int(twice))
    finally:
        if collector:
            collector.terminate()
            collector.wait(timeout=60)
        if broker:
            broker.terminate()
            broker.wait(timeout=30)
        if database:
            database.stop()
        shutil.rmtree(folder, ignore_errors=True)


def report(figures):
    median, p99, most = figures["lag_ms"]
    return "\n".join([
        "## Collector: records from the broker into PostgreSQL\n",
        f"`indicator-hub collect` between a mosquitto and a PostgreSQL of the bench's own "
        f"(fsync and synchronous commit on), {figures['scales']} scales on {figures['hubs']} hubs "
        "publishing signed records at QoS 1 (how: bench/notes.md).\n",
        "| Measure | Figure |",
        "|---|---|",
        f"| Records a second into PostgreSQL (a backlog of {figures['burst']:,} at the broker, "
        f"from the collector's start to the last row committed) | **{figures['rate']:,.0f}** ({figures['took_s']:.2f} s) |",
        f"| The collector's CPU a record, checked, inserted and committed | "
        f"{figures['cpu_ms_per_record']:.3f} ms |",
        f"| Lag from a record's publish to its row, {figures['scales']} scales at a record a second "
        f"each ({figures['paced']:,} records over {figures['paced_s']} s): median / p99 / most | "
        f"**{median:.1f}** / {p99:.1f} / {most:.1f} ms |",
        f"| Rows in the end / stored twice | {figures['stored']:,} / {figures['twice']} |",
        ""])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    figures = measure(tools_in(args.build), SMOKE if args.smoke else FULL,
                      lambda what: print(f"bench: {what}", file=sys.stderr, flush=True))
    print(report(figures))


if __name__ == "__main__":
    main()
