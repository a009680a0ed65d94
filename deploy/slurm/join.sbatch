#!/bin/bash
# deploy/slurm/join.sbatch: after every task of render.sbatch's array has succeeded
# (sbatch --dependency=afterok:ARRAY_JOB_ID), encodes the frames into one video. It fails,
# naming them, if any frame is missing.
#   ZELRUN_OUT    the shared folder of the frames (required)
#   ZELRUN_VIDEO  the video to write ($ZELRUN_OUT/out.mp4)
#   ZELRUN_FPS    frames per second (30)
#   ZELRUN        the zelrun program (zelrun, from PATH)
#SBATCH --job-name=zelrun-join
#SBATCH --cpus-per-task=1
#SBATCH --output=zelrun-join-%j.log
set -euo pipefail
: "${ZELRUN_OUT:?set ZELRUN_OUT to the folder of the frames}"
exec "${ZELRUN:-zelrun}" join -i "$ZELRUN_OUT/f%05d.png" --fps "${ZELRUN_FPS:-30}" \
	"${ZELRUN_VIDEO:-$ZELRUN_OUT/out.mp4}"
