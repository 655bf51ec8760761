"""Times the eight programs on generated sequence files, side by side with two
references: a floor that only does the programs' file I/O, and a sweep that
reads with the standard library's formatted input.  The sweeps run on files of
random 32-bit values and on a file of short values (-1000 to 1000).

Every run starts the program in a fresh directory holding only velk.sis and
checks the bytes of velk.val against the answer computed here, so a fast but
wrong program is reported as a failure.  Times are only reported, never
judged: the exit status is 0 whenever every answer was right.

Usage: bench.py --bin DIR --bench-bin DIR [--small] [--runs K] [--work DIR]
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

SWEEPS = ["velk_sweep_plain", "velk_sweep", "velk_sweep_nolast", "velk_sweep_nofirst", "velk_sweep_int32"]
SCANS = ["velk_scan_last", "velk_scan_first", "velk_scan_back"]
FLOOR = "bench_floor"
STDLIB = "bench_stdlib_sweep"

FULL = {"sweep_sizes": (500_000, 1_000_000), "scan_sizes": (20_000, 40_000), "runs": 11, "spin_ms": 100}
SMALL = {"sweep_sizes": (10_000, 20_000), "scan_sizes": (1_000, 2_000), "runs": 1, "spin_ms": 0}
SHORT_VALUES = (-1000, 1000)

# A growth check is judged only when the smaller size's median is at least
# this long; below it, start-up time hides the growth.
SHORTEST_JUDGED_NS = 5_000_000
LINEAR_BAND = (1.6, 2.5)  # time ratio when N doubles
QUADRATIC_BAND = (3.2, 5.0)

SWEEP_TARGET_TO_FLOOR = 1.6
SWEEP_STRETCH_TO_FLOOR = 1.4
SWEEP_TARGET_TO_FLOOR_SHORT = 2.5
SWEEP_TARGET_OVER_STDLIB = 3.0
SCAN_TARGET_ADDS_PER_NS = 16.0
RSS_TARGET_KIB = 8 * 1024

# The order in which a target_clones resolver prefers the clones it has.
CLONE_PRIORITY = ["avx512f", "avx2", "avx", "sse4.2", "sse4.1", "default"]


# -- sequence files and their answers ------------------------------------------------

def random_values(n, seed):
    generator = random.Random(seed)
    return [generator.getrandbits(32) - (1 << 31) for _ in range(n)]


def short_values(n, seed):
    generator = random.Random(seed)
    low, high = SHORT_VALUES
    return [generator.randint(low, high) for _ in range(n)]


def write_sequence(path, values):
    with open(path, "w") as f:
        f.write(f"{len(values)}\n")
        f.write("\n".join(map(str, values)))
        f.write("\n")


def answers_for(values):
    """Expected answer of every program, and the positions each scan examines."""
    n = len(values)
    total = sum(values)
    balanced = []      # exact 64-bit balance indices
    balanced_32 = []   # positions whose sums agree modulo 2^32
    left = 0
    for p, v in enumerate(values, start=1):
        right = total - left - v
        if left == right:
            balanced.append(p)
        if (left - right) % (1 << 32) == 0:
            balanced_32.append(p)
        left += v

    def smallest(positions, low=1, high=n):
        return next((p for p in positions if low <= p <= high), -1)

    largest = balanced[-1] if balanced else -1
    answers = {
        "velk_sweep_plain": smallest(balanced),
        "velk_sweep": 0 if n == 0 else smallest(balanced),
        "velk_sweep_nolast": smallest(balanced, high=n - 1),
        "velk_sweep_nofirst": smallest(balanced, low=2),
        "velk_sweep_int32": smallest(balanced_32),
        "velk_scan_last": largest,
        "velk_scan_first": smallest(balanced),
        "velk_scan_back": largest,
        STDLIB: smallest(balanced),
        FLOOR: -1,
    }
    first, last = smallest(balanced), largest
    examined = {
        "velk_scan_last": n,
        "velk_scan_first": first if first != -1 else n,
        "velk_scan_back": n - last + 1 if last != -1 else n,
    }
    return answers, examined


# -- running --------------------------------------------------------------------------

class WrongResult(Exception):
    pass


def run_once(runner, program_path, sequence_path, work, expected, spin_ms):
    """Runs the program once in a fresh directory, on a processor kept busy for
    spin_ms before it starts; returns (wall ns, peak RSS KiB, user ns)."""
    directory = tempfile.mkdtemp(dir=work)
    try:
        os.link(sequence_path, os.path.join(directory, "velk.sis"))
        # The runner reports on standard error; the program's standard output
        # goes to a file beside the run's directory, never into it.
        with tempfile.TemporaryFile(dir=work) as out:
            done = subprocess.run([runner, "--spin-ms", str(spin_ms), program_path], cwd=directory, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.PIPE, text=True)
            out.seek(0)
            report = out.read(300)
        name = os.path.basename(program_path)
        fields = done.stderr.split()
        if done.returncode != 0 or len(fields) != 4:
            raise WrongResult(f"bench_run failed on {name}: {done.stderr.strip()}")
        elapsed, peak, status, user = map(int, fields)
        if status != 0:
            raise WrongResult(f"{name} exited with {status}: {report!r}")
        with open(os.path.join(directory, "velk.val"), "rb") as f:
            got = f.read()
        if got != f"{expected}\n".encode():
            raise WrongResult(f"{name} wrote {got!r}, expected {expected}")
        return elapsed, peak, user
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def measure(runner, jobs, runs, warm_up, spin_ms):
    """jobs: list of (key, program path, sequence path, expected answer).
    Runs every job once per round, the rounds one after another, so that a
    drift in the machine's speed touches every program alike."""
    times = {key: [] for key, *_ in jobs}
    user_times = {key: [] for key, *_ in jobs}
    rss = {key: 0 for key, *_ in jobs}
    work = tempfile.mkdtemp(prefix="bench-runs-")
    try:
        for round_number in range(runs + (1 if warm_up else 0)):
            for key, path, sequence, expected in jobs:
                elapsed, peak, user = run_once(runner, path, sequence, work, expected, spin_ms)
                if warm_up and round_number == 0:
                    continue
                times[key].append(elapsed)
                user_times[key].append(user)
                rss[key] = max(rss[key], peak)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return ({key: statistics.median(t) for key, t in times.items()},
            {key: statistics.median(t) for key, t in user_times.items()}, rss)


# -- which code the scans run -----------------------------------------------------------

def vector_units(bench_bin):
    done = subprocess.run([os.path.join(bench_bin, "bench_cpu_report")], capture_output=True, text=True)
    units = {}
    for line in done.stdout.splitlines():
        feature, _, supported = line.partition(" ")
        units[feature] = supported == "yes"
    return units


def scan_clones(program_path):
    """The target clones of the scan in the program: {clone: address}."""
    nm = shutil.which("nm")
    if nm is None:
        return {}
    done = subprocess.run([nm, "--defined-only", program_path], capture_output=True, text=True)
    clones = {}
    for line in done.stdout.splitlines():
        fields = line.split()
        if len(fields) != 3 or fields[1] not in "tT":
            continue
        # The scan is the file-local scan(); GCC names a version scan.avx2,
        # clang scan.avx2.1, and the default version keeps the plain name.
        match = re.fullmatch(r"_ZN12_GLOBAL__N_14scanEv(?:\.([a-z0-9_.]+?))?(?:\.\d+)?", fields[2])
        if match and not (match.group(1) or "").startswith("resolver"):
            clones[match.group(1) or "default"] = int(fields[0], 16)
    # A build of one path alone has only the plain scan(): nothing to choose.
    return clones if len(clones) > 1 else {}


def predicted_clone(clones, units):
    for clone in CLONE_PRIORITY:
        if clone in clones and (clone == "default" or units.get(clone, False)):
            return clone
    return None


def clone_seen_in_debugger(program_path, clones):
    """Runs the program under gdb on a tiny file and names the clone that ran."""
    gdb = shutil.which("gdb")
    if gdb is None or not clones:
        return None
    with tempfile.TemporaryDirectory() as directory:
        write_sequence(os.path.join(directory, "velk.sis"), [1, 2, 3])
        command = [gdb, "-nx", "-batch", "-ex", "set pagination off"]
        for address in clones.values():
            command += ["-ex", f"break *{address:#x}"]
        command += ["-ex", "run", "-ex", "info symbol $pc", "-ex", "kill", program_path]
        try:
            done = subprocess.run(command, cwd=directory, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            return None
    match = re.search(r"^Breakpoint \d+, (0x[0-9a-f]+) in ", done.stdout, re.MULTILINE)
    if not match:
        return None
    hit = int(match.group(1), 16)
    return next((clone for clone, address in clones.items() if address == hit), None)


# -- report ---------------------------------------------------------------------------

def ms(ns):
    return f"{ns / 1e6:9.2f} ms"


def growth_note(small_ns, large_ns, band):
    ratio = large_ns / small_ns
    if small_ns < SHORTEST_JUDGED_NS:
        return f"{ratio:5.2f} (too short to judge)"
    verdict = "ok" if band[0] <= ratio <= band[1] else f"outside {band[0]}..{band[1]}"
    return f"{ratio:5.2f} {verdict}"


def verdict(condition, judged):
    if not judged:
        return "judged in a full run only"
    return "met" if condition else "NOT met"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="directory of the eight programs")
    parser.add_argument("--bench-bin", required=True, help="directory of the reference programs")
    parser.add_argument("--small", action="store_true", help="one quick run at small sizes")
    parser.add_argument("--runs", type=int, help="runs of each program (median taken)")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    # Every run has its own working directory.
    args.bin = os.path.abspath(args.bin)
    args.bench_bin = os.path.abspath(args.bench_bin)

    plan = SMALL if args.small else FULL
    runs = args.runs or plan["runs"]
    sweep_small, sweep_large = plan["sweep_sizes"]
    scan_small, scan_large = plan["scan_sizes"]

    def path(name):
        return os.path.join(args.bench_bin if name in (FLOOR, STDLIB) else args.bin, name)

    units = vector_units(args.bench_bin)
    clones = scan_clones(path("velk_scan_last"))
    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), cpu)
    except OSError:
        pass
    print(f"processor: {cpu}, {os.cpu_count()} logical cpus")
    print("vector units: " + ", ".join(f"{u} {'yes' if s else 'no'}" for u, s in units.items()))
    if clones:
        seen = clone_seen_in_debugger(path("velk_scan_last"), clones)
        names = sorted(clones, key=lambda c: CLONE_PRIORITY.index(c) if c in CLONE_PRIORITY else len(CLONE_PRIORITY))
        print(f"scan clones: {', '.join(names)}; the resolver should pick {predicted_clone(clones, units)}"
              f"; ran under gdb: {seen or 'not checked (no gdb, or no breakpoint hit)'}")
    else:
        print("scan clones: none (one code path for every processor)")

    data = tempfile.mkdtemp(prefix="bench-data-")
    try:
        sequences = {}
        for size in sorted({sweep_small, sweep_large, scan_small, scan_large}):
            values = random_values(size, args.seed + size)
            sequence = os.path.join(data, f"n{size}.sis")
            write_sequence(sequence, values)
            sequences[size] = (sequence, *answers_for(values))
        # The short values, keyed apart from the random files of the same size.
        short = ("short", sweep_large)
        values = short_values(sweep_large, args.seed - 1)
        sequence = os.path.join(data, f"short{sweep_large}.sis")
        write_sequence(sequence, values)
        sequences[short] = (sequence, *answers_for(values))
        print(f"runs per program: {runs}, median wall time, each started on a processor kept busy for "
              f"{plan['spin_ms']} ms first;")
        print("sequence files of random 32-bit values, one a line,")
        print(f"and of short values ({SHORT_VALUES[0]} to {SHORT_VALUES[1]}) for the sweeps")
        print()

        jobs = []
        for size in (sweep_small, sweep_large, short):
            for name in [FLOOR, STDLIB] + SWEEPS:
                sequence, answers, _ = sequences[size]
                jobs.append(((name, size), path(name), sequence, answers[name]))
        for size in (scan_small, scan_large):
            for name in [FLOOR] + SCANS:
                sequence, answers, _ = sequences[size]
                jobs.append(((name, size), path(name), sequence, answers[name]))
        medians, user_medians, rss = measure(os.path.join(args.bench_bin, "bench_run"), jobs, runs,
                                             warm_up=not args.small, spin_ms=plan["spin_ms"])
    except WrongResult as fault:
        print(f"wrong result: {fault}")
        return 1
    finally:
        shutil.rmtree(data, ignore_errors=True)

    # Sweeps.
    floor = {size: medians[(FLOOR, size)] for size in (sweep_small, sweep_large)}
    stdlib_large = medians[(STDLIB, sweep_large)]
    floor_short = medians[(FLOOR, short)]
    print(f"sweeps            {'N = ' + format(sweep_small, ','):>22}  {'N = ' + format(sweep_large, ','):>22}"
          f"  {'peak RSS':>9}  {'vs stdlib':>9}  {'user':>10}  {'short values':>22}  {'user':>10}"
          f"  time growth for 2N")
    for name in [FLOOR, STDLIB] + SWEEPS:
        small, large = medians[(name, sweep_small)], medians[(name, sweep_large)]
        short_time = medians[(name, short)]
        print(f"{name:<18}{ms(small)} {small / floor[sweep_small]:5.2f}x  {ms(large)} "
              f"{large / floor[sweep_large]:5.2f}x  {rss[(name, sweep_large)] / 1024:5.2f} MiB"
              f"  {stdlib_large / large:8.2f}x  {user_medians[(name, sweep_large)] / sweep_large:5.2f} ns/v"
              f"  {ms(short_time)} {short_time / floor_short:5.2f}x  {user_medians[(name, short)] / sweep_large:5.2f} ns/v"
              f"  {growth_note(small, large, LINEAR_BAND)}")
    print("  (Nx = median over the floor's median on the same file; vs stdlib = how many times faster;")
    print("   user = median user time per value, at N = " + format(sweep_large, ",") + ")")
    print()

    # Scans.
    floor = {size: medians[(FLOOR, size)] for size in (scan_small, scan_large)}
    print(f"scans             {'N = ' + format(scan_small, ','):>32}  {'N = ' + format(scan_large, ','):>32}"
          f"  time growth for 2N")
    for name in [FLOOR] + SCANS:
        cells = []
        for size in (scan_small, scan_large):
            median = medians[(name, size)]
            if name == FLOOR:
                cells.append(f"{ms(median)} {'':>22}")
            else:
                _, _, examined = sequences[size]
                additions = examined[name] * (size - 1)
                cells.append(f"{ms(median)} {median / floor[size]:7.1f}x {additions / median:6.2f} adds/ns")
        note = growth_note(medians[(name, scan_small)], medians[(name, scan_large)], QUADRATIC_BAND)
        print(f"{name:<18}{cells[0]}  {cells[1]}  {note}")
    print("  (adds/ns = additions into the two sums, N-1 per examined position, over the median wall time)")
    print()

    # Targets, reported and never enforced.
    worst_sweep = max(medians[(name, sweep_large)] for name in SWEEPS)
    worst_short = max(medians[(name, short)] for name in SWEEPS)
    worst_user = max(user_medians[(name, sweep_large)] for name in SWEEPS)
    worst_rss = max(rss[(name, sweep_large)] for name in SWEEPS)
    scan_rate = sequences[scan_small][2]["velk_scan_last"] * (scan_small - 1) / medians[("velk_scan_last", scan_small)]
    floor_large = medians[(FLOOR, sweep_large)]
    judged = not args.small
    print("targets (reported, never enforced):")
    print(f"  slowest sweep {worst_sweep / floor_large:.2f}x the floor (target at most {SWEEP_TARGET_TO_FLOOR}x, "
          f"stretch {SWEEP_STRETCH_TO_FLOOR}x): {verdict(worst_sweep <= SWEEP_TARGET_TO_FLOOR * floor_large, judged)}"
          f"; stretch {verdict(worst_sweep <= SWEEP_STRETCH_TO_FLOOR * floor_large, judged)}")
    print(f"  slowest sweep {worst_short / floor_short:.2f}x the floor on short values "
          f"(target at most {SWEEP_TARGET_TO_FLOOR_SHORT}x): "
          f"{verdict(worst_short <= SWEEP_TARGET_TO_FLOOR_SHORT * floor_short, judged)}")
    print(f"  slowest sweep {worst_user / sweep_large:.2f} ns of user time per value "
          f"(the floor {user_medians[(FLOOR, sweep_large)] / sweep_large:.2f})")
    print(f"  slowest sweep {stdlib_large / worst_sweep:.2f}x faster than the stdlib reader "
          f"(target at least {SWEEP_TARGET_OVER_STDLIB}x): "
          f"{verdict(stdlib_large >= SWEEP_TARGET_OVER_STDLIB * worst_sweep, judged)}")
    print(f"  velk_scan_last {scan_rate:.2f} adds/ns at N = {scan_small:,} "
          f"(target at least {SCAN_TARGET_ADDS_PER_NS} on a processor with AVX2): "
          f"{verdict(scan_rate >= SCAN_TARGET_ADDS_PER_NS, judged)}")
    print(f"  largest sweep peak RSS {worst_rss / 1024:.2f} MiB (target under {RSS_TARGET_KIB // 1024} MiB): "
          f"{verdict(worst_rss < RSS_TARGET_KIB, judged)}")
    print("every answer was right")
    return 0


if __name__ == "__main__":
    sys.exit(main())
