#!/usr/bin/env python3
"""Runs the benchmarks side by side, prints a table and writes it as Markdown.

Each comparison runs its readers in turn within one invocation, on fresh pseudo-terminals
fed by the same feeder, so that their ratio holds on a noisy shared machine. Called by
bench/run, which builds the programs first.
"""
import argparse
import subprocess
import sys
from pathlib import Path

import collect_bench
import hub_bench
import records_bench
import window_bench
from bench_shared import (BenchError, Paths, dated_apart, header, header_field, machine,
                          measured_apart, notes_text, now_utc, split_output, write_output)


def rerun_window_section(args, paths, step):
    """Measures the window alone and puts its figures in place of those in the output,
    keeping the hub's, the records' and the collector's sections of the earlier run, dated as
    that run was."""
    try:
        facts = machine()
        window = window_bench.measure_window(args, paths, step)
    except (BenchError, subprocess.SubprocessError) as error:
        print(f"bench: {error}", file=sys.stderr)
        return 1
    earlier = args.output.read_text() if args.output.exists() else ""
    earlier_header, hub, records, collect = split_output(earlier)
    dated = measured_apart(header_field(earlier_header, "Date"),
                           header_field(earlier_header, "Command"),
                           header_field(earlier_header, "Load average at start"))
    hub, records, collect = (dated_apart(part, dated) for part in (hub, records, collect))
    sections = window_bench.window_report(args, window)
    text = "\n".join(part for part in (header(args, facts), sections, hub + "\n" if hub else "",
                                       records + "\n" if records else "",
                                       collect + "\n" if collect else "", notes_text(args))
                     if part)
    write_output(args, text, sections)
    return 0


def rerun_section(args, name, measure_and_report):
    """Measures the hub's, the records' or the collector's section alone and puts it, dated,
    in place of the one in the output, keeping the other sections of the earlier run."""
    try:
        facts = machine()
        section = measure_and_report()
    except (BenchError, hub_bench.HubBenchError, subprocess.SubprocessError) as error:
        print(f"bench: {error}", file=sys.stderr)
        return 1
    earlier = args.output.read_text() if args.output.exists() else ""
    window, hub, records, collect = split_output(earlier)
    section = dated_apart(section, measured_apart(now_utc(), f"`{args.command}`",
                                                  facts["Load average at start"]))
    if name == "hub":
        hub = section
    elif name == "records":
        records = section
    else:
        collect = section
    text = "\n\n".join(part for part in (window, hub, records, collect) if part)
    write_output(args, f"{text}\n{notes_text(args)}", section)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true",
                        help="a few seconds of each measurement, to keep the command working")
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--output", type=Path, required=True)
    parser.add_argument("--command", default="./bench/run")
    section = parser.add_mutually_exclusive_group()
    section.add_argument("--window", action="store_true",
                         help="the window's section alone, written into the output's earlier figures")
    section.add_argument("--hub", action="store_true",
                         help="the hub's section alone, written into the output's earlier figures")
    section.add_argument("--records", action="store_true",
                         help="the records' section alone, written into the output's earlier "
                              "figures")
    section.add_argument("--collect", action="store_true",
                         help="the collector's section alone, written into the output's earlier "
                              "figures")
    parser.add_argument("--ports", type=hub_bench.port_counts,
                        help="the hub's section at these port counts only, as 1,16, without "
                             "the long run at 256 ports")
    parser.add_argument("--node-not-run", metavar="REASON",
                        help="why the Node.js bridge cannot run; its rows say so")
    args = parser.parse_args()
    for name, value in (window_bench.SMOKE if args.smoke else window_bench.FULL).items():
        setattr(args, name, value)
    root = Path(__file__).resolve().parent.parent
    args.notes = root / "bench" / "notes.md"
    paths = Paths(root, args.build_dir.resolve())

    def step(what):
        print(f"bench: {what}", file=sys.stderr, flush=True)

    def measure_hub():
        return hub_bench.measure(hub_bench.tools_in(paths.build, args.node_not_run),
                                 hub_bench.chosen_settings(args.smoke, args.ports), step)

    def measure_records():
        return records_bench.measure(records_bench.tools_in(paths.build),
                                     records_bench.SMOKE if args.smoke else records_bench.FULL,
                                     step)

    def measure_collect():
        return collect_bench.measure(collect_bench.tools_in(paths.build),
                                     collect_bench.SMOKE if args.smoke else collect_bench.FULL,
                                     step)

    if args.hub:
        return rerun_section(args, "hub", lambda: hub_bench.report(measure_hub()))
    if args.records:
        return rerun_section(args, "records", lambda: records_bench.report(measure_records()))
    if args.collect:
        return rerun_section(args, "collect", lambda: collect_bench.report(measure_collect()))
    if args.window:
        return rerun_window_section(args, paths, step)
    try:
        facts = machine()
        window = window_bench.measure_window(args, paths, step)
        hub = measure_hub()
        records = measure_records()
        collect = measure_collect()
    except (BenchError, hub_bench.HubBenchError, subprocess.SubprocessError) as error:
        print(f"bench: {error}", file=sys.stderr)
        return 1

    text = "\n".join((header(args, facts), window_bench.window_report(args, window),
                      hub_bench.report(hub), records_bench.report(records),
                      collect_bench.report(collect), notes_text(args)))
    write_output(args, text, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
