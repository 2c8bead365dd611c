"""What the macOS job's steps share: the step's report in the job's summary, the HAL as the
independent reader (tests/macos-layer/hal/) shows it, the records the tool's rules make of that,
the tool's lines checked for their framing, and the recorders the job starts.

Every step ends in one of two ways: it passes, and the summary says what it showed and what it
could not show; or it fails, and the summary says why. Nothing passes for want of something to
check.
"""

import json
import os
import signal
import subprocess
import sys
import time

TIMEOUT = 30.0


class Failure(Exception):
    pass


class Report:
    """What one step showed and what it could not, for the log and the job's summary."""

    def __init__(self, step):
        self.step = step
        self.showed = []
        self.could_not = []

    def show(self, text):
        print(f"{self.step}: {text}")
        self.showed.append(text)

    def cannot(self, text):
        print(f"{self.step}: could not show: {text}")
        self.could_not.append(text)

    def write(self, failure=None):
        lines = [f"### {self.step}: {'FAILED' if failure else 'passed'}", ""]
        if failure:
            lines += [f"**Why it failed:** {failure}", ""]
        lines += [f"- showed: {text}" for text in self.showed]
        lines += [f"- could not show: {text}" for text in self.could_not]
        summary = os.environ.get("GITHUB_STEP_SUMMARY")
        if summary:
            with open(summary, "a", encoding="utf-8") as file:
                file.write("\n".join(lines) + "\n\n")


def run_step(step, body):
    """Runs body(report); a Failure, or any other exception, fails the step with its reason."""
    report = Report(step)
    try:
        body(report)
    except Failure as failure:
        print(f"{step}: FAILED: {failure}")
        report.write(str(failure))
        sys.exit(1)
    except Exception as error:  # a fault of the check itself fails the step as well
        print(f"{step}: FAILED: {type(error).__name__}: {error}")
        report.write(f"{type(error).__name__}: {error}")
        raise
    report.write()


# --- The HAL, as the independent reader shows it.

def reader_output(reader, mode):
    result = subprocess.run([reader, mode], stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=TIMEOUT)
    if result.returncode != 0:
        raise Failure(f"the HAL reader ({mode}) ended with status {result.returncode}: "
                      f"{result.stderr.decode(errors='replace').strip()}")
    return json.loads(result.stdout.decode("ascii"))


def hal_processes(reader):
    return reader_output(reader, "processes")["processes"]


def tool_text(text):
    """A bundle id as the tool writes it: each lone surrogate one U+FFFD."""
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def tool_records(objects):
    """The records that the tool's rules make of the reader's objects, in the HAL's order: an
    object whose pid or bundle id does not read, or whose bundle id is null or empty, is left out;
    running input is a read that succeeds with a non-zero value."""
    records = []
    for item in objects:
        if item["pidStatus"] != 0 or item["bundleIdStatus"] != 0 or not item["bundleId"]:
            continue
        records.append({
            "pid": item["pid"],
            "bundleId": tool_text(item["bundleId"]),
            "isRunningInput": item["runningInputStatus"] == 0 and item["runningInput"] != 0,
        })
    return records


# --- The tool's lines.

def snapshot_of(line):
    """The snapshot of one line, checked for what a host relies on."""
    if not line.endswith(b"\n") or line.count(b"\n") != 1:
        raise Failure(f"not one line with its line feed: {line!r}")
    snapshot = json.loads(line.decode("utf-8"))
    if not isinstance(snapshot, dict) or list(snapshot) != ["timestamp", "processes"]:
        raise Failure(f"not a snapshot: {line!r}")
    if type(snapshot["timestamp"]) is not int or not isinstance(snapshot["processes"], list):
        raise Failure(f"not a snapshot: {line!r}")
    for process in snapshot["processes"]:
        keys = list(process) if isinstance(process, dict) else None
        if keys not in (["pid", "bundleId", "isRunningInput"],
                        ["pid", "bundleId", "owningBundleId", "isRunningInput"]):
            raise Failure(f"not a process record: {process!r}")
        if "owningBundleId" in process and process["isRunningInput"] is not True:
            raise Failure(f"an owner without running input: {process!r}")
    return snapshot


def once(tool):
    """One --once run: its snapshot and its pid."""
    process = subprocess.Popen([tool, "--once"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    output, error = process.communicate(timeout=TIMEOUT)
    if process.returncode != 0 or error:
        raise Failure(f"--once: status {process.returncode}, standard error {error!r}")
    return snapshot_of(output), process.pid


# --- The recorders that the job starts (recorders.py), as its state file lists them.

def load_recorders(state):
    with open(state, encoding="utf-8") as file:
        return json.load(file)


def stop_process(pid, log, within=10.0):
    """SIGTERM to a recorder that is no child of this process; true once it has gone and its log
    says it recorded."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return False
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.1)
    else:
        return False
    with open(log, encoding="utf-8", errors="replace") as file:
        return "recorded " in file.read()


# --- The tool's line held against two reads of the HAL, one before it and one after.

def compare_with_hal(before, after, processes):
    """Problems of the tool's records `processes` against the reader's objects `before` and
    `after`, and what the comparison could not judge. A record that both reads give alike must be
    listed alike, in the reads' order when they agree on it; any record of a pid that either read
    shows must be one the rules make of that read; a pid in neither read came and went (or is the
    tool's own) and is only noted."""
    problems, unjudged = [], []
    records_before, records_after = tool_records(before), tool_records(after)
    pids_read = {item["pid"] for item in before + after if item["pidStatus"] == 0}

    def key(record):
        return (record["pid"], record["bundleId"], record["isRunningInput"])

    def keys(records):
        counts = {}
        for record in records:
            counts[key(record)] = counts.get(key(record), 0) + 1
        return counts

    listed = [{name: process[name] for name in ("pid", "bundleId", "isRunningInput")}
              for process in processes]
    counts_before, counts_after, counts_listed = keys(records_before), keys(records_after), keys(
        listed)
    stable = {k: min(n, counts_after.get(k, 0)) for k, n in counts_before.items()
              if counts_after.get(k, 0)}
    for k, n in stable.items():
        if counts_listed.get(k, 0) < n:
            pid, bundle, running = k
            others = [record for record in listed if record["pid"] == pid]
            problems.append(f"the HAL lists pid {pid} ({bundle!r}, running input "
                            f"{str(running).lower()}) before and after the tool's poll; the tool "
                            + (f"lists it otherwise: {others}" if others else "does not list it"))
    for k, n in counts_listed.items():
        most = max(counts_before.get(k, 0), counts_after.get(k, 0))
        if most and n > most:
            problems.append(f"the tool lists pid {k[0]} ({k[1]!r}) {n} times, the HAL {most}")
    for record in listed:
        k = key(record)
        if k in counts_before or k in counts_after:
            continue
        if record["pid"] in pids_read:
            problems.append(f"the tool lists {record}, which neither read of the HAL gives for "
                            f"pid {record['pid']}")
        else:
            unjudged.append(f"pid {record['pid']} ({record['bundleId']!r}) is in neither read of "
                            "the HAL: it came and went, or is the polling tool")
    # The order of the stable records that the tool lists once each, as the HAL does.
    once_each = {k for k, n in stable.items() if n == 1 and counts_listed.get(k) == 1}
    order_before = [key(r) for r in records_before if key(r) in once_each]
    order_after = [key(r) for r in records_after if key(r) in once_each]
    if order_before == order_after:
        order_listed = [key(r) for r in listed if key(r) in once_each]
        if order_listed != order_before:
            problems.append(f"the tool lists the processes in another order than the HAL: "
                            f"{[k[0] for k in order_listed]} against {[k[0] for k in order_before]}")
    else:
        unjudged.append("the order: the two reads of the HAL list the processes in other orders")
    return problems, unjudged


def check_recorders(recorders, before, after, processes):
    """Problems of the job's recorders: each must be recording with a bundle id in both reads of
    the HAL, and listed by the tool with that bundle id, running input and its expected owner."""
    problems = []
    for recorder in recorders:
        name, pid, owner = recorder["name"], recorder["pid"], recorder["owner"]
        for when, objects in (("before", before), ("after", after)):
            mine = [item for item in objects if item["pidStatus"] == 0 and item["pid"] == pid]
            if not mine:
                problems.append(f"{name} (pid {pid}): no HAL process object {when} the poll")
            elif not any(item["bundleIdStatus"] == 0 and item["bundleId"] for item in mine):
                problems.append(f"{name} (pid {pid}): the HAL gives no bundle id {when} the poll "
                                f"({mine}), so the tool's rules leave it out")
            elif not any(item["runningInputStatus"] == 0 and item["runningInput"] for item in mine):
                problems.append(f"{name} (pid {pid}): the HAL does not count it as running input "
                                f"{when} the poll ({mine})")
        hal_ids = {tool_text(item["bundleId"]) for item in before + after
                   if item["pidStatus"] == 0 and item["pid"] == pid and item["bundleId"]}
        listed = [process for process in processes if process["pid"] == pid]
        if len(listed) != 1:
            problems.append(f"{name} (pid {pid}): the tool lists it {len(listed)} times: {listed}")
            continue
        process = listed[0]
        if process["bundleId"] not in hal_ids:
            problems.append(f"{name} (pid {pid}): bundleId {process['bundleId']!r}, the HAL's is "
                            f"{sorted(hal_ids)}")
        if process["isRunningInput"] is not True:
            problems.append(f"{name} (pid {pid}): not listed as running input: {process}")
        if process.get("owningBundleId") != owner:
            problems.append(f"{name} (pid {pid}): owningBundleId "
                            f"{process.get('owningBundleId')!r}, expected {owner!r}")
    return problems
