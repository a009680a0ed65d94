#!/bin/bash
# tests/shards/slurm_test.sh ZELRUN DEPLOY: brings up a single-node Slurm of its own (this host,
# its own munge key and socket, its own ports and state folders, so that a Slurm or munge the
# machine already runs is left alone), submits deploy/slurm/render.sbatch as an array of 4 over
# a 24-frame sequence of a program with a buffer pass, then join.sbatch after it, and checks the
# frames against one unsplit run byte for byte. Everything is stopped on the way out, whatever
# the outcome. Exit 77: skipped (not root, Slurm not installed or not startable).
set -uo pipefail

zelrun=$1
deploy=$2
PATH=$PATH:/usr/sbin:/sbin

skip() {
	echo "SKIPPED: $*"
	exit 77
}
fail() {
	echo "FAILED: $*"
	status=1
	exit 1
}

[ "$(id -u)" -eq 0 ] || skip "starting slurmd and munged needs root"
for program in munged slurmctld slurmd sbatch sinfo scancel; do
	command -v "$program" >/dev/null || skip "$program is not installed (scripts/setup.sh installs slurm-wlm and munge)"
done

work=$(mktemp -d /tmp/zel-slurm-test.XXXXXX)
chmod 700 "$work"
status=0
ctld=
slurmd_pid=
export SLURM_CONF=$work/slurm.conf

show_logs() {
	for log in "$work"/*.log; do
		[ -f "$log" ] || continue
		echo "---- $(basename "$log") (last lines)"
		tail -n 15 "$log"
	done
}

stop_pid() {  # a daemon of this test's own, by its id: TERM, then KILL after 10 s
	local pid=$1
	[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
	kill -TERM "$pid" 2>/dev/null
	for _ in $(seq 100); do
		kill -0 "$pid" 2>/dev/null || return 0
		sleep 0.1
	done
	kill -KILL "$pid" 2>/dev/null
}

cleanup() {
	local code=$?
	[ "$status" -ne 0 ] || status=$code
	if [ -n "$ctld" ]; then
		timeout 10 scancel --quiet --user=root 2>/dev/null
		sleep 1
	fi
	stop_pid "$slurmd_pid"
	stop_pid "$ctld"
	[ -f "$work/munged.pid" ] && stop_pid "$(cat "$work/munged.pid")"
	if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
		show_logs
	fi
	rm -rf "$work"
	exit "$status"
}
trap cleanup EXIT
trap 'status=1; exit 1' INT TERM

# A free TCP port on this host, from a range of its own.
free_port() {
	local port
	for _ in $(seq 200); do
		port=$((20000 + RANDOM % 30000))
		if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && [ "$port" != "${1:-}" ]; then
			echo "$port"
			return
		fi
	done
	return 1
}

# munge, with its own key and socket.
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge.key"
timeout 20 munged --key-file="$work/munge.key" --socket="$work/munge.sock" --pid-file="$work/munged.pid" \
	--log-file="$work/munged.log" --seed-file="$work/munged.seed" --force >"$work/munged-start.log" 2>&1 \
	|| skip "munged does not start here: $(cat "$work/munged-start.log" "$work/munged.log" 2>/dev/null | tail -n 3)"

host=$(hostname -s)
cpus=$(nproc)
ctld_port=$(free_port) || skip "no free port"
slurmd_port=$(free_port "$ctld_port") || skip "no free port"
mkdir -p "$work/state" "$work/spool"
cat >"$SLURM_CONF" <<EOF
ClusterName=zeltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
KillWait=5
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=zeltest Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld-start.log" 2>&1 &
ctld=$!
slurmd -D -f "$SLURM_CONF" -N "$host" >"$work/slurmd-start.log" 2>&1 &
slurmd_pid=$!
ready=
for _ in $(seq 60); do
	if timeout 5 sinfo -h -o %T 2>/dev/null | grep -q idle; then
		ready=1
		break
	fi
	kill -0 "$ctld" 2>/dev/null && kill -0 "$slurmd_pid" 2>/dev/null || break
	sleep 1
done
if [ -z "$ready" ]; then
	show_logs
	skip "Slurm did not start here (logs above)"
fi
echo "Slurm is up: node $host, $cpus CPUs, ports $ctld_port and $slurmd_port"

# A program whose every frame depends on the frames before it.
cat >"$work/count.json" <<'EOF'
{"Shader": {"info": {"name": "count"}, "renderpass": [
 {"inputs": [{"id": "b", "filepath": "/media/previz/buffer00.png", "type": "buffer", "channel": 0,
   "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}}],
  "outputs": [{"id": "b", "channel": 0}], "name": "Buffer A", "type": "buffer",
  "code": "void mainImage(out vec4 c, in vec2 f) {\n vec4 last = iFrame == 0 ? vec4(0.0) : texelFetch(iChannel0, ivec2(f), 0);\n c = vec4(last.r + 10.0 / 255.0, fract(last.g + f.x / 64.0 + iTime), sin(f.y / 9.0 + iTime) * 0.5 + 0.5, 1.0);\n}\n"},
 {"inputs": [{"id": "b", "filepath": "/media/previz/buffer00.png", "type": "buffer", "channel": 0,
   "sampler": {"filter": "nearest", "wrap": "clamp", "vflip": "true"}}],
  "outputs": [{"id": "i", "channel": 0}], "name": "Image", "type": "image",
  "code": "void mainImage(out vec4 c, in vec2 f) {\n c = texelFetch(iChannel0, ivec2(f), 0);\n}\n"}]}}
EOF
options=(--shadertoy "$work/count.json" --width 64 --height 64)

now() { date +%s.%N; }
started=$(now)
timeout 120 "$zelrun" sequence --frames 24 --fps 24 "${options[@]}" -o "$work/whole/f%05d.png" \
	>"$work/whole.log" 2>&1 || fail "the unsplit run failed: $(tail -n 5 "$work/whole.log")"
whole_seconds=$(awk "BEGIN { print $(now) - $started }")

started=$(now)
array=$(ZELRUN="$zelrun" ZELRUN_FRAMES=24 ZELRUN_FPS=24 ZELRUN_OUT="$work/frames" timeout 300 \
	sbatch --wait --parsable --array=0-3 --output="$work/render-%A_%a.log" "$deploy/slurm/render.sbatch" "${options[@]}")
array_status=$?
slurm_seconds=$(awk "BEGIN { print $(now) - $started }")
[ "$array_status" -eq 0 ] || fail "the array job ${array:-} did not succeed (sbatch status $array_status)"
array=${array%%;*}

for frame in $(seq 0 23); do
	name=$(printf 'f%05d.png' "$frame")
	cmp -s "$work/whole/$name" "$work/frames/$name" || fail "frame $frame differs from the unsplit run, or is missing"
done
[ -z "$(find "$work/frames" -type f ! -name 'f[0-9][0-9][0-9][0-9][0-9].png')" ] || fail "stray files in the frames folder"
[ -n "$(find "$work/shader-cache" -type f ! -name index 2>/dev/null)" ] \
	|| fail "the tasks kept no compiled program in the shared cache beside the frames folder"
grep -q "shard 3 of 4 (numbered from 0): frames 18 to 23" "$work/render-${array}_3.log" \
	|| fail "task 3 did not render frames 18 to 23: $(cat "$work/render-${array}_3.log")"
echo "24 frames from 4 array tasks match the unsplit run byte for byte"
printf 'wall time: unsplit run %.1f s, Slurm array of 4 (submission to the last task done) %.1f s on %s CPUs\n' \
	"$whole_seconds" "$slurm_seconds" "$cpus"

if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null; then
	ZELRUN="$zelrun" ZELRUN_FPS=24 ZELRUN_OUT="$work/frames" timeout 180 sbatch --wait --quiet \
		--dependency=afterok:"$array" --output="$work/join.log" "$deploy/slurm/join.sbatch" \
		|| fail "the join job did not succeed: $(tail -n 5 "$work/join.log")"
	frames=$(timeout 60 ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
		-of csv=p=0 "$work/frames/out.mp4")
	[ "$frames" = 24 ] || fail "the joined video has '$frames' frames, not 24"
	echo "the join job made a video of 24 frames"

	# submit.sh: the array and the join after it, in one command, as a user runs it.
	submitted=$(cd "$work" && ZELRUN="$zelrun" ZELRUN_FRAMES=6 ZELRUN_FPS=24 ZELRUN_OUT="$work/again" \
		timeout 30 "$deploy/slurm/submit.sh" 3 "${options[@]}") || fail "submit.sh failed: $submitted"
	join=${submitted##* }
	timeout 180 bash -c "while squeue -h -j '$join' 2>/dev/null | grep -q .; do sleep 1; done" \
		|| fail "the join job $join submitted by submit.sh did not end"
	[ -s "$work/again/out.mp4" ] || fail "submit.sh's join made no video: $(cat "$work"/zelrun-*.log 2>/dev/null | tail -n 5)"
	for frame in 0 1 2 3 4 5; do
		name=$(printf 'f%05d.png' "$frame")
		cmp -s "$work/whole/$name" "$work/again/$name" || fail "frame $frame from submit.sh differs from the unsplit run"
	done
	echo "submit.sh ran an array of 3 and the join after it"
else
	echo "ffmpeg is not installed: the join step is left out"
fi
echo PASSED
