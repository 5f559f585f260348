#!/bin/sh
# Renders the show split into parts across machines and joins the parts.
#
#   scripts/render-cluster.sh slurm OUT.mkv|OUT.mp4 N [zirn --render options]
#       a Slurm job array of N parts (sbatch --array=1-N) and a join job that
#       starts when all of them succeeded (--dependency=afterok)
#   scripts/render-cluster.sh parallel HOSTS OUT.mkv|OUT.mp4 N [zirn --render options]
#       GNU parallel runs the N parts over the ssh hosts listed in the file
#       HOSTS (one a line; ":" is this machine), then the join runs here
#
# The parts go to OUT's name without its suffix plus ".parts/" (part_00001.mkv
# ...), which every machine must reach at the same path: a shared folder, as
# is the working folder the parts run in. Environment: ZIRN, the program
# (default zirn on the PATH); SBATCH_OPTIONS, more options for both sbatch
# calls (a partition, a time limit); WAIT=1 makes the slurm form wait for the
# join and end with its status.
set -eu

usage() {
    sed -n '3,10p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

ZIRN=${ZIRN:-zirn}
export ZIRN

# The FILE of --track FILE among the render's options into $track, for the
# join's audio ("" for the show's own track); --overwrite among them into
# $overwrite, so that the join too may write over an earlier OUT.
find_track() {
    track=
    overwrite=
    while [ $# -gt 0 ]; do
        [ $# -gt 1 ] && [ "$1" = --track ] && track=$2
        [ "$1" = --overwrite ] && overwrite=--overwrite
        shift
    done
}

mode=${1:-}
[ -n "$mode" ] || usage
shift
case $mode in
slurm)
    [ $# -ge 2 ] || usage
    out=$1 n=$2
    shift 2
    parts=${out%.*}.parts
    suffix=${out##*.}
    mkdir -p "$parts"
    # The batch script is this file: Slurm keeps a copy and runs it with the
    # arguments after it, in the submitting folder.
    array=$(sbatch --parsable ${SBATCH_OPTIONS:-} --array=1-"$n" --job-name=zirn-part \
        --output="$parts/part_%a.log" "$0" _part "$parts" "$suffix" "$n" "$@")
    array=${array%%;*}
    echo "render-cluster: parts: job array $array ($n tasks), into $parts/"
    wait_option=
    [ "${WAIT:-0}" = 1 ] && wait_option=--wait
    find_track "$@"
    join=$(sbatch --parsable ${SBATCH_OPTIONS:-} $wait_option --dependency=afterok:"$array" --kill-on-invalid-dep=yes \
        --job-name=zirn-join --output="$parts/join.log" "$0" _join "$out" "$parts" "$suffix" \
        ${track:+--track} ${track:+"$track"} $overwrite)
    echo "render-cluster: join: job ${join%%;*} after job $array, into $out"
    ;;
_part)
    # One task of the array: the part's number comes from SLURM_ARRAY_TASK_ID.
    parts=$1 suffix=$2 n=$3
    shift 3
    name=$(printf 'part_%05d' "$SLURM_ARRAY_TASK_ID")
    exec "$ZIRN" --render "$parts/$name.$suffix" --part /"$n" "$@"
    ;;
_join)
    out=$1 parts=$2 suffix=$3
    shift 3
    exec "$ZIRN" --join "$out" "$parts"/part_*."$suffix" "$@"
    ;;
parallel)
    [ $# -ge 3 ] || usage
    hosts=$1 out=$2 n=$3
    shift 3
    parts=${out%.*}.parts
    suffix=${out##*.}
    mkdir -p "$parts"
    # Each input is a part's number; -q passes each argument quoted as it is
    # to the remote shell; --wd . runs in this folder there.
    seq -f '%05.0f' 1 "$n" | parallel -q --sshloginfile "$hosts" --wd . --halt now,fail=1 \
        "$ZIRN" --render "$parts/part_{}.$suffix" --part "{}/$n" "$@"
    find_track "$@"
    exec "$ZIRN" --join "$out" "$parts"/part_*."$suffix" ${track:+--track} ${track:+"$track"} $overwrite
    ;;
*)
    usage
    ;;
esac
