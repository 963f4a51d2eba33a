#!/usr/bin/python3
"""Weighing records as a Python developer would keep them, to set beside the hub's store:
the standard library's sqlite3 (WAL, synchronous=FULL, one transaction per record), hashlib's
SHA-256 over the same length-prefixed encoding, and an Ed25519 signature of the hash with
PyNaCl (Debian's python3-nacl; without it the records go unsigned and the output says so).

  python_records.py write DB N [--scales S] [--port PREFIX]
      appends N records to DB, each a capture of an ST,GS,+0001.250kg frame, the signing key
      kept in DB.key (made at the first run); prints one line of JSON: records, seconds,
      cpu_s, append_ms (p50, p99, max), signed.
  python_records.py verify DB
      checks every record (quick_check, numbers, hashes, links, signatures, times); prints
      one line of JSON: records, seconds, intact, signed.
"""
import argparse
import hashlib
import json
import os
import sqlite3
import struct
import sys
import time

try:
    import nacl.exceptions
    import nacl.signing
except ImportError:
    nacl = None

COLUMNS = ("number, hub, scale, port, format, time_us, value, text, decimals, unit, kind, status, "
           "stable, stable_inferred, unit_inferred, raw, ref, voids, version, prev_hash, hash, "
           "signature")

SCHEMA = """
CREATE TABLE IF NOT EXISTS records (
  number INTEGER PRIMARY KEY, hub TEXT NOT NULL, scale TEXT NOT NULL, port TEXT NOT NULL,
  format TEXT NOT NULL, time_us INTEGER NOT NULL, value REAL, text TEXT NOT NULL,
  decimals INTEGER NOT NULL, unit TEXT NOT NULL, kind TEXT NOT NULL, status TEXT NOT NULL,
  stable INTEGER NOT NULL, stable_inferred INTEGER NOT NULL, unit_inferred INTEGER NOT NULL,
  raw BLOB NOT NULL, ref TEXT NOT NULL, voids INTEGER, version TEXT NOT NULL,
  prev_hash BLOB NOT NULL, hash BLOB NOT NULL, signature BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS records_by_scale ON records (scale, number);
CREATE INDEX IF NOT EXISTS records_by_voids ON records (voids);
"""


def field(data):
    return struct.pack(">I", len(data)) + data


def text(value):
    return field(value.encode() if isinstance(value, str) else bytes(value))


def i64(number):
    return field(struct.pack(">q", number))


def encode(r):
    """The record's bytes, as the hub encodes them: each field its length, then itself."""
    return b"".join((
        text("indicator-hub record 1"), i64(r["number"]), text(r["hub"]), text(r["scale"]),
        text(r["port"]), text(r["format"]), i64(r["time_us"]),
        field(struct.pack(">d", r["value"])) if r["value"] is not None else field(b""),
        text(r["text"]), i64(r["decimals"]), text(r["unit"]), text(r["kind"]), text(r["status"]),
        field(bytes([r["stable"]])), field(bytes([r["stable_inferred"]])),
        field(bytes([r["unit_inferred"]])), text(r["raw"]), text(r["ref"]),
        i64(r["voids"]) if r["voids"] is not None else field(b""), text(r["version"]),
        field(bytes(r["prev_hash"]))))


def signing_key(database):
    """The key pair's secret half in DATABASE.key, made at the first run; None without PyNaCl."""
    if nacl is None:
        return None
    path = database + ".key"
    if not os.path.exists(path):
        seed = nacl.signing.SigningKey.generate().encode()
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "wb") as out:
            out.write(seed)
    with open(path, "rb") as seed:
        return nacl.signing.SigningKey(seed.read())


def connect(database):
    db = sqlite3.connect(database, isolation_level=None)  # transactions as written below
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=FULL")
    db.executescript(SCHEMA)
    return db


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def write(args):
    key = signing_key(args.database)
    db = connect(args.database)
    insert = f"INSERT INTO records ({COLUMNS}) VALUES ({', '.join('?' * 22)})"
    append_ms = []
    cpu_start, start = time.process_time(), time.perf_counter()
    for index in range(args.records):
        scale = index % args.scales + 1
        before = time.perf_counter()
        r = dict(hub="bench", scale=f"s{scale}", port=f"{args.port}{scale}", format="st",
                 time_us=time.time_ns() // 1000, value=1.25, text="1.250", decimals=3, unit="kg",
                 kind="gross", status="ok", stable=1, stable_inferred=0, unit_inferred=0,
                 raw=b"ST,GS,+0001.250kg", ref=f"bench {index + 1}", voids=None, version="1.0.0")
        db.execute("BEGIN IMMEDIATE")
        try:
            last = db.execute("SELECT number, hash, time_us FROM records "
                              "ORDER BY number DESC LIMIT 1").fetchone()
            r["number"] = last[0] + 1 if last else 1
            r["prev_hash"] = last[1] if last else bytes(32)
            if last and r["time_us"] < last[2]:
                r["time_us"] = last[2]
            r["hash"] = hashlib.sha256(encode(r)).digest()
            r["signature"] = key.sign(r["hash"]).signature if key else b""
            db.execute(insert, [r[name.strip()] for name in COLUMNS.split(",")])
            db.execute("COMMIT")
        except BaseException:
            db.execute("ROLLBACK")
            raise
        append_ms.append((time.perf_counter() - before) * 1000)
    seconds, cpu = time.perf_counter() - start, time.process_time() - cpu_start
    db.close()
    print(json.dumps(dict(records=args.records, seconds=seconds, cpu_s=cpu, signed=key is not None,
                          append_ms=dict(p50=percentile(append_ms, 0.5),
                                         p99=percentile(append_ms, 0.99), max=max(append_ms)))))


def verify(args):
    key = signing_key(args.database)
    verify_key = key.verify_key if key else None
    start = time.perf_counter()
    db = sqlite3.connect(f"file:{args.database}?mode=ro", uri=True)
    db.row_factory = sqlite3.Row
    intact = db.execute("PRAGMA quick_check").fetchone()[0] == "ok"
    count, before = 0, None
    for row in db.execute(f"SELECT {COLUMNS} FROM records ORDER BY number") if intact else ():
        r = dict(row)
        ok = (r["number"] == count + 1
              and hashlib.sha256(encode(r)).digest() == r["hash"]
              and r["prev_hash"] == (before["hash"] if before else bytes(32))
              and (before is None or r["time_us"] >= before["time_us"]))
        if ok and verify_key:
            try:
                verify_key.verify(r["hash"], r["signature"])
            except nacl.exceptions.BadSignatureError:
                ok = False
        if not ok:
            intact = False
            break
        count, before = count + 1, r
    seconds = time.perf_counter() - start
    print(json.dumps(dict(records=count, seconds=seconds, intact=intact,
                          signed=verify_key is not None)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    writing = commands.add_parser("write")
    writing.add_argument("database")
    writing.add_argument("records", type=int)
    writing.add_argument("--scales", type=int, default=1)
    writing.add_argument("--port", default="/dev/pts/")
    checking = commands.add_parser("verify")
    checking.add_argument("database")
    args = parser.parse_args()
    write(args) if args.command == "write" else verify(args)


if __name__ == "__main__":
    sys.exit(main())
