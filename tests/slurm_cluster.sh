#!/usr/bin/env bash
# A throw-away single-node Slurm cluster on localhost for the tests.
#   slurm_cluster.sh start DIR   writes DIR/slurm.conf and DIR/env (SLURM_CONF=...), starts
#                                a private munged, slurmctld and slurmd, waits for the node
#   slurm_cluster.sh stop DIR    stops the daemons started in DIR, by their pid files
# Exit status of start: 0 running; 3 the cluster cannot be started here (the reason is
# printed, and whatever was started is stopped again); anything else an error.
set -u
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR"; exit 2; }

# A daemon that has exited but is not reaped yet (a zombie) counts as stopped.
alive() {
  kill -0 "$1" 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

stop() {
  local pid_file pid k
  for pid_file in "$dir/d.pid" "$dir/ctld.pid" "$dir/munge/munged.pid"; do
    [ -s "$pid_file" ] || continue
    pid=$(cat "$pid_file")
    kill "$pid" 2>/dev/null || continue
    for k in $(seq 50); do alive "$pid" || break; sleep 0.2; done
    rm -f "$pid_file"
  done
}

cannot() {
  echo "cannot start a Slurm cluster here: $*"
  stop
  exit 3
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop DIR"; exit 2; }

[ "$(id -u)" -eq 0 ] || cannot "the daemons need root (running as uid $(id -u))"
for c in munged munge slurmctld slurmd sbatch squeue sinfo python3; do
  command -v "$c" >/dev/null || cannot "$c is not installed (Debian packages slurm-wlm and munge)"
done

mkdir -p "$dir/munge" "$dir/ctld" "$dir/d" || exit 1
# munged checks that its socket folder is reachable by all and its key readable by it only.
chmod 755 "$dir" "$dir/munge"
key="$dir/munge/munge.key"
if ! mungekey --create --keyfile="$key" 2>/dev/null; then
  dd if=/dev/urandom of="$key" bs=1024 count=1 status=none || exit 1
fi
chmod 400 "$key"
socket="$dir/munge/munge.socket"
munged --socket="$socket" --key-file="$key" --pid-file="$dir/munge/munged.pid" \
  --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" \
  || cannot "munged did not start: $(tail -n 1 "$dir/munge/munged.log" 2>/dev/null)"
munge -S "$socket" -n | unmunge -S "$socket" >/dev/null 2>&1 || cannot "munge credentials do not verify"

host=$(hostname -s)
cpus=$(nproc)
mem_mb=$(( $(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 2048 ))
cat > "$dir/slurm.conf" <<EOF
ClusterName=alluviatest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/ctld
SlurmdSpoolDir=$dir/d
SlurmctldPidFile=$dir/ctld.pid
SlurmdPidFile=$dir/d.pid
SlurmctldLogFile=$dir/ctld.log
SlurmdLogFile=$dir/d.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
SchedulerType=sched/builtin
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem_mb State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
echo "SLURM_CONF=$dir/slurm.conf" > "$dir/env"
export SLURM_CONF="$dir/slurm.conf"
slurmctld -f "$SLURM_CONF" || cannot "slurmctld did not start: $(tail -n 2 "$dir/ctld.log" 2>/dev/null)"
slurmd -f "$SLURM_CONF" || cannot "slurmd did not start: $(tail -n 2 "$dir/d.log" 2>/dev/null)"
for k in $(seq 60); do
  state=$(sinfo -h -o %T 2>/dev/null)
  [ "$state" = idle ] && { echo "Slurm cluster running on $host (node idle after ${k} polls)"; exit 0; }
  sleep 0.5
done
cannot "the node did not become idle (state '$state'): $(tail -n 2 "$dir/ctld.log" 2>/dev/null)"
