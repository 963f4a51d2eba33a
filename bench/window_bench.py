"""The window's section of the benchmarks: its read loop beside a minimal Qt Serial Port
program, a Python pyserial loop and a bulk reader, on the stream as fast as it comes and at a
9600-baud pace, its start-up, the Windows exe and the micro-benchmarks; and its report."""
import json
import os
import shutil
import statistics
import subprocess
import time
from dataclasses import dataclass

from bench_shared import (BAUD, LINE_BYTES, LINE_RATE_AT_BAUD, SYSTEM_PYTHON, BenchError, Feeder,
                          LineReader, percentile, read_stamps)

MEMORY_MARK = 10000  # lines after which the window's memory is compared with its first line
# The steady stream: each weight is sent for this many lines before the next one comes,
# as an indicator repeats a resting load's weight until the load changes.
STEADY_HOLD = 50

FULL = dict(rounds=3, throughput_lines=30000, paced_lines=500, steady_lines=1500,
            startups=7, micro_min_time="0.2")
SMOKE = dict(rounds=1, throughput_lines=300, paced_lines=10, steady_lines=STEADY_HOLD + 1,
             startups=1, micro_min_time="0.001")

MICRO_LEGEND = """\
- AssembleLines: one line through the line assembly, from a device whose bytes all wait
  (reading: WN001.250kg CR LF; overlong: 101 characters, which empty the line, then the
  reading).
- ConvertSpeed: `StrToInt` on a speed text (not_a_number raises `EConvertError`).
- PortByte: one byte from a pseudo-terminal as the read loop takes it, through the serial
  port's queue (`WaitFor(1, 100)`, then `Read`), against a count and a read as system calls.
- Window: one pass of `ProcessMessages` with the window idle; `lblWeight` taking a new
  reading; that and the next pass, which draws it.
"""

READERS = {
    "window": "our window (offscreen Qt, real TForm1)",
    "qt": "Qt peer (QSerialPort readyRead, QLabel)",
    "python": "Python pyserial readline() loop",
    "bulk": "bulk reader (cat-like), the ceiling",
}
# The readers that show the lines, measured at a line's pace and for memory.
SHOWING = ("window", "qt", "python")


def reader_command(paths, kind, feeder, memory_mark, stamps):
    """The reader's command line; with `stamps`, it notes when each line came there."""
    noting = ["--stamps", stamps] if stamps else []
    if kind == "window":
        return [paths.tool("bench-window"), "--com", "1", "--speed", str(BAUD),
                "--memory-at", str(memory_mark), *noting]
    if kind == "qt":
        return [paths.tool("bench-qt-peer"), feeder.device, "--baud", str(BAUD),
                "--memory-at", str(memory_mark), *noting]
    if kind == "python":
        return [SYSTEM_PYTHON, paths.root / "bench" / "python_reader.py", feeder.device,
                "--baud", str(BAUD), "--memory-at", str(memory_mark), *noting]
    return [paths.tool("bench-bulk-reader"), feeder.device]


def values_in_run(lines, hold):
    return -(-lines // hold)


def run_reader(paths, kind, lines, baud=None, timeout=240, hold=1):
    """Runs one reader on a fresh feeder through a numbered run of `lines` lines, each
    value held for `hold` lines. At a baud rate's pace the latency of each new value is
    worked out too."""
    feeder = Feeder(paths, lines, baud, hold)
    stamps = os.path.join(feeder.ports, "reader-stamps") if baud else None
    env = dict(os.environ, INDICATOR_PORTS=feeder.ports, QT_QPA_PLATFORM="offscreen")
    values = values_in_run(lines, hold)
    command = reader_command(paths, kind, feeder, min(values, MEMORY_MARK), stamps)
    reader = subprocess.Popen(command, env=env, stdout=subprocess.PIPE)
    try:
        output = LineReader(reader, f"the {kind} reader")
        if output.next_line(30) != "ready":
            raise BenchError(f"the {kind} reader did not start")
        feeder.start_numbered_run()
        result = json.loads(output.next_line(timeout))
        if reader.wait(timeout=30) != 0:
            raise BenchError(f"the {kind} reader failed")
        feeder.close()
        result["kind"] = kind
        if stamps:
            received, sent = read_stamps(stamps), feeder.stamps_ns()
            result["latency_ms"] = [(received[n] - sent[n]) / 1e6 for n in received if n in sent]
        check_nothing_lost(result, lines, values)
        return result
    finally:
        if reader.poll() is None:
            reader.kill()
            reader.wait()
        feeder.close()
        feeder.remove()


def check_nothing_lost(result, lines, values):
    """Every value once and in order; and every line that repeated its value, from the
    readers that see each line. The window hears only of new texts: its label does not
    take a text equal to the one it shows."""
    repeats = 0 if result["kind"] == "window" else lines - values
    if (result["lines"], result["first"], result["last"]) != (values, 1, values) or \
            result["missing"] or result["out_of_order"] or result["repeats"] != repeats:
        raise BenchError(
            f"the {result['kind']} reader lost lines: got {result['lines']} of {values} "
            f"values (first {result['first']}, last {result['last']}, {result['missing']} "
            f"missing, {result['out_of_order']} out of order) and {result['repeats']} "
            f"repeats of {repeats}")


def lines_per_second(result):
    # A short run can reach a fast reader in one read, first and last line at one instant.
    elapsed_ns = max(result["t_last_ns"] - result["t_first_ns"], 1)
    return (result["lines"] - 1) * 1e9 / elapsed_ns


# ---- The measurements ----------------------------------------------------------------


def median_ratio(rates, kind, other):
    """The median of each round's ratio of one reader's rate to another's."""
    return statistics.median(rate / base for rate, base in zip(rates[kind], rates[other]))


def measure_throughput(paths, rounds, lines):
    """Lines per second with nothing lost, readers in turn, `rounds` times: the median
    rate of each reader, the median of each round's ratio to the Python loop and of the
    Qt peer's to the window, and the showing readers' runs for their memory figures."""
    rates = {kind: [] for kind in READERS}
    memory = {kind: [] for kind in SHOWING}
    for _ in range(rounds):
        for kind in READERS:
            result = run_reader(paths, kind, lines)
            rates[kind].append(lines_per_second(result))
            if kind in memory:
                memory[kind].append(result)
    ratios = {kind: median_ratio(rates, kind, "python") for kind in READERS}
    ratios["qt_to_window"] = median_ratio(rates, "qt", "window")
    return {kind: statistics.median(values) for kind, values in rates.items()}, ratios, memory


def measure_paced(paths, rounds, lines, hold=1):
    """CPU time and display latency at a 9600-baud pace, one byte at a time; the readers
    take turns for `rounds` runs of `lines` lines each, each value held for `hold` lines.
    CPU is counted per line sent, shown or not; latency per new value."""
    totals = {kind: dict(lines=0, cpu=0.0, spanned=0, seconds=0.0, latency_ms=[])
              for kind in SHOWING}
    for _ in range(rounds):
        for kind, total in totals.items():
            result = run_reader(paths, kind, lines, baud=BAUD, hold=hold,
                                timeout=lines / LINE_RATE_AT_BAUD + 60)
            total["lines"] += lines
            total["cpu"] += result["cpu_end_s"] - result["cpu_first_s"]
            # The lines sent from the first value's first line to the last value's.
            total["spanned"] += (values_in_run(lines, hold) - 1) * hold
            total["seconds"] += (result["t_last_ns"] - result["t_first_ns"]) / 1e9
            total["latency_ms"] += result["latency_ms"]
    for total in totals.values():
        total["cpu_per_1000_s"] = total["cpu"] / total["lines"] * 1000
        total["rate"] = total["spanned"] / total["seconds"]
    return totals


def measure_startup(paths, runs):
    """From just before the process is started to the window's first paint."""
    times = []
    for _ in range(runs):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        started = time.monotonic_ns()
        done = subprocess.run([paths.tool("bench-window"), "--startup"], env=env,
                              capture_output=True, timeout=60, check=True)
        shown = json.loads(done.stdout.decode().splitlines()[-1])["shown_ns"]
        if shown < 0:
            raise BenchError("the window was never drawn")
        times.append((shown - started) / 1e6)
    return times


def measure_exe(paths):
    """Size and imported libraries of the 32-bit Windows exe, if it has been built."""
    exe = paths.root / "build" / "win32" / "app" / "indicator.exe"
    if not exe.exists():
        return None
    imports = []
    for objdump in ("i686-w64-mingw32-objdump", "objdump"):
        if shutil.which(objdump):
            dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True)
            imports = sorted({line.split()[-1] for line in dump.stdout.splitlines()
                              if "DLL Name:" in line}, key=str.lower)
            if dump.returncode == 0:
                break
    return {"path": exe.relative_to(paths.root), "bytes": exe.stat().st_size, "imports": imports}


def measure_micro(paths, min_time):
    done = subprocess.run(
        [paths.tool("bench-micro"), "--benchmark_format=json",
         f"--benchmark_min_time={min_time}"],
        env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
        capture_output=True, text=True, timeout=300, check=True)
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    return [(b["name"].removesuffix("/real_time"), b["real_time"] * scale[b["time_unit"]])
            for b in json.loads(done.stdout)["benchmarks"]]


def verdict(ok):
    return "met" if ok else "**not met**"


@dataclass
class WindowFigures:
    micro: list
    rate: dict
    ratio: dict
    memory: dict
    paced: dict
    steady: dict
    startup: list
    exe: dict | None


def measure_window(args, paths, step):
    step("micro-benchmarks")
    micro = measure_micro(paths, args.micro_min_time)
    step(f"throughput, {args.rounds} round(s) of {args.throughput_lines} lines per reader")
    rate, ratio, memory = measure_throughput(paths, args.rounds, args.throughput_lines)
    step(f"{args.rounds} round(s) of {args.paced_lines} lines at {BAUD} baud per reader")
    paced = measure_paced(paths, args.rounds, args.paced_lines)
    step(f"{args.rounds} round(s) of {args.steady_lines} lines of a steady weight at {BAUD} "
         "baud per reader")
    steady = measure_paced(paths, args.rounds, args.steady_lines, hold=STEADY_HOLD)
    step("start-up")
    startup = measure_startup(paths, args.startups)
    return WindowFigures(micro, rate, ratio, memory, paced, steady, startup, measure_exe(paths))


def latency_figures(latency):
    return statistics.median(latency), percentile(latency, 0.99), max(latency)


def window_report(args, w):
    """The window's sections, from its throughput to its targets."""
    rate, ratio, paced, steady = w.rate, w.ratio, w.paced, w.steady
    lines = []
    add = lines.append

    add("## Throughput: the stream as fast as the pseudo-terminal takes it\n")
    add(f"{args.rounds} round(s) of {args.throughput_lines:,} numbered lines per reader, "
        "readers in turn; the median of the rounds, and the median of each round's ratio to "
        "the Python loop. Every run got every line, none lost, repeated or out of order.\n")
    add("| reader | lines/s | bytes/s | vs Python loop | vs 9600-baud line |")
    add("|---|---:|---:|---:|---:|")
    for kind, name in READERS.items():
        add(f"| {name} | {rate[kind]:,.0f} | {rate[kind] * LINE_BYTES:,.0f} | "
            f"{ratio[kind]:.2f}x | {rate[kind] / LINE_RATE_AT_BAUD:,.0f}x |")
    add(f"\nThe window reaches {rate['window'] / rate['bulk']:.1%} of the bulk ceiling; the Qt "
        f"peer reads {ratio['qt_to_window']:.2f}x as many lines a second as the window (the "
        "median of each round's ratio).\n")

    add(f"## At the pace of a 9600-baud line ({LINE_RATE_AT_BAUD:.1f} lines/s)\n")
    add(f"{args.rounds} round(s) of {args.paced_lines:,} numbered lines per reader, readers in "
        f"turn, one byte every {10 / BAUD * 1e3:.3f} ms: every line a new weight, so the "
        "label takes a new text each time. CPU time is the reader process's own "
        "(user and system, all threads) from its first numbered line to the end of the run. "
        "Latency: from just before the feeder writes a line's LF to the label holding the new "
        "text (window, Qt peer) or `readline()` returning (Python). Every run got every line "
        "once and in order.\n")
    add("| reader | lines/s seen | CPU s per 1000 lines | latency median ms | latency p99 ms "
        "| latency max ms |")
    add("|---|---:|---:|---:|---:|---:|")
    for kind, total in paced.items():
        median, p99, most = latency_figures(total["latency_ms"])
        add(f"| {READERS[kind]} | {total['rate']:.1f} | {total['cpu_per_1000_s']:.3f} | "
            f"{median:.3f} | {p99:.3f} | {most:.3f} |")
    add("")

    changes = values_in_run(args.steady_lines, STEADY_HOLD)
    add("## A steady weight at the same pace\n")
    add(f"{args.rounds} round(s) of {args.steady_lines:,} lines per reader, readers in turn, "
        f"at the same pace; each weight is sent for {STEADY_HOLD} lines, then the next one "
        f"comes and holds ({changes} weights a run), as an indicator repeats a resting load's "
        "weight until the load changes. CPU time as above, per 1000 lines sent, repeated or "
        "not. A label given the text it already shows need not draw it again, so latency is "
        "that of the changes: from just before the feeder writes the LF of the first line "
        "with a new weight to the label holding it (window, Qt peer) or `readline()` "
        f"returning it (Python). With {args.rounds * changes} changes per reader a p99 would "
        "be the one slowest change, so the tail is given as the p90 and the largest. Every "
        "reader showed every change once and in order; the Qt peer and the Python loop also "
        "got every repeated line.\n")
    add("| reader | CPU s per 1000 lines | vs a new weight a line | change latency median ms "
        "| p90 ms | max ms |")
    add("|---|---:|---:|---:|---:|---:|")
    for kind, total in steady.items():
        latency = total["latency_ms"]
        add(f"| {READERS[kind]} | {total['cpu_per_1000_s']:.3f} | "
            f"{total['cpu_per_1000_s'] / paced[kind]['cpu_per_1000_s']:.2f}x | "
            f"{statistics.median(latency):.3f} | {percentile(latency, 0.9):.3f} | "
            f"{max(latency):.3f} |")
    add("")

    add("## Start-up of the window, and memory\n")
    add(f"Start-up, from just before the process is started to the window's first paint "
        f"(offscreen), {len(w.startup)} run(s): median {statistics.median(w.startup):.0f} ms, "
        f"fastest {min(w.startup):.0f} ms.\n")
    mark = w.memory["window"][0]["rss_mark_lines"]
    add("Resident memory in the throughput runs:\n")
    add(f"| reader | run | after line 1 | after line {mark:,} | after line "
        f"{args.throughput_lines:,} | peak |")
    add("|---|---:|---:|---:|---:|---:|")
    for kind, results in w.memory.items():
        for index, result in enumerate(results, 1):
            add(f"| {READERS[kind]} | {index} | {result['rss_first_kb'] / 1024:.2f} MB | "
                f"{result['rss_mark_kb'] / 1024:.2f} MB | {result['rss_end_kb'] / 1024:.2f} MB | "
                f"{result['hwm_kb'] / 1024:.2f} MB |")
    add("")

    add("## The 32-bit Windows exe\n")
    exe = w.exe
    if exe:
        add(f"`{exe['path']}`: {exe['bytes']:,} bytes ({exe['bytes'] / 1024 / 1024:.2f} MB). "
            f"Imports: {', '.join(exe['imports']) or 'unknown (no objdump)'}.\n")
    else:
        add("Not built (`cmake --preset win32 && cmake --build --preset win32` builds it).\n")

    add("## Micro-benchmarks (Google Benchmark)\n")
    add("| benchmark | time per iteration |")
    add("|---|---:|")
    for name, nanos in w.micro:
        shown = f"{nanos / 1000:.2f} us" if nanos >= 1000 else f"{nanos:.1f} ns"
        add(f"| {name} | {shown} |")
    add("")
    add(MICRO_LEGEND)

    def growth_mb(kind):
        return max((r["rss_mark_kb"] - r["rss_first_kb"]) / 1024 for r in w.memory[kind])

    def cpu(figures, kind):
        return figures[kind]["cpu_per_1000_s"]

    add("## Targets\n")
    add("The targets are the window's; the Qt peer's figures are beside them for comparison.\n")
    add("| target | the window | the Qt peer | |")
    add("|---|---|---|---|")
    add(f"| throughput at least 3x the Python loop | {ratio['window']:.2f}x | "
        f"{ratio['qt']:.2f}x | {verdict(ratio['window'] >= 3)} |")
    add(f"| throughput at least 100x the 9600-baud line rate | "
        f"{rate['window'] / LINE_RATE_AT_BAUD:,.0f}x | {rate['qt'] / LINE_RATE_AT_BAUD:,.0f}x | "
        f"{verdict(rate['window'] >= 100 * LINE_RATE_AT_BAUD)} |")
    for stream, figures in (("a new weight a line", paced), ("a steady weight", steady)):
        add(f"| CPU per line at 9600 baud no higher than the Python loop's, {stream} | "
            f"{cpu(figures, 'window'):.3f} s vs {cpu(figures, 'python'):.3f} s per 1000 lines | "
            f"{cpu(figures, 'qt'):.3f} s | "
            f"{verdict(cpu(figures, 'window') <= cpu(figures, 'python'))} |")
    (median, p99, _), (qt_median, qt_p99, _) = (
        latency_figures(paced[kind]["latency_ms"]) for kind in ("window", "qt"))
    add(f"| latency median within 1.5 ms | {median:.3f} ms | {qt_median:.3f} ms | "
        f"{verdict(median <= 1.5)} |")
    add(f"| latency p99 within 3 ms | {p99:.3f} ms | {qt_p99:.3f} ms | {verdict(p99 <= 3)} |")
    # Too few changes for a p99 of their own: the tail is judged on the numbered stream.
    median, qt_median = (statistics.median(steady[kind]["latency_ms"]) for kind in ("window", "qt"))
    add(f"| latency median within 1.5 ms, a change to a steady weight | {median:.3f} ms | "
        f"{qt_median:.3f} ms | {verdict(median <= 1.5)} |")
    add(f"| resident memory after {mark:,} lines within 2 MB of after line 1 (largest of the "
        f"runs) | {growth_mb('window'):+.2f} MB | {growth_mb('qt'):+.2f} MB | "
        f"{verdict(growth_mb('window') <= 2)} |")
    if exe:
        # The toolchain's own runtime (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll)
        # is what a static link leaves out; Windows' own DLLs stay.
        runtime = [name for name in exe["imports"] if name.lower().startswith("lib")]
        ok = exe["bytes"] < 2 * 1024 * 1024 and exe["imports"] and not runtime
        add(f"| 32-bit exe under 2 MB, statically linked | {exe['bytes'] / 1024 / 1024:.2f} MB, "
            f"imports {', '.join(exe['imports']) or '?'} | | {verdict(ok)} |")
    else:
        add("| 32-bit exe under 2 MB, statically linked | not built | | |")
    return "\n".join(lines) + "\n"
