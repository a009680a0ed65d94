#!/bin/bash
# deploy/slurm/render.sbatch: one task of a Slurm array renders one shard of a long sequence
# into a folder that every node sees. Submit it as an array numbered from 0, one task per
# shard (deploy/slurm/submit.sh does, with the join after it):
#
#   ZELRUN_FRAMES=2400 ZELRUN_OUT=/shared/run1 sbatch --array=0-7 render.sbatch --shader prog.frag
#
# Arguments after the script go to zelrun sequence. Settings, from the submitting shell's
# environment (sbatch passes it on):
#   ZELRUN_FRAMES  the number of frames of the whole sequence (required)
#   ZELRUN_OUT     the shared folder for the frames, f00000.png... (required)
#   ZELRUN_FPS     frames per second (30)
#   ZELRUN_SHADER_CACHE  the folder every task keeps compiled programs in, so that the array
#                  compiles the program once (shader-cache beside ZELRUN_OUT; empty: each
#                  task's user's own cache)
#   ZELRUN         the zelrun program (zelrun, from PATH)
# A task that is run again (sbatch --requeue, scontrol requeue, a node lost) renders only the
# frames whose files are not there yet.
#SBATCH --job-name=zelrun-render
#SBATCH --array=0-3
#SBATCH --cpus-per-task=1
#SBATCH --requeue
#SBATCH --output=zelrun-render-%A_%a.log
set -euo pipefail
: "${ZELRUN_FRAMES:?set ZELRUN_FRAMES to the number of frames of the whole sequence}"
: "${ZELRUN_OUT:?set ZELRUN_OUT to a folder that every node sees}"
mkdir -p -- "$ZELRUN_OUT"
cache=()
shader_cache=${ZELRUN_SHADER_CACHE-$(dirname -- "$ZELRUN_OUT")/shader-cache}
[ -z "$shader_cache" ] || cache=(--shader-cache "$shader_cache")
exec "${ZELRUN:-zelrun}" sequence --shard auto --frames "$ZELRUN_FRAMES" --fps "${ZELRUN_FPS:-30}" \
	"${cache[@]}" -o "$ZELRUN_OUT/f%05d.png" "$@"
