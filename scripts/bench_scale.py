"""The rows of scale for scripts/bench.py: a production line over 1, 4 and 16
simulated adapters (time per unit, CPU and peak memory per adapter process,
the idle cost of a line waiting for its next units, and one unit's trouble
kept to its own adapter), and the history of a busy line's year read back.

Each figure is held against the same figure with one adapter, or against a
single controller, measured in the same run on the same machine.
"""
import json
import os
import random
import re
import signal
import subprocess
import tempfile
import threading
import time

import bench as b

# The line's build: the 256 KiB firmware of the firmware rows (type 2).
LINE_VERSION = "2.0.0"
LINE_UNITS = 2
LINE_ADAPTERS = (1, 4, 16)
# Over a pty a unit that leaves the bus is seen gone only after the misses
# the poll allows a controller just written (twice the usual, about 2.3 s):
# the next unit comes after a gap longer than that.
LINE_GAP_MS = 3000
# Over the link service, a unit is seen gone within a second.
TCP_LINE_GAP_MS = 1200
LINE_TIME_RATIO = 1.15        # time per unit at N adapters against one
LINE_CPU_RATIO = 1.3          # CPU time per adapter process against one
LINE_MEMORY_RATIO = 1.15      # peak memory per adapter process against one
LINE_MIN_CORES = 4            # the time target holds on a machine with at least these
LINE_TIMEOUT_S = 300
TROUBLE_ADAPTERS = 16

HISTORY_BYTES = 100 * 1000 * 1000  # a busy line's year
HISTORY_LIMIT = 20
HISTORY_TIME_LIMIT_S = 1.0
HISTORY_MEMORY_LIMIT_MIB = 50.0


def uid(adapter, unit=0):
    """The identifier of unit `unit` on adapter `adapter` (tarvel-devsim
    --line counts the last byte on)."""
    return f"54564c00112233445566{adapter:02x}{unit:02x}"


def descendants(pid):
    """The process and the processes it started (the line's runs)."""
    out = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
    except FileNotFoundError:
        pass
    return out


def tree_cpu(pids):
    total = 0.0
    for pid in pids:
        try:
            total += b.proc_sample(pid)[0]
        except (FileNotFoundError, ProcessLookupError):
            pass  # a run that ended meanwhile
    return total


def peak_resident(pid):
    """The peak resident memory of a process since its exec (VmHWM), in
    bytes; None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


class LineRun:
    """tarvel-cli line over these adapters, its output read as it comes (the
    test of a line waits on its lines), its end taken with wait4: the CPU
    time of the line and of every run it waited for. The peak memory of
    the adapter processes is their own since their exec, looked at every
    0.1 s while they run (wait4's figure would also count what each had of
    the line's memory before its exec)."""

    def __init__(self, build, server_port, env, selectors, count, timeout=60):
        args = [f"{build}/app/cli/tarvel-cli", "--cloud-host", "127.0.0.1", "--cloud-port", str(server_port),
                "--account", b.ACCOUNT, "--timeout", str(timeout), "line", LINE_VERSION, "--yes", "--count",
                str(count)]
        for s in selectors:
            args += ["--adapter", s]
        self.lines = []
        self.changed = threading.Condition()
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.status = None
        self.peaks = {}
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()

    def _sample(self):
        while self.reader.is_alive():
            for pid in descendants(self.proc.pid)[1:]:
                peak = peak_resident(pid)
                if peak:
                    self.peaks[pid] = max(peak, self.peaks.get(pid, 0))
            time.sleep(0.1)

    def _read(self):
        for line in self.proc.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, want, timeout):
        """Until `want(lines)` holds; False when it did not in time."""
        end = time.monotonic() + timeout
        with self.changed:
            while not want(self.lines):
                left = end - time.monotonic()
                # The line's output ends with the line (not polled: wait4
                # in end() reaps it).
                if left <= 0 or not self.reader.is_alive():
                    return want(self.lines)
                self.changed.wait(min(left, 0.5))
            return True

    def end(self, timeout):
        """(wall seconds, CPU seconds, the largest adapter process's peak
        bytes) once it has ended."""
        end = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > end:
                self.proc.kill()
                pid, status, usage = os.wait4(self.proc.pid, 0)
                break
            time.sleep(0.005)
        wall = time.monotonic() - self.t0
        self.status = os.waitstatus_to_exitcode(status)
        self.proc.returncode = self.status
        self.reader.join(10)
        self.sampler.join(10)
        return wall, usage.ru_utime + usage.ru_stime, max(self.peaks.values(), default=None)


def line_env(env, state):
    """The line's settings and history in a folder of its own."""
    return dict(env, XDG_STATE_HOME=state, XDG_CONFIG_HOME=state)


def pty_line(build, n, units, gap_ms=LINE_GAP_MS):
    return [b.Program([f"{build}/sim/devsim/tarvel-devsim", "--pty", "--type", "2", "--line", str(units),
                       "--line-gap-ms", str(gap_ms), "--loader-restart-ms", "0", "--loader-block-delay", "0",
                       "--loader-erase-wait", str(b.SIMPLE_ERASE_WAIT), "--uid", uid(i)], "/dev/")
            for i in range(n)]


def clean_up(run, devsims, state):
    """Ends what a line row started, whatever became of it."""
    if run and run.proc.poll() is None:
        run.proc.kill()
    for d in devsims:
        d.stop()
    b.shutil.rmtree(state, ignore_errors=True)


def line_figures(build, env, server_port, n):
    """One line over n ptys: (time per unit, CPU per adapter process, peak
    bytes of the largest adapter process)."""
    devsims = pty_line(build, n, LINE_UNITS)
    state = tempfile.mkdtemp(prefix="tarvel-bench-line-")
    run = None
    try:
        run = LineRun(build, server_port, line_env(env, state), [d.line for d in devsims], LINE_UNITS)
        wall, cpu, peak = run.end(LINE_TIMEOUT_S)
        summary = run.lines[-1] if run.lines else ""
        if run.status != 0 or f"units: {n * LINE_UNITS} ok" not in summary:
            raise RuntimeError(f"the line ended with {run.status}: {summary!r}")
        return wall / LINE_UNITS, cpu / n, peak
    finally:
        clean_up(run, devsims, state)


def line_rows(build, env, server_port, idle_s):
    cores = os.cpu_count()
    figures = {}
    for n in LINE_ADAPTERS:
        b.log(f"line: {n} adapter(s) on ptys, {LINE_UNITS} units each")
        try:
            figures[n] = line_figures(build, env, server_port, n)
            t, cpu, peak = figures[n]
            b.log(f"  {t:.3f} s a unit, {cpu:.3f} s CPU and {peak / b.MIB:.1f} MiB peak an adapter process")
        except Exception as e:
            b.log(f"  failed: {e}")
    one = figures.get(1)
    for n in LINE_ADAPTERS[1:]:
        fig = figures.get(n)
        note = f"{cores} cores" + ("" if cores >= LINE_MIN_CORES else f" (target for >= {LINE_MIN_CORES})")
        b.row(f"line of {n}, time per unit", fig and fig[0], one and one[0], "s", LINE_TIME_RATIO, note=note)
        b.row(f"line of {n}, CPU per adapter process", fig and fig[1], one and one[1], "s", LINE_CPU_RATIO,
              note=f"{LINE_UNITS} units each, the line's share included")
        b.row(f"line of {n}, peak memory per adapter process", fig and fig[2] / b.MIB, one and one[2] / b.MIB,
              "MiB", LINE_MEMORY_RATIO, note="the largest of them")
    idle_line_row(build, env, server_port, idle_s)
    trouble_row(build, env, server_port)


def idle_line_row(build, env, server_port, idle_s):
    """16 adapters whose runs wait for their next units (each adapter's line
    has one unit): the CPU of the line and of all its runs, against 16
    times a single controller's idle figure (its row of this run, or
    measured now)."""
    n = LINE_ADAPTERS[-1]
    controller_idle = b.IDLE_CPU.get(("controller", 3))
    if controller_idle is None:
        b.log("controller: type-3 device online, for the line's reference")
        try:
            controller_idle = b.controller_bench(build, env, server_port, 3, idle_s)[1].cpu
        except Exception as e:
            b.log(f"  failed: {e}")
    name = f"idle CPU, line of {n} waiting for its next units"
    b.log(f"line: {n} adapters waiting")
    devsims = pty_line(build, n, 1)
    state = tempfile.mkdtemp(prefix="tarvel-bench-line-")
    run = None
    try:
        run = LineRun(build, server_port, line_env(env, state), [d.line for d in devsims], LINE_UNITS)
        waiting = lambda ls: sum(1 for l in ls if "connect the next one" in l) >= n
        if not run.wait_for(waiting, LINE_TIMEOUT_S):
            raise RuntimeError("not every run came to wait: " + "; ".join(run.lines[-3:]))
        time.sleep(2.0)  # let the last departures settle
        pids = descendants(run.proc.pid)
        cpu0, t0 = tree_cpu(pids), time.monotonic()
        time.sleep(idle_s)
        cpu = (tree_cpu(pids) - cpu0) / (time.monotonic() - t0) * 100.0
        # Ctrl+C between two units ends a line with its units' status.
        run.proc.send_signal(signal.SIGINT)
        run.end(30)
        reference = controller_idle * n if controller_idle is not None else None
        b.row(name, cpu, reference, "% core", 1, note=f"{len(pids)} processes; ref: {n} x idle controller, type 3")
        b.log(f"  {cpu:.2f} % of a core for {len(pids)} processes; line status {run.status}")
    except Exception as e:
        b.log(f"  failed: {e}")
        b.row(name, None, None, "% core", 1, note="failed")
    finally:
        clean_up(run, devsims, state)


UNITS_LINE = re.compile(r"^\[(.+?)\] Units: (\d+) ok, (\d+) failed, (\d+) skipped\.$")


def trouble_row(build, env, server_port):
    """A line of 16 link services where adapter 0 is unplugged in the middle
    of its first write (and plugged in again with the next unit) and
    adapter 1's controller is swapped for another as its new firmware
    starts: those two units fail, every other unit is changed, and each
    adapter's units are counted where they belong."""
    n = TROUBLE_ADAPTERS
    name = f"line of {n}, one adapter unplugged and one controller swapped"
    b.log(f"line: {n} adapters, one unplugged mid-write, one controller swapped")
    devsim = f"{build}/sim/devsim/tarvel-devsim"
    plain = ["--type", "2", "--loader-restart-ms", "0", "--loader-erase-wait", str(b.SIMPLE_ERASE_WAIT)]
    devsims = [b.Program([devsim, "--port", "0", "--uid", uid(0)] + plain, "listening"),
               b.Program([devsim, "--port", "0", "--uid", uid(1), "--swap-on-start", uid(1, 0xe)] + plain,
                         "listening")]
    devsims += [b.Program([devsim, "--port", "0", "--uid", uid(i), "--line", str(LINE_UNITS), "--line-gap-ms",
                           str(TCP_LINE_GAP_MS)] + plain, "listening") for i in range(2, n)]
    names = [f"tcp:{d.port()}" for d in devsims]
    expected = {names[0]: (1, 1, 0), names[1]: (1, 1, 0)}
    expected.update({s: (LINE_UNITS, 0, 0) for s in names[2:]})
    state = tempfile.mkdtemp(prefix="tarvel-bench-line-")
    run = None
    try:
        run = LineRun(build, server_port, line_env(env, state), names, LINE_UNITS, timeout=20)
        if not run.wait_for(lambda ls: any(l.startswith(f"[{names[0]}] firmware 30%") for l in ls), 120):
            raise RuntimeError("adapter 0's write was not seen")
        port = devsims[0].port()
        devsims[0].proc.kill()
        devsims[0].proc.wait()
        if not run.wait_for(lambda ls: any(l.startswith(f"[{names[0]}] Unit 1: ") for l in ls), 120):
            raise RuntimeError("adapter 0's unit did not end")
        devsims[0] = b.Program([devsim, "--port", str(port), "--uid", uid(0, 1)] + plain, "listening")
        wall, _, _ = run.end(LINE_TIMEOUT_S)
        counted = {}
        for line in run.lines:
            m = UNITS_LINE.match(line)
            if m:
                counted[m.group(1)] = tuple(int(x) for x in m.group(2, 3, 4))
        right = sum(1 for s, want in expected.items() if counted.get(s) == want)
        # The line's summary is the sum of what its runs counted.
        ok, failed, skipped = (sum(c[i] for c in counted.values()) for i in range(3))
        summary = run.lines[-1] if run.lines else ""
        summed = summary == f"Line: {n} adapter(s); units: {ok} ok, {failed} failed, {skipped} skipped."
        wrong = [f"{s} {counted.get(s)}" for s, want in expected.items() if counted.get(s) != want]
        b.row(name, right if summed else None, None, "adapters", expect=n,
              note=f"{wall:.0f} s; " + (summary if not wrong else "wrong (ok, failed, skipped): " + ", ".join(wrong)))
        b.log(f"  {summary} ({right} of {n} adapters counted as expected; status {run.status})")
    except Exception as e:
        b.log(f"  failed: {e}")
        b.row(name, None, None, "adapters", expect=n, note="failed")
    finally:
        clean_up(run, devsims, state)


def generate_history(path, size):
    """About `size` bytes of history as this version writes it: changes of
    16 adapters as two lines each (the first as the write begins), some
    cut off with no end, and, first, records of earlier versions in one
    line each. The number of changes."""
    rnd = random.Random(33)
    sha = "%064x" % rnd.getrandbits(256)
    written = changes = 0
    with open(path, "w") as f:
        while written < size:
            record = {"time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1767225600 + changes * 90)),
                      "deviceType": 2, "hardwareVersion": 257, "uid": uid(changes % 16, changes // 16 % 256),
                      "model": "ECU-2 (hardware 1.1)", "versionBefore": "1.0.0", "version": "2.0.1",
                      "versionAfter": None,
                      "source": "service 127.0.0.1:2936" if changes % 3 else f"file /srv/line/ecu.zip sha256:{sha}",
                      "adapter": f"1-2.{changes % 16 + 1}", "result": "started", "message": "", "seconds": 1.2}
            ended = dict(record, result="ok", versionAfter="2.0.1", message="Firmware upgrade success!", seconds=6.3)
            if changes < 20000:
                lines = [ended]
            else:
                change = "%016x" % rnd.getrandbits(64)
                lines = [dict(record, change=change, writer=f"linux:bench:{4000 + changes % 16}:1")]
                if changes % 5000 != 7:
                    lines.append(dict(ended, change=change))
            for line in lines:
                text = json.dumps(line, separators=(",", ":")) + "\n"
                f.write(text)
                written += len(text)
            changes += 1
    return changes


def timed(build, args, env):
    """(seconds, peak bytes, status) of a program run to its end, started
    by bench/peak_run so that its peak is its own."""
    with tempfile.NamedTemporaryFile("r", suffix=".report") as report:
        subprocess.run([f"{build}/bench/peak_run", report.name] + args, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env, timeout=300)
        seconds, _, peak, status = report.read().split()
    return float(seconds), int(peak), int(status)


def history_rows(build, env):
    b.log(f"history: {HISTORY_BYTES / 1e6:.0f} MB")
    state = tempfile.mkdtemp(prefix="tarvel-bench-history-")
    try:
        os.makedirs(os.path.join(state, "tarvel"))
        changes = generate_history(os.path.join(state, "tarvel", "history.jsonl"), HISTORY_BYTES)
        henv = dict(env, XDG_STATE_HOME=state)
        cli = f"{build}/app/cli/tarvel-cli"
        runs = [timed(build, [cli, "history", "--limit", str(HISTORY_LIMIT)], henv) for _ in range(3)]
        if any(r[2] != 0 for r in runs):
            raise RuntimeError(f"history ended with {runs[0][2]}")
        seconds = b.median([r[0] for r in runs])
        peak = max(r[1] for r in runs)
        note = f"{changes} changes; median of 3"
        b.row(f"history --limit {HISTORY_LIMIT}, 100 MB history", seconds, None, "s", limit=HISTORY_TIME_LIMIT_S,
              note=note)
        b.row(f"history --limit {HISTORY_LIMIT}, peak memory", peak / b.MIB, None, "MiB",
              limit=HISTORY_MEMORY_LIMIT_MIB)
        whole, whole_peak, status = timed(build, [cli, "history", "--json"], henv)
        b.row("history --json of all of it, peak memory", whole_peak / b.MIB if status == 0 else None, None, "MiB",
              limit=HISTORY_MEMORY_LIMIT_MIB, note=f"{whole:.1f} s")
        b.log(f"  --limit {HISTORY_LIMIT}: {seconds * 1000:.0f} ms, {peak / b.MIB:.1f} MiB; "
              f"--json: {whole:.1f} s, {whole_peak / b.MIB:.1f} MiB")
    except Exception as e:
        b.log(f"  failed: {e}")
        b.row(f"history --limit {HISTORY_LIMIT}, 100 MB history", None, None, "s", limit=HISTORY_TIME_LIMIT_S,
              note="failed")
    finally:
        b.shutil.rmtree(state, ignore_errors=True)
