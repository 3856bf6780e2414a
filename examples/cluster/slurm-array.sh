#!/usr/bin/env bash
# slurm-array.sh HiPic/ Dr RC {Dz} RA0 TG/
#
# One task of a SLURM job array reconstructing a whole volume: task t of n (counted
# from the array's smallest index) takes the t-th of n contiguous slice ranges.
# Submit it with as many tasks as jobs wanted, e.g.
#   sbatch --array=0-15 --cpus-per-task=4 --export=ALL,CBP_THREADS=2,QUELMO_CORES=4 \
#     slurm-array.sh /data/scan 1 1023.5 0 /data/slices
# Keep CBP_THREADS the same for every task of one volume: the slice values depend on
# it. Each task prints the lines of its slices in order into its own output file;
# `cat slurm-*_{0..15}.out` (in task order) gives the lines of one run.
#
# QUELMO: the program to run (default: quelmo from PATH).
#SBATCH --job-name=quelmo
set -euo pipefail
# sbatch runs a copy of this script: find slice-ranges.sh beside the original (the
# directory sbatch was called from) or on PATH.
ranges=$(dirname "$0")/slice-ranges.sh
[ -x "$ranges" ] || ranges=${SLURM_SUBMIT_DIR:-.}/slice-ranges.sh
[ -x "$ranges" ] || ranges=slice-ranges.sh
[ $# -eq 5 ] || [ $# -eq 6 ] || { echo "usage : slurm-array.sh HiPic/ Dr RC {Dz} RA0 TG/" >&2; exit 1; }
: "${SLURM_ARRAY_TASK_ID:?not a SLURM array task}"
count=${SLURM_ARRAY_TASK_COUNT:?not a SLURM array task}
task=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
range=$("$ranges" "$count" "$@" | sed -n "$((task + 1))p")
# More tasks than slices: this one has nothing to do.
[ -n "$range" ] || exit 0
n=$#
exec "${QUELMO:-quelmo}" "${@:1:n-2}" $range "${@:n-1}"
