#!/bin/bash
# deploy/slurm/submit.sh: submits a sequence as a Slurm array of SHARDS tasks and the join
# that runs once all of them have succeeded.
#
#   ZELRUN_FRAMES=2400 ZELRUN_OUT=/shared/run1 deploy/slurm/submit.sh 8 --shader prog.frag --width 1280 --height 720
#
# The arguments after SHARDS go to zelrun sequence; the settings are render.sbatch's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if (($# < 1)) || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
	echo "usage: $0 SHARDS [zelrun sequence options...]" >&2
	exit 2
fi
shards=$1
shift
array=$(sbatch --parsable --array=0-$((shards - 1)) "$here/render.sbatch" "$@")
array=${array%%;*}
join=$(sbatch --parsable --dependency=afterok:"$array" --kill-on-invalid-dep=yes "$here/join.sbatch")
echo "submitted render array $array ($shards tasks) and join $join"
