#!/usr/bin/env bash
# slice-ranges.sh NJOBS HiPic/ Dr RC {Dz} RA0 TG/
#
# Prints NJOBS lines "layer1 layer2": the volume's slices split into contiguous,
# ascending ranges of nearly equal length (none printed for a job that would get no
# slice). The slice count is worked out as quelmo does: the dark image's height
# (rows), plus the whole rows of |Dz| rounded up when Dz is given. The dark image is
# RHP_D inside the directory (default dark.img, either letter case).
set -euo pipefail

fail() { echo "$*" >&2; exit 1; }

[ $# -eq 6 ] || [ $# -eq 7 ] || fail "usage : slice-ranges.sh NJOBS HiPic/ Dr RC {Dz} RA0 TG/"
njobs=$1
dir=$2
[[ $njobs =~ ^[1-9][0-9]{0,5}$ ]] || fail "bad number of jobs."
dz=0
[ $# -eq 7 ] && dz=$5

dark=""
want=${RHP_D:-dark.img}
for f in "$dir"/*; do
  name=${f##*/}
  if [ "${name,,}" = "${want,,}" ] && [ -f "$f" ]; then dark=$f; break; fi
done
[ -n "$dark" ] || fail "$dir/$want : file not found."

# Height: 16-bit little-endian at byte 6 of the HiPic header.
read -r lo hi < <(od -An -tu1 -j6 -N2 "$dark")
[ -n "${hi:-}" ] || fail "$dark : file not open."
height=$((lo + 256 * hi))

# ceil(|Dz|) for a decimal Dz (awk reads it as quelmo reads a number).
extra=$(awk -v dz="$dz" 'BEGIN { d = dz + 0; if (d < 0) d = -d; c = int(d); if (c < d) c++; print c }')
nslices=$((height + extra))
[ "$nslices" -gt 0 ] || fail "bad slice range."

for ((job = 0; job < njobs; job++)); do
  first=$((job * nslices / njobs))
  last=$(((job + 1) * nslices / njobs - 1))
  [ "$first" -le "$last" ] && echo "$first $last"
done
exit 0
