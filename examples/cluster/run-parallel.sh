#!/usr/bin/env bash
# run-parallel.sh NJOBS HiPic/ Dr RC {Dz} RA0 TG/
#
# Reconstructs a whole volume as NJOBS quelmo runs over contiguous slice ranges,
# run side by side with GNU parallel (on this machine, or on others with parallel's
# own --sshlogin options added below). The slice lines come out in slice order, as
# one run prints them. Every job sees the same environment, so CBP_THREADS (which
# the slice values depend on) is the same in all of them; QUELMO_MEMORY and
# QUELMO_CORES are per job: give each a share of the machine.
#
# QUELMO: the program to run (default: quelmo from PATH; quelmo_ii works the same).
# The first job that fails stops the others; its message is on standard error and
# the status is not 0. Slice files written before stay. The jobs' standard error goes
# straight to ours, as it comes: with -k parallel holds a job's output until the jobs
# before it have finished, and stopping those at a failure would drop the message of
# a job that fails while an earlier one still runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 6 ] || [ $# -eq 7 ] || { echo "usage : run-parallel.sh NJOBS HiPic/ Dr RC {Dz} RA0 TG/" >&2; exit 1; }
njobs=$1
shift
ranges=$("$here/slice-ranges.sh" "$njobs" "$@")
# The arguments before RA0 and from RA0 on; the range goes between them.
n=$#
head=("${@:1:n-2}")
tail=("${@:n-1}")
program=${QUELMO:-quelmo}
# -k: outputs in job order; --halt: stop at the first failure; each range is "first last";
# each job's standard error to descriptor 3, our own standard error.
printf '%s\n' "$ranges" |
  parallel --will-cite -k --halt now,fail=1 -j "$njobs" --colsep ' ' \
    "${program@Q}" "${head[@]@Q}" {1} {2} "${tail[@]@Q}" '2>&3' 3>&2
