#!/usr/bin/env python3
"""Run kiv_bench (or kiv_bench_qt) and print each figure as a ratio against its reference
measured in the same run: ./bench/ratios.py build/bin/kiv_bench [extra args]"""
import json
import subprocess
import sys

# measured benchmark -> reference benchmark, goal (None: report only)
PAIRS = [
    ("BM_RoundTrip_KciPlainTcp", "BM_RoundTrip_RawTcpEcho", 1.5),
    ("BM_RoundTrip_KciBfTcp", "BM_RoundTrip_KciPlainTcp", None),
    ("BM_BlowfishKeySchedule_Ours", "BM_BlowfishKeySchedule_OpenSSL", 1.0),
    ("BM_BlowfishEcb4K_Ours", "BM_BlowfishEcb4K_OpenSSL", 1.2),
    ("BM_SimAnswer_PlainTcp", "BM_SimAnswer_RawTcpEcho", None),
    ("BM_SimAnswer_BfTcp", "BM_SimAnswer_PlainTcp", None),
    ("BM_Translate_Call", "BM_Translate_Utf8Only", None),
    ("BM_HistoryDownload_10k", "BM_HistoryDownload_Floor", 1.2),
    ("BM_FirmwareUpload_256K", "BM_FirmwareUpload_Floor", None),
    # a full configuration as JSON: export and import against parsing the text alone
    ("BM_ConfigJson_Export", "BM_ConfigJson_ParseFloor", None),
    ("BM_ConfigJson_Import", "BM_ConfigJson_ParseFloor", None),
    # kiv_bench_qt: a new event log row at a full grid against one at 100 rows.
    ("BM_EventLogAdd/22000", "BM_EventLogAdd/100", 1.2),
    ("BM_EventLogFrameAdd/22000", "BM_EventLogFrameAdd/100", 1.2),
    # kiv_bench_history: opening and showing 100 000 records against reading and decoding them.
    ("BM_HistoryViewerOpen100k/iterations:3", "BM_HistoryDecode100k/iterations:3", None),
    ("BM_HistoryViewerTextFilter100k/iterations:4", "BM_HistoryDecode100k/iterations:3", None),
    # the editor on a full network: applying (compile, trace file) against the relay table's own build
    ("BM_Editor_Apply", "BM_Editor_BuildRelayTable", None),
    # kiv_bench_actions: the longest gap between repaints of the main window while it
    # writes a full configuration / forces an acquisition, against watching idle (goal 100 ms).
    ("BM_Actions_WriteConfigRepaintGap/iterations:1/manual_time", "BM_Actions_IdleRepaintGap/iterations:1/manual_time", None),
    ("BM_Actions_AcquireRepaintGap/iterations:1/manual_time", "BM_Actions_IdleRepaintGap/iterations:1/manual_time", None),
    ("BM_Editor_Open", "BM_Editor_BuildRelayTable", None),
    # kiv_bench_editor: the editor's window opened and painted against the working copy's own opening
    ("BM_EditorWindow_Open/iterations:5", "BM_EditorWindow_CoreOpen", None),
]

# Figures a benchmark measures with their reference in the same pass:
# benchmark, counter, reference counter (None: the counter alone), goal (None: report only)
COUNTER_FIGURES = [
    # the engine's time on the line less its own pauses, over requests x median round trip
    ("BM_Engine_Learn200Boards", "work_vs_floor", None, 1.1),
    ("BM_Engine_Learn200Boards", "learn_ms", "protocol_floor_ms", None),
    ("BM_Engine_Learn200Boards", "pauses_ms", None, None),
    ("BM_Engine_Watch200Boards30s", "engine_cpu_percent", None, 1.0),
    ("BM_Engine_Watch200Boards30s", "rss_mb", None, None),
    ("BM_Engine_Watch200Boards30s", "rss_growth_mb", None, None),
    ("BM_Engine_EventLatency", "latency_median_ms", None, None),
    ("BM_Engine_EventLatency", "latency_p99_ms", None, None),
    ("BM_Engine_EventLatency", "pauses_median_ms", None, None),
    ("BM_Engine_EventLatency", "pauses_p99_ms", None, None),
    # the history download's floor: the round trip's mean against its median
    # (what a median-based floor leaves out), and that floor itself
    ("BM_HistoryDownload_Floor", "rtt_mean_us", "rtt_median_us", None),
    ("BM_HistoryDownload_Floor", "median_floor_ms", None, None),
    # the history viewer: 100 000 records opened and shown, in ms (goal 1 s)
    ("BM_HistoryViewerOpen100k", "open_ms", None, 1000.0),
    ("BM_HistoryViewerOpen100k", "open_cpu_ms", None, None),
    # kiv_bench_editor: the editor's window on 200 boards and 256 outputs x 16 signals, in ms
    ("BM_EditorWindow_Open", "open_ms", None, 300.0),
    ("BM_EditorWindow_Open", "open_cpu_ms", None, None),
    ("BM_EditorWindow_Drop", "drop_ms", None, 16.0),
    ("BM_EditorWindow_Drop", "drop_worst_ms", None, None),
    ("BM_EditorWindow_Undo100", "undo100_ms", None, None),
    ("BM_EditorWindow_Undo100", "history_100_mb", None, None),
    # kiv_bench_monitor: the monitoring window watching 200 boards, 5 events a second
    ("BM_Monitor_Watch200Boards", "program_cpu_percent", None, 3.0),
    ("BM_Monitor_Watch200Boards", "rss_mb", None, 80.0),
    ("BM_Monitor_Watch200Boards", "rss_growth_second_half_mb", None, None),
    # an event from the simulator to its row, against the timer plus the engine's pauses
    ("BM_Monitor_EventOnScreen", "latency_median_ms", "timer_plus_pauses_ms", 1.0),
    ("BM_Monitor_EventOnScreen", "latency_median_ms", None, None),
    ("BM_Monitor_EventOnScreen", "latency_p99_ms", None, None),
    ("BM_Monitor_EventOnScreen", "timer_plus_pauses_ms", None, None),
]


def base_name(run_name):
    """BM_X/events:200/iterations:1/manual_time -> BM_X"""
    return run_name.split("/")[0]


def counter_figures(data):
    """Each benchmark's counters: from its median over the repetitions, or
    from its single run when it is repeated once."""
    runs = {}
    for b in data["benchmarks"]:
        name = base_name(b["run_name"])
        if b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and name not in runs):
            runs[name] = b
    failed = False
    lines = []
    for bench, counter, reference, goal in COUNTER_FIGURES:
        run = runs.get(bench)
        if run is None or counter not in run or (reference and reference not in run):
            continue
        value = run[counter] / run[reference] if reference else run[counter]
        text = f"{bench} {counter} / {reference}: {value:.2f}x" if reference else f"{bench} {counter}: {value:.2f}"
        if goal is not None:
            ok = value <= goal
            failed |= not ok
            text += f" (goal <= {goal}{'x' if reference else ''})" + ("  ok" if ok else "  ABOVE GOAL")
        lines.append(text)
    return lines, failed


# measured benchmark -> limit in microseconds
LIMITS = [
    ("BM_EventLogAdd/22000", 20.0),
    ("BM_EventLogFrameAdd/22000", 20.0),
    # ApplyEditor on 200 boards and 256 outputs with 16 signals each: 50 ms
    ("BM_Editor_Apply", 50000.0),
]
TO_US = {"ns": 0.001, "us": 1.0, "ms": 1000.0, "s": 1e6}

# Single-threaded work without waits is taken by its CPU time: on a shared
# machine its real time mostly measures the neighbours.
CPU_TIME_PREFIXES = ("BM_EventLog", "BM_Editor")


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/bin/kiv_bench"
    args = [exe, "--benchmark_format=json", "--benchmark_repetitions=5",
            "--benchmark_report_aggregates_only=true"] + sys.argv[2:]
    data = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    def plain(name):
        return name.replace("/real_time", "").replace("/manual_time", "")

    def clock(b):
        return b["cpu_time" if b["run_name"].startswith(CPU_TIME_PREFIXES) else "real_time"]

    median = {plain(b["run_name"]): clock(b) for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
    median.update({b["run_name"]: clock(b) for b in data["benchmarks"]
                   if b.get("run_type") == "iteration" and b.get("repetitions", 1) == 1})
    unit = {plain(b["run_name"]): b["time_unit"] for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
    unit.update({b["run_name"]: b["time_unit"] for b in data["benchmarks"]
                 if b.get("run_type") == "iteration" and b.get("repetitions", 1) == 1})
    for name, t in sorted(median.items()):
        print(f"{name:45s} {t:12.1f} {unit[name]}")
    print()
    failed = False
    for measured, reference, goal in PAIRS:
        if measured not in median or reference not in median:
            continue
        ratio = median[measured] / median[reference]
        verdict = "" if goal is None else ("  ok" if ratio <= goal else "  ABOVE GOAL")
        failed |= goal is not None and ratio > goal
        print(f"{measured} / {reference}: {ratio:.2f}x" + ("" if goal is None else f" (goal <= {goal}x)") + verdict)
    for measured, limit in LIMITS:
        if measured not in median:
            continue
        us = median[measured] * TO_US[unit[measured]]
        verdict = "  ok" if us <= limit else "  ABOVE GOAL"
        failed |= us > limit
        print(f"{measured}: {us:.2f} us (goal <= {limit} us)" + verdict)
    lines, counters_failed = counter_figures(data)
    for line in lines:
        print(line)
    failed |= counters_failed
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
