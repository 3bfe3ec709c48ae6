#!/usr/bin/env python3
"""Runs every benchmark of the tool and prints one table.

    scripts/bench.py BUILD_DIR

Each row holds a measured figure, the reference it is held against
(measured in the same run wherever there is one), their ratio and the
target. The last line is "targets met: N of M".

End-to-end rows drive the real programs: tarvel-cli against tarvel-devsim
(no added device latency) and tarvel-server on loopback, with a catalogue
generated into a temporary folder. The floor of a firmware write is the
waits the protocol mandates plus the transactions it took (counted from
tarvel-devsim's transcript) times the round trip of one minimal transaction
on the same link (link_rtt_bench).
"""
import json
import os
import pty
import random
import re
import secrets
import select
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

KIB = 1024
MIB = 1024 * 1024

# Waits the firmware write mandates (link/firmware_program.cpp). The settle
# delays of the writes apply only on the HID link; the socket and serial
# links do not wait them, so they are not part of these floors.
ENTER_PAUSE_S = 0.200      # after each enter-loader command
LEAVE_PAUSE_S = 0.500      # after each leave-loader command
ERASE_UNIT_S = 0.010       # simple loader: announced erase time unit
ERASE_POLL_PAUSE_S = 0.100  # between erase status polls
END_PAUSE_S = 0.100        # before the end of the write is reported
# The window waits this long on every device-online report before it asks
# for the catalogue (app/tarvel_dlg.cpp); the write reports the device online
# once it is in its boot loader and once it has left it, and the resource
# writer once more at its end, each time on the writing thread.
ONLINE_REPORT_S = 0.050
# Waits of the resource writer (device/device_resource.h, ResourceTiming).
RESOURCE_START_S = 3.000
RESOURCE_CLOSE_S = 1.500
RESOURCE_AFTER_SUCCESS_S = 0.020

SIMPLE_ERASE_WAIT = 5  # tarvel-devsim's announced erase time, in 10 ms
FIRMWARE_SIZE = 256 * KIB
RESOURCE_SIZE = 16 * MIB
ACCOUNT = "bench"

TRACE_LINE = re.compile(r"^\d+\s+([\d.]+) ms ([RW]) a=\d+ r=(\d+) n=(\d+)(?: \[([0-9A-F ]*)\])? -> (.*)$")

rows = []


def log(text):
    print(text, file=sys.stderr, flush=True)


def row(name, measured, reference, unit, target_ratio=None, limit=None, note="", expect=None):
    """target_ratio: measured/reference must not exceed it (or, when
    negative, must reach at least its magnitude); limit: absolute bound;
    expect: the one right value (a count)."""
    ratio = measured / reference if measured is not None and reference else None
    if expect is not None:
        target = f"= {expect:g} {unit}"
        met = measured == expect
    elif target_ratio is not None and target_ratio > 0:
        target = f"<= {target_ratio:g} x ref"
        met = ratio is not None and ratio <= target_ratio
    elif target_ratio is not None:
        target = f">= {-target_ratio:g} x ref"
        met = ratio is not None and ratio >= -target_ratio
    else:
        target = f"<= {limit:g} {unit}"
        met = measured is not None and measured <= limit
    rows.append((name, measured, reference, ratio, unit, target, met, note))


def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 1000:
        return f"{v:,.0f}"
    if abs(v) >= 10:
        return f"{v:.1f}"
    return f"{v:.3f}"


def machine_line(start, end):
    """The core count and the load averages (1, 5 and 15 minutes) at the
    start and the end of the run: a reader tells a loaded run from a quiet
    one, and a figure that moved from one that did not."""
    def loads(v):
        return " ".join(f"{x:.2f}" for x in v)
    return (f"machine: {os.cpu_count()} cores; load average (1, 5, 15 min) {loads(start)} at the start, "
            f"{loads(end)} at the end")


def print_table(start_load):
    print(machine_line(start_load, os.getloadavg()))
    header = ("figure", "measured", "reference", "ratio", "unit", "target", "met", "note")
    lines = [header]
    for name, m, r, ratio, unit, target, met, note in rows:
        lines.append((name, fmt(m), fmt(r), "-" if ratio is None else f"{ratio:.3f}", unit, target,
                      "yes" if met else "NO", note))
    widths = [max(len(l[i]) for l in lines) for i in range(len(header))]
    out = []
    for i, l in enumerate(lines):
        out.append("| " + " | ".join(c.ljust(widths[j]) for j, c in enumerate(l)) + " |")
        if i == 0:
            out.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    print("\n".join(out))
    print(f"targets met: {sum(1 for r in rows if r[6])} of {len(rows)}")


class Program:
    """A helper program started for the run; stopped (SIGTERM, then kill) at exit."""

    def __init__(self, args, ready, env=None):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.line = self.proc.stdout.readline().strip()
        if not self.line.startswith(ready):
            self.stop()
            raise RuntimeError(f"{args[0]} did not start: {self.line!r}")

    def port(self):
        return int(self.line.rsplit(":", 1)[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def pseudo_random(size, seed):
    # Half random, half repeated, so that the package compresses somewhat.
    rnd = random.Random(seed)
    chunk = bytes(rnd.getrandbits(8) for _ in range(4096)) + bytes(4096)
    return (chunk * (size // len(chunk) + 1))[:size]


def write_build(root, type_, hw, version, firmware, resource=None, id_=None):
    folder = os.path.join(root, f"type-{type_}", f"hw-{hw}", version)
    os.makedirs(folder)
    # The version stamp tarvel-devsim takes its new version from
    # (sim/devsim/version_stamp.h), in place of the image's first bytes.
    stamp = b"devsim-version=" + version.encode() + b"\0"
    firmware = stamp + firmware[len(stamp):]
    with open(os.path.join(folder, "firmware.bin"), "wb") as f:
        f.write(firmware)
    lines = [f"id = {id_ or type_ * 100 + 1}", f"device-type = {type_}", f"hardware-version = {hw}",
             f"version = {version}", "debug = no", "date = 2026-12-18", "firmware = firmware.bin",
             "text.1033 = Benchmark build."]
    if resource is not None:
        with open(os.path.join(folder, "resource.bin"), "wb") as f:
            f.write(resource)
        lines.append("resource = resource.bin")
    with open(os.path.join(folder, "build.manifest"), "w") as f:
        f.write("\n".join(lines) + "\n")


def parse_trace(path):
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            m = TRACE_LINE.match(line)
            if m:
                out.append((float(m.group(1)) / 1000.0, m.group(2), int(m.group(3)), int(m.group(4)),
                            (m.group(5) or "").strip(), m.group(6)))
    return out


def measure_rtt(build, where, count=4000):
    r = subprocess.run([f"{build}/bench/link_rtt_bench"] + where + ["--count", str(count)], capture_output=True,
                       text=True, timeout=120)
    m = re.search(r"transaction_us ([\d.]+)", r.stdout)
    if r.returncode or not m:
        raise RuntimeError("link_rtt_bench failed: " + r.stderr)
    return float(m.group(1)) / 1e6


def link_rtt(build, devsim_args, pty):
    ds = Program([f"{build}/sim/devsim/tarvel-devsim"] + devsim_args, "/dev/" if pty else "listening")
    try:
        return measure_rtt(build, ["--serial", ds.line] if pty else ["--link-port", str(ds.port())], 2000)
    finally:
        ds.stop()


def flash(build, env, server_port, devsim_args, pty, version, timeout):
    trace = tempfile.mktemp(suffix=".trace")
    ds = Program([f"{build}/sim/devsim/tarvel-devsim", "--trace", trace] + devsim_args,
                 "/dev/" if pty else "listening")
    try:
        where = ["--serial", ds.line] if pty else ["--link-port", str(ds.port())]
        # The round trip on this very link and controller, just before and
        # just after the write, so that the floor sees the machine as the
        # write does.
        before = measure_rtt(build, where)
        cli = [f"{build}/app/cli/tarvel-cli", "--yes", "--json", "--cloud-host", "127.0.0.1", "--cloud-port",
               str(server_port), "--account", ACCOUNT, "--timeout", "60"] + where + ["flash", version]
        r = subprocess.run(cli, capture_output=True, text=True, timeout=timeout, env=env)
        if r.returncode != 0:
            raise RuntimeError(f"tarvel-cli flash ended with {r.returncode}: {r.stdout[-500:]}")
        rtt = (before + measure_rtt(build, where)) / 2
    finally:
        ds.stop()
    t = parse_trace(trace)
    os.unlink(trace)
    return t, rtt


def firmware_floor(t, rtt):
    """The firmware write in a transcript: (start index, end index, measured s, fixed waits s)."""
    start = next(i for i, x in enumerate(t) if x[1] == "W" and x[2] == 0 and x[4] == "02 FD")
    last_leave = max(i for i, x in enumerate(t) if x[1] == "W" and x[2] == 0 and x[4] == "01 FE")
    # The identity read after the last leave command ends the write.
    end = next(i for i in range(last_leave + 1, len(t)) if t[i][1] == "R" and t[i][2] == 0 and t[i][3] == 10)
    part = t[start:end + 1]
    enters = sum(1 for x in part if x[1] == "W" and x[2] == 0 and x[4] == "02 FD")
    leaves = sum(1 for x in part if x[1] == "W" and x[2] == 0 and x[4] == "01 FE")
    erase_polls = sum(1 for x in part if x[1] == "R" and x[2] == 6 and x[3] == 1)
    paged = erase_polls > 0
    erase = ERASE_POLL_PAUSE_S * (erase_polls - 1) if paged else SIMPLE_ERASE_WAIT * ERASE_UNIT_S
    tail = ONLINE_REPORT_S + END_PAUSE_S  # after the last transaction
    fixed = enters * ENTER_PAUSE_S + ONLINE_REPORT_S + leaves * LEAVE_PAUSE_S + erase + tail
    measured = t[end][0] - t[start][0] + tail
    return start, end, measured, fixed


def firmware_rows(build, env, server_port, rtt):
    for link in ("tcp", "pty"):
        for scheme in ("simple", "paged"):
            args = ["--type", "2", "--loader-scheme", scheme, "--loader-restart-ms", "0", "--loader-page-ms", "0",
                    "--loader-block-delay", "0", "--loader-erase-wait", str(SIMPLE_ERASE_WAIT)]
            if link == "pty":
                args.append("--pty")
            log(f"firmware write: {scheme} loader over {link}")
            try:
                t, link_rtt_s = flash(build, env, server_port, args, link == "pty", "2.0.0", 300)
                start, end, measured, fixed = firmware_floor(t, link_rtt_s)
                n = end - start + 1
                floor = fixed + n * link_rtt_s
                row(f"firmware 256 KiB, {scheme} loader, {link}", measured, floor, "s", 1.15,
                    note=f"{n} transactions")
                log(f"  {measured:.3f} s, floor {floor:.3f} s ({n} transactions of {link_rtt_s * 1e6:.0f} us, "
                    f"fixed {fixed:.3f} s)")
            except Exception as e:  # the row stays, unmet, with the reason
                log(f"  failed: {e}")
                row(f"firmware 256 KiB, {scheme} loader, {link}", None, None, "s", 1.15, note="failed")


# The type-3 and type-2 builds of the same firmware size, on a hardware
# version of their own: a type-3 change's firmware stage is held against a
# type-2 change's over the serial link, where every transaction the boot
# loader leaves unanswered costs a whole reply wait.
STAGE_HW = 0x102
STAGE_FIRMWARE_SIZE = 16 * KIB


def firmware_stage_row(build, env, server_port):
    name = "firmware stage 16 KiB, type 3 against type 2, pty"
    log("firmware stage: type 3 against type 2 over pty")
    try:
        stage = {}
        for type_ in (2, 3):
            args = ["--type", str(type_), "--hw", str(STAGE_HW), "--loader-restart-ms", "0", "--loader-block-delay",
                    "0", "--loader-erase-wait", str(SIMPLE_ERASE_WAIT), "--resource-open-busy-ms", "0",
                    "--resource-block-busy-ms", "0", "--pty"]
            t, link_rtt_s = flash(build, env, server_port, args, True, "2.0.0", 300)
            _, _, measured, _ = firmware_floor(t, link_rtt_s)
            stage[type_] = measured
            log(f"  type {type_}: {measured:.3f} s")
        row(name, stage[3], stage[2], "s", 1.2, note="reference: the type-2 change")
    except Exception as e:
        log(f"  failed: {e}")
        row(name, None, None, "s", 1.2, note="failed")


def resource_row(build, env, server_port, rtt):
    name = "resource 16 MiB, type 3, tcp"
    log("resource write: 16 MiB over tcp")
    args = ["--type", "3", "--loader-restart-ms", "0", "--loader-erase-wait", str(SIMPLE_ERASE_WAIT),
            "--resource-open-busy-ms", "0", "--resource-block-busy-ms", "0"]
    try:
        t, link_rtt_s = flash(build, env, server_port, args, False, "2.0.0", 900)
        start, end, _, fw_fixed = firmware_floor(t, link_rtt_s)
        first = next(i for i in range(end + 1, len(t)) if t[i][1] == "R" and t[i][2] == 1 and t[i][3] == 11)
        close = next(i for i in range(first, len(t)) if t[i][1] == "W" and t[i][2] == 0 and t[i][4] == "08 F7")
        after = next(i for i in range(close + 1, len(t)) if t[i][1] == "R" and t[i][2] == 0 and t[i][3] == 10)
        n = (end - start + 1) + (after - first + 1)
        tail = ONLINE_REPORT_S + RESOURCE_AFTER_SUCCESS_S
        fixed = fw_fixed + RESOURCE_START_S + RESOURCE_CLOSE_S + tail
        measured = t[after][0] - t[start][0] + tail
        floor = fixed + n * link_rtt_s
        row(name, measured, floor, "s", 1.15, note=f"{n} transactions")
        log(f"  {measured:.3f} s, floor {floor:.3f} s ({n} transactions)")
    except Exception as e:
        log(f"  failed: {e}")
        row(name, None, None, "s", 1.15, note="failed")


def download_rows(build, env, accounts):
    log("package download: 16 MiB")
    large = f"{build}/sim/server/large-catalogue"
    server = Program([f"{build}/sim/server/tarvel-server", "--catalogue", large, "--accounts", accounts, "--port", "0",
                      "--quiet"], "listening")
    try:
        r = subprocess.run([f"{build}/bench/download_bench", "--port", str(server.port()), "--build",
                            f"{large}/type-6/hw-1/9.0.0", "--type", "6", "--hw", "1", "--version", "9.0.0",
                            "--account", ACCOUNT, "--rounds", "3"], capture_output=True, text=True, timeout=300,
                           env=env)
    finally:
        server.stop()
    v = dict(l.split(None, 1) for l in r.stdout.splitlines() if " " in l)
    if r.returncode or "download_s" not in v:
        log("  failed: " + r.stderr)
        row("package download 16 MiB", None, None, "s", 1.3, note="failed")
        row("package peak memory", None, None, "MiB", 3, note="failed")
        return
    size = float(v["package_bytes"])
    row("package download 16 MiB", float(v["download_s"]), float(v["floor_s"]), "s", 1.3)
    row("package peak memory / package size", float(v["peak_growth_bytes"]) / MIB, size / MIB, "MiB", 3)


def gbench(build, pattern, min_time):
    """The Google Benchmark results of cloud_bench whose names match, by name."""
    args = [f"{build}/bench/cloud_bench", "--benchmark_format=json", f"--benchmark_filter={pattern}"]
    r = subprocess.run(args + [f"--benchmark_min_time={min_time}s"], capture_output=True, text=True, timeout=300)
    if r.returncode:  # older Google Benchmark: plain seconds
        r = subprocess.run(args + [f"--benchmark_min_time={min_time}"], capture_output=True, text=True, timeout=300)
    return {x["name"]: x for x in json.loads(r.stdout)["benchmarks"]}


# The parser and its floor (a plain copy of the same chunks) are measured
# in pairs, one right after the other, each pair in a run of its own: the
# load of a shared machine moves within seconds, and a pair sees the same.
# The row is the pair of the median ratio, so one pair that met a burst of
# load on one side does not decide it.
PARSER_PAIRS = 9
PARSER_PAIR_S = 0.2


def gbench_rows(build):
    log("parser and decoder")
    pairs = []
    for _ in range(PARSER_PAIRS):
        found = gbench(build, "^BM_(Parse|Memcpy)LargePayloadInChunks$", PARSER_PAIR_S)
        pairs.append((found["BM_ParseLargePayloadInChunks"]["bytes_per_second"] / MIB,
                      found["BM_MemcpyLargePayloadInChunks"]["bytes_per_second"] / MIB))
    pairs.sort(key=lambda p: p[0] / p[1])
    parse, copy = pairs[len(pairs) // 2]
    row("parser, 16 MiB payload in 16 KiB chunks", parse, copy, "MiB/s", -0.5,
        note=f"median of {PARSER_PAIRS} pairs")
    log("  ratios " + ", ".join(f"{p / c:.3f}" for p, c in pairs))
    decoded = gbench(build, "^BM_DecodeCatalogue", 0.5)

    def ms(name):
        x = decoded[name]
        return x["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[x["time_unit"]]
    row("decode a 1000-entry catalogue", ms("BM_DecodeCatalogue/1000"), None, "ms", limit=10.0)
    # The most entries a count announces, scattered and in the order that
    # made each sorted insert walk the whole list (12 s a decode before).
    row("decode a 65,535-entry catalogue", ms("BM_DecodeCatalogue/65535"), None, "ms", limit=200.0)
    row("decode a 65,535-entry catalogue, descending", ms("BM_DecodeCatalogueDescending/65535"), None, "ms",
        limit=200.0)


# The window asks for the catalogue this long after each device-online
# report (the 50 ms above); the client sleeps this long before each
# connection attempt (cloud/ct_client.cpp), the first one included.
CONNECT_SLEEP_S = 0.010
COLD_START_RUNS = 5


def lines_after_exec(args, env, want, timeout=30.0):
    """Starts a program with its standard output on a pseudo-terminal (so
    that each line is written as soon as it is printed, as a user at a
    terminal sees it) and returns the seconds from just before the exec to
    the end of each line, until `want(lines)` holds; the program then runs
    to its end unwatched. None when it never held."""
    master, slave = pty.openpty()
    t0 = time.monotonic()
    proc = subprocess.Popen(args, stdout=slave, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=env)
    os.close(slave)
    buf, lines, stamps = b"", [], []
    deadline = t0 + timeout
    try:
        while not want(lines) and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program ended and closed the terminal
                break
            if not chunk:
                break
            now = time.monotonic()
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                lines.append(line.decode(errors="replace").strip())
                stamps.append(now - t0)
        return stamps if want(lines) else None
    finally:
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(master)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def startup_rows(build, env, server_port, rtt):
    """From the exec to the catalogue: tarvel-cli list against a controller
    and the service on the loopback, and the window on the offscreen
    platform, each beside its floor."""
    ds = Program([f"{build}/sim/devsim/tarvel-devsim", "--type", "2", "--port", "0"], "listening")
    home = tempfile.mkdtemp(prefix="tarvel-bench-home-")
    try:
        link_port = ds.port()
        # The catalogue has one build for this controller: the list is the
        # heading and one row.
        log("cold start: tarvel-cli list")
        cli = [f"{build}/app/cli/tarvel-cli", "--cloud-host", "127.0.0.1", "--cloud-port", str(server_port),
               "--account", ACCOUNT, "--link-port", str(link_port), "--timeout", "20", "list"]
        runs = [lines_after_exec(cli, env, lambda ls: len(ls) >= 2) for _ in range(COLD_START_RUNS)]
        # Two branches run side by side; the list is printed once both are
        # done. The controller: the link's connection, the identity and
        # identifier exchanges (two transactions each), then the window's
        # wait on the device-online report, whose end tarvel-cli waits for.
        # The service: the client's sleep before it connects, then the
        # connection, the login and the catalogue (asked for at the login,
        # the controller being known by then).
        device_branch = 5 * rtt["tcp"] + ONLINE_REPORT_S
        service_branch = CONNECT_SLEEP_S + 3 * rtt["tcp"]
        floor = max(device_branch, service_branch)
        good = [r[1] for r in runs if r]
        if good:
            row("cold start to the list, tarvel-cli", median(good) * 1000, floor * 1000, "ms", 1.3,
                note=f"median of {len(good)}")
            log("  " + ", ".join(f"{x * 1000:.1f}" for x in good) + f" ms; floor {floor * 1000:.1f} ms")
        else:
            row("cold start to the list, tarvel-cli", None, None, "ms", 1.3, note="failed")

        log("cold start: the window (offscreen)")
        wenv = dict(env, TARVEL_CLOUD_HOST="127.0.0.1", TARVEL_CLOUD_PORT=str(server_port),
                    TARVEL_CLOUD_ACCOUNT=ACCOUNT, TARVEL_LINK_PORT=str(link_port), QT_QPA_PLATFORM="offscreen",
                    HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
        program = f"{build}/bench/window_start"
        if not os.path.exists(program):
            log("  no window_start (the dialog is not built): row left out")
            return

        def drawn(word):
            return lambda ls: any(l.startswith(word) for l in ls) or any(l == "gave_up" for l in ls)

        toolkit, shown = [], []
        for _ in range(COLD_START_RUNS):
            t = lines_after_exec([program, "--empty"], wenv, drawn("window_drawn"))
            if t:
                toolkit.append(t[-1])
            t = lines_after_exec([program], wenv, drawn("catalogue_drawn"))
            if t:
                shown.append(t[-1])
        # The toolkit's own start to a first drawn window, then the service
        # branch as above: the window fills its list with the answer to the
        # catalogue request made at the login.
        if toolkit and len(shown) == COLD_START_RUNS:
            floor = median(toolkit) + service_branch
            row("cold start to the list, window", median(shown) * 1000, floor * 1000, "ms", 1.3,
                note=f"median of {len(shown)}")
            log("  " + ", ".join(f"{x * 1000:.1f}" for x in shown) + f" ms; toolkit alone "
                + ", ".join(f"{x * 1000:.1f}" for x in toolkit) + f" ms; floor {floor * 1000:.1f} ms")
        else:
            row("cold start to the list, window", None, None, "ms", 1.3, note="failed")
    finally:
        ds.stop()
        shutil.rmtree(home, ignore_errors=True)


def proc_sample(pid):
    """(CPU seconds of the process, voluntary and involuntary context
    switches of all its threads). The CPU time is the scheduler's, in
    nanoseconds, summed over the threads (/proc/PID/task/TID/schedstat):
    the clock ticks of /proc/PID/stat come in 10 ms steps, as coarse as a
    whole idle figure of a few tenths of a per cent over 20 s. Where the
    kernel keeps no schedstat, the ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    voluntary = involuntary = 0
    scheduled = 0.0
    precise = True
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        voluntary += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        involuntary += int(line.split()[1])
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                scheduled += int(f.read().split()[0]) / 1e9
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
        except (OSError, ValueError, IndexError):
            precise = False
    return scheduled if precise else ticks, voluntary, involuntary


class IdleCost:
    """CPU time per wall time, in per cent of a core; wake-ups (a thread
    that went to sleep and was woken: its voluntary context switches) and
    preemptions (a running thread that had to give way: involuntary ones,
    no wake-up of its own; on a loaded machine mostly the simulated
    controller, woken by a request onto the requester's CPU), a second."""

    def __init__(self, proc, seconds):
        time.sleep(1.0)  # let start-up settle
        cpu0, v0, i0 = proc_sample(proc.pid)
        t0 = time.monotonic()
        time.sleep(seconds)
        cpu1, v1, i1 = proc_sample(proc.pid)
        wall = time.monotonic() - t0
        self.cpu = (cpu1 - cpu0) / wall * 100.0
        self.wakeups = (v1 - v0) / wall
        self.preemptions = (i1 - i0) / wall

    def note(self):
        return f"{self.wakeups:.0f} wake-ups/s, {self.preemptions:.0f} preempted"


# Bounds of the idle rows. With a type-6 controller online its status read
# every 50 ms and the poll every 100 ms take 30 wake-ups a second on their
# own (the window's link searches another 15).
IDLE_WAKEUPS_LIMIT = 60.0
IDLE_CPU_LIMIT = {3: 2.0, 6: 1.0}


# The idle CPU figures of this run, by (what, device type): the line's row
# holds its waiting runs against a single controller's.
IDLE_CPU = {}


def idle_rows(what, type_, cost):
    IDLE_CPU[(what, type_)] = cost.cpu
    row(f"idle CPU, {what}, type {type_}", cost.cpu, None, "% core", limit=IDLE_CPU_LIMIT[type_], note=cost.note())
    if type_ == 6:
        row(f"idle wake-ups, {what}, type {type_}", cost.wakeups, None, "/s", limit=IDLE_WAKEUPS_LIMIT,
            note=f"{cost.preemptions:.0f} preempted/s")
    log(f"  idle {cost.cpu:.2f} % of a core, {cost.note()}")


def controller_bench(build, env, server_port, type_, idle_s):
    """controller_bench with a controller of this type online and the
    service logged in: its figures, and its idle cost over idle_s."""
    ds = Program([f"{build}/sim/devsim/tarvel-devsim", "--type", str(type_), "--port", "0"], "listening")
    try:
        proc = subprocess.Popen([f"{build}/bench/controller_bench", "--link-port", str(ds.port()), "--cloud-port",
                                 str(server_port), "--account", ACCOUNT, "--hold", str(idle_s + 3)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        v = {}
        for line in proc.stdout:
            if line.strip() == "ready":
                break
            k, _, val = line.partition(" ")
            v[k] = float(val)
        if "device_online_ms" not in v:
            raise RuntimeError("controller_bench: " + proc.stderr.read())
        cost = IdleCost(proc, idle_s)
        proc.terminate()
        proc.wait()
        return v, cost
    finally:
        ds.stop()


def controller_rows(build, env, server_port, rtt, idle_s):
    for type_ in (3, 6):
        log(f"controller: type-{type_} device online, service logged in")
        try:
            v, cost = controller_bench(build, env, server_port, type_, idle_s)
            # Identification: the identify command and its reply, the
            # identifier command and its reply.
            row(f"device online after accept, type {type_}", v["device_online_ms"], 4 * rtt["tcp"] * 1000, "ms",
                limit=100.0)
            # From the device-online report the window waits 50 ms before it
            # asks; from the login the client asks at once.
            from_device = v.get("catalogue_from_device", 0) > 0
            row(f"catalogue shown after login, type {type_}", v["catalogue_ms"],
                ONLINE_REPORT_S * 1000 if from_device else None, "ms", limit=100.0,
                note="from device online" if from_device else "from login")
            idle_rows("controller", type_, cost)
        except Exception as e:
            log(f"  failed: {e}")
            row(f"idle CPU, controller, type {type_}", None, None, "% core", limit=IDLE_CPU_LIMIT[type_],
                note="failed")

        log(f"window (offscreen): type-{type_}")
        ds = Program([f"{build}/sim/devsim/tarvel-devsim", "--type", str(type_), "--port", "0"], "listening")
        home = tempfile.mkdtemp(prefix="tarvel-bench-home-")
        try:
            # A home of its own, so that no saved settings of the user's apply;
            # the TARVEL_* variables set this run's.
            wenv = dict(env, TARVEL_CLOUD_HOST="127.0.0.1", TARVEL_CLOUD_PORT=str(server_port),
                        TARVEL_CLOUD_ACCOUNT=ACCOUNT, TARVEL_LINK_PORT=str(ds.port()), QT_QPA_PLATFORM="offscreen",
                        HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
            proc = subprocess.Popen([f"{build}/app/qt/tarvel"], env=wenv, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(3.0)  # device found, logged in, catalogue shown
            if proc.poll() is not None:
                raise RuntimeError(f"the window ended with {proc.returncode}")
            cost = IdleCost(proc, idle_s)
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            idle_rows("window offscreen", type_, cost)
        except Exception as e:
            log(f"  failed: {e}")
            row(f"idle CPU, window offscreen, type {type_}", None, None, "% core", limit=IDLE_CPU_LIMIT[type_],
                note="failed")
        finally:
            ds.stop()
            shutil.rmtree(home, ignore_errors=True)

        # tarvel-cli status ends once it has printed the device; measured only
        # if it stays (its interface has no waiting mode).
        ds = Program([f"{build}/sim/devsim/tarvel-devsim", "--type", str(type_), "--port", "0"], "listening")
        try:
            proc = subprocess.Popen([f"{build}/app/cli/tarvel-cli", "--cloud-host", "127.0.0.1", "--cloud-port",
                                     str(server_port), "--account", ACCOUNT, "--link-port", str(ds.port()),
                                     "--timeout", "25", "status"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, env=env)
            time.sleep(2.0)
            if proc.poll() is not None:
                log("  tarvel-cli status ended once it had printed: no idle phase to measure")
            else:
                idle_rows("tarvel-cli status", type_, IdleCost(proc, idle_s))
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        finally:
            ds.stop()


# The rows of scale use this module's helpers and its one table, also when
# it runs as the program.
sys.modules.setdefault("bench", sys.modules[__name__])
import bench_scale  # noqa: E402


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    only = set(os.environ.get("TARVEL_BENCH_ONLY",
                              "gbench,download,startup,controller,firmware,stage,resource,line,history").split(","))
    idle_s = float(os.environ.get("TARVEL_BENCH_IDLE_S", "20"))
    start_load = os.getloadavg()
    work = tempfile.mkdtemp(prefix="tarvel-bench-")
    servers = []
    try:
        password = secrets.token_hex(8)
        accounts = os.path.join(work, "accounts")
        with open(os.open(accounts, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(f"{ACCOUNT} {password}\n")
        env = dict(os.environ, TARVEL_CLOUD_PASSWORD=password)
        catalogue = os.path.join(work, "catalogue")
        hw = 0x101  # what tarvel-devsim reports without --hw
        write_build(catalogue, 2, hw, "2.0.0", pseudo_random(FIRMWARE_SIZE, 2))
        write_build(catalogue, 3, hw, "2.0.0", pseudo_random(16 * KIB, 3), pseudo_random(RESOURCE_SIZE, 4))
        write_build(catalogue, 6, hw, "2.0.0", pseudo_random(16 * KIB, 6), pseudo_random(16 * KIB, 7))
        write_build(catalogue, 2, STAGE_HW, "2.0.0", pseudo_random(STAGE_FIRMWARE_SIZE, 8), id_=1201)
        write_build(catalogue, 3, STAGE_HW, "2.0.0", pseudo_random(STAGE_FIRMWARE_SIZE, 9), pseudo_random(KIB, 10),
                    id_=1301)
        server = Program([f"{build}/sim/server/tarvel-server", "--catalogue", catalogue, "--accounts", accounts,
                          "--port", "0", "--quiet"], "listening")
        servers.append(server)
        rtt = {}
        if only & {"firmware", "resource", "controller", "startup"}:
            rtt["tcp"] = link_rtt(build, ["--port", "0"], False)
            rtt["pty"] = link_rtt(build, ["--pty"], True)
            row("round trip of one transaction, tcp", rtt["tcp"] * 1e6, None, "us", limit=1000.0)
            row("round trip of one transaction, pty", rtt["pty"] * 1e6, None, "us", limit=1000.0)
        if "gbench" in only:
            gbench_rows(build)
        if "download" in only:
            download_rows(build, env, accounts)
        if "startup" in only:
            startup_rows(build, env, server.port(), rtt)
        if "controller" in only:
            controller_rows(build, env, server.port(), rtt, idle_s)
        if "firmware" in only:
            firmware_rows(build, env, server.port(), rtt)
        if "stage" in only:
            firmware_stage_row(build, env, server.port())
        if "resource" in only:
            resource_row(build, env, server.port(), rtt)
        if "line" in only:
            bench_scale.line_rows(build, env, server.port(), idle_s)
        if "history" in only:
            bench_scale.history_rows(build, env)
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)
    print_table(start_load)
    return 0


if __name__ == "__main__":
    sys.exit(main())
