#!/usr/bin/env python3
"""Run kiv_bench and print each figure as a ratio against its reference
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
]


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/bin/kiv_bench"
    args = [exe, "--benchmark_format=json", "--benchmark_repetitions=5",
            "--benchmark_report_aggregates_only=true"] + sys.argv[2:]
    data = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    def plain(name):
        return name.replace("/real_time", "").replace("/manual_time", "")
    median = {plain(b["run_name"]): b["real_time"] for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
    unit = {plain(b["run_name"]): b["time_unit"] for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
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
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
