# A one-node Slurm cluster in a folder of its own, for the batch's test and
# benchmark: munged, slurmctld and slurmd with their configuration, state,
# logs, munge key and socket all inside the folder, on unprivileged ports
# picked free, reached through SLURM_CONF. Nothing under /etc, /run or /var
# is read or written.
#
#   . tests/batch/slurm_cluster.sh
#   slurm_cluster_start FOLDER CPUS [TASK_PLUGIN]
#                                     starts it and waits until the node is
#                                     idle; task/none (the default) gives the
#                                     node CPUS whatever the machine has,
#                                     task/affinity pins each task to its own
#   ...                               sbatch, squeue, scancel see it
#   slurm_cluster_stop                cancels what is left and stops the daemons
#
# slurm_cluster_missing prints why Slurm cannot run here, or nothing.

slurm_cluster_missing() {
  local program
  for program in munged slurmctld slurmd sbatch squeue scancel scontrol python3; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "$program is not installed (scripts/install-deps installs slurm-wlm and munge)"
      return
    fi
  done
  if [ "$(id -u)" -ne 0 ]; then
    # slurmd starts each job as its user, which takes root.
    echo "slurmd runs a job as its user only as root"
    return
  fi
  # slurmd sets up its cgroup plugin whatever the configuration asks, and
  # stops without a cgroup file system: a chroot that bound /sys alone has
  # none, though a booted machine always does.
  if ! mountpoint -q /sys/fs/cgroup; then
    echo "slurmd needs a cgroup file system at /sys/fs/cgroup, and none is mounted here"
  fi
}

# A free TCP port on the loopback address.
slurm_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $1 seconds for the command after it to succeed; gives up at
# once when one of the daemons has died, as nothing would change then.
slurm_wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$deadline" ]; do
    if "$@" >/dev/null 2>&1; then
      return 0
    fi
    local pid
    for pid in ${SLURM_MUNGED_PID:-} ${SLURM_CTLD_PID:-} ${SLURM_D_PID:-}; do
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "slurm_cluster: a daemon (pid $pid) has stopped" >&2
        return 1
      fi
    done
    sleep 0.1
  done
  return 1
}

# The clients retry a controller that does not answer for a long time: each
# question gets a few seconds.
slurm_no_jobs() {
  local jobs
  jobs=$(timeout 10 squeue -h -t pending,running,completing,configuring) &&
    [ -z "$jobs" ]
}

slurm_node_idle() {
  [ "$(timeout 10 sinfo -h -N -o %t)" = "idle" ]
}

slurm_cluster_start() {
  SLURM_HOME=$1
  local cpus=$2
  local tasks=${3:-task/none}
  mkdir -p "$SLURM_HOME"/{munge,state,spool,log}
  chmod 700 "$SLURM_HOME" "$SLURM_HOME/munge"
  # A key of our own, readable by its owner alone, as munged insists.
  head -c 1024 /dev/urandom >"$SLURM_HOME/munge/munge.key"
  chmod 400 "$SLURM_HOME/munge/munge.key"
  munged --foreground --force \
    --socket="$SLURM_HOME/munge/munge.socket" --key-file="$SLURM_HOME/munge/munge.key" \
    --pid-file="$SLURM_HOME/munge/munged.pid" --seed-file="$SLURM_HOME/munge/munged.seed" \
    --log-file="$SLURM_HOME/log/munged.log" >"$SLURM_HOME/log/munged.out" 2>&1 &
  SLURM_MUNGED_PID=$!
  if ! slurm_wait_for 10 test -S "$SLURM_HOME/munge/munge.socket"; then
    echo "slurm_cluster: munged did not start:" >&2
    cat "$SLURM_HOME/log/munged.log" >&2
    return 1
  fi

  local host
  host=$(hostname -s)
  cat >"$SLURM_HOME/slurm.conf" <<EOF
ClusterName=quillmere-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(slurm_free_port)
SlurmdPort=$(slurm_free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$SLURM_HOME/munge/munge.socket
StateSaveLocation=$SLURM_HOME/state
SlurmdSpoolDir=$SLURM_HOME/spool
SlurmctldPidFile=$SLURM_HOME/slurmctld.pid
SlurmdPidFile=$SLURM_HOME/slurmd.pid
SlurmctldLogFile=$SLURM_HOME/log/slurmctld.log
SlurmdLogFile=$SLURM_HOME/log/slurmd.log
# Plain processes: no cgroups, no accounting, nothing of the host's to set up.
ProctrackType=proctrack/linuxproc
TaskPlugin=$tasks
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
# Start a job the moment it fits, CPUs shared out one by one.
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
# The node has the CPUs this file gives it, whatever the machine has, so a
# two-core machine still runs three tasks at once (under task/none).
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=5
MinJobAge=600
NodeName=node0 NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=4000 State=UNKNOWN
PartitionName=main Nodes=node0 Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$SLURM_HOME/slurm.conf"
  slurmctld -D -i -f "$SLURM_CONF" >"$SLURM_HOME/log/slurmctld.out" 2>&1 &
  SLURM_CTLD_PID=$!
  slurmd -D -N node0 -f "$SLURM_CONF" >"$SLURM_HOME/log/slurmd.out" 2>&1 &
  SLURM_D_PID=$!
  if ! slurm_wait_for 30 slurm_node_idle; then
    echo "slurm_cluster: the node did not come up idle:" >&2
    sinfo -N >&2 || true
    tail -n 20 "$SLURM_HOME"/log/slurmctld.log "$SLURM_HOME"/log/slurmd.log >&2 || true
    return 1
  fi
}

# Stops one daemon we started, by its id: asked first, then killed.
slurm_stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  local tries=50
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

slurm_cluster_stop() {
  if [ -n "${SLURM_CTLD_PID:-}" ] && kill -0 "$SLURM_CTLD_PID" 2>/dev/null; then
    # The jobs first, while slurmd can still end their steps.
    timeout 10 scancel --quiet --user="$(id -un)" 2>/dev/null || true
    slurm_wait_for 15 slurm_no_jobs || true
  fi
  slurm_stop_pid "${SLURM_D_PID:-}"
  slurm_stop_pid "${SLURM_CTLD_PID:-}"
  slurm_stop_pid "${SLURM_MUNGED_PID:-}"
  SLURM_D_PID="" SLURM_CTLD_PID="" SLURM_MUNGED_PID=""
}
