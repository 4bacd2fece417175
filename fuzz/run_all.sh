#!/bin/sh
# Runs every fuzz target of build-fuzz/ one after the other (niced) with its
# seed corpus and a working corpus of its own, and prints a Markdown table:
# target, runs, seconds, corpus size, crashes.
#   fuzz/run_all.sh [RUNS] [WORKDIR] [TARGET...]
set -u
runs=${1:-1000000}
[ $# -gt 0 ] && shift
work=${1:-build-fuzz/fuzz-work}
[ $# -gt 0 ] && shift
bin=build-fuzz/bin
targets=${*:-$(ls $bin | grep '^fuzz_')}
mkdir -p "$work"
echo "| target | runs | seconds | corpus | crashes |"
echo "|---|---:|---:|---:|---:|"
for t in $targets; do
    mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
    seeds=""
    [ -d "fuzz/corpus/$t" ] && seeds="fuzz/corpus/$t"
    start=$(date +%s)
    nice -n 10 "$bin/$t" -runs="$runs" -print_final_stats=1 -artifact_prefix="$work/$t/artifacts/" \
        "$work/$t/corpus" $seeds > "$work/$t/log.txt" 2>&1
    rc=$?
    end=$(date +%s)
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log.txt" | tail -1)
    corpus=$(ls "$work/$t/corpus" | wc -l)
    crashes=$(ls "$work/$t/artifacts" | wc -l)
    echo "| $t | ${done_runs:-?} | $((end - start)) | $corpus | $crashes (exit $rc) |"
done
