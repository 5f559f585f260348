#!/bin/sh
# A render split over a real Slurm on this machine: munged, slurmctld and
# slurmd started here with a one-node configuration of their own in a
# temporary folder, scripts/render-cluster.sh submitting 4 parts as a job
# array and the join as a job depending on it; the joined video must hold the
# one-machine render's frames bit for bit (FFV1) and the track's audio over
# the same length; a part left out or doubled must be refused. Then the same
# through GNU parallel on this machine (2 parts). The daemons stop on every exit.
# Exit 77 (skipped) where the daemons cannot start, as without root.
#   sh tests/cluster_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
zirn=$build/zirn
cd "$source"

skip() {
    echo "cluster_test: skipped: $*"
    exit 77
}
fail() {
    echo "cluster_test: FAILED: $*"
    exit 1
}

[ "$(id -u)" = 0 ] || skip "munged, slurmctld and slurmd need root here"
for program in munged slurmctld slurmd sbatch sinfo parallel ffmpeg ffprobe; do
    command -v $program >/dev/null 2>&1 || skip "$program is not installed (scripts/install-deps.sh)"
done

dir=$(mktemp -d /tmp/zirn-cluster-XXXXXX)
stop() {
    for daemon in slurmd slurmctld munged; do
        [ -s "$dir/$daemon.pid" ] && kill "$(cat "$dir/$daemon.pid")" 2>/dev/null
    done
    # Waits until they are gone before their folder goes.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        alive=
        for daemon in slurmd slurmctld munged; do
            [ -s "$dir/$daemon.pid" ] && kill -0 "$(cat "$dir/$daemon.pid")" 2>/dev/null && alive=1
        done
        [ -z "$alive" ] && break
        sleep 0.5
    done
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP
# munged wants its socket's folder open to all.
chmod 755 "$dir"
mkdir "$dir/state" "$dir/spool"

dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 2>/dev/null
chmod 600 "$dir/munge.key"
munged --socket="$dir/munge.socket" --key-file="$dir/munge.key" --pid-file="$dir/munged.pid" \
    --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" >"$dir/munged.out" 2>&1 ||
    skip "munged does not start: $(tail -n 1 "$dir/munged.out")"

# Ports of this run's own, away from a Slurm the machine may have.
port=$((20000 + ($$ % 2000) * 2))
host=$(hostname)
cat >"$dir/slurm.conf" <<CONF
ClusterName=zirntest
SlurmctldHost=$host
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=zirn Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"
slurmctld -f "$SLURM_CONF" -i >"$dir/slurmctld.out" 2>&1 || skip "slurmctld does not start: $(tail -n 1 "$dir/slurmctld.out")"
slurmd -f "$SLURM_CONF" >"$dir/slurmd.out" 2>&1 || skip "slurmd does not start: $(tail -n 1 "$dir/slurmd.out")"
ready=
for _ in $(seq 60); do
    sinfo -h -o %t 2>/dev/null | grep -q idle && ready=1 && break
    sleep 0.5
done
[ -n "$ready" ] || skip "the node does not come up: $(tail -n 2 "$dir/slurmctld.log" "$dir/slurmd.log" 2>&1)"

# Small, short and lossless: 22 frames in 4 parts.
span="--mode 96x72 --fps 20 --from 3 --to 3.17 --seed 11 --codec ffv1"
"$zirn" --render "$dir/whole.mkv" $span 2>"$dir/whole.log" || fail "one-machine render: $(tail -c 300 "$dir/whole.log")"

frames() {
    ffmpeg -v error -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | cut -d, -f6
}
audio_seconds() {
    ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
        awk -F, 'END { printf "%.3f", $1 + $2 }'
}
# The joined video against the one-machine render.
check_joined() {
    [ -s "$1" ] || fail "$1 was not made"
    frames "$dir/whole.mkv" >"$dir/whole.md5"
    frames "$1" >"$dir/joined.md5"
    count=$(wc -l <"$dir/whole.md5")
    [ "$count" = 22 ] || fail "the one-machine render holds $count frames, not 22"
    cmp -s "$dir/whole.md5" "$dir/joined.md5" || fail "$1's frames differ from the one-machine render's: $(diff "$dir/whole.md5" "$dir/joined.md5" | head -5)"
    seconds=$(audio_seconds "$1")
    awk -v s="$seconds" 'BEGIN { exit !(s > 1.05 && s < 1.15) }' || fail "$1's audio lasts $seconds s, not 1.1"
}

ZIRN=$zirn WAIT=1 sh scripts/render-cluster.sh slurm "$dir/slurm.mkv" 4 $span >"$dir/submit.log" 2>&1 ||
    fail "the Slurm jobs failed: $(cat "$dir/submit.log" "$dir"/slurm.parts/*.log 2>/dev/null | tail -n 5)"
grep -q "job array" "$dir/submit.log" || fail "no job array: $(cat "$dir/submit.log")"
check_joined "$dir/slurm.mkv"
echo "cluster_test: 4 parts on Slurm joined: $(wc -l <"$dir/joined.md5") frames, the one-machine render's bit for bit"

# A part left out, a part given twice: refused, naming the part.
p=$dir/slurm.parts
out=$("$zirn" --join "$dir/bad.mkv" "$p/part_00001.mkv" "$p/part_00002.mkv" "$p/part_00004.mkv" 2>&1)
[ $? = 1 ] && echo "$out" | grep -q "part_00004.mkv: frames .* missing" || fail "a part left out: $out"
out=$("$zirn" --join "$dir/bad.mkv" "$p/part_00001.mkv" "$p/part_00002.mkv" "$p/part_00002.mkv" "$p/part_00003.mkv" \
    "$p/part_00004.mkv" 2>&1)
[ $? = 1 ] && echo "$out" | grep -q "part_00002.mkv: frames .* also in" || fail "a part given twice: $out"
[ ! -e "$dir/bad.mkv" ] || fail "a refused join left a file"

# The same through GNU parallel, this machine its one host, in 2 parts.
echo : >"$dir/hosts"
ZIRN=$zirn sh scripts/render-cluster.sh parallel "$dir/hosts" "$dir/parallel.mkv" 2 $span >"$dir/parallel.log" 2>&1 ||
    fail "GNU parallel: $(tail -n 5 "$dir/parallel.log")"
check_joined "$dir/parallel.mkv"
echo "cluster_test: 2 parts through GNU parallel joined the same"
