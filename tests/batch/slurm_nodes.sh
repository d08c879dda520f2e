# A Slurm cluster of three nodes on one machine, for the tests of a catalogue
# that loses a node: one slurmctld and three slurmd, each node in network,
# mount and host-name namespaces of its own, on a bridge of a hub namespace
# where the controller runs and the clients are asked. Every namespace sees
# a hosts file of the cluster's bound over /etc/hosts, so the machine's own
# is never touched, nor its network: the bridge and the links live in the
# namespaces and go with them. One munged serves them all through a socket
# in the folder; configuration, state, spools, logs and the key are there
# too, and every daemon and namespace is stopped by its PID.
#
#   . tests/batch/slurm_nodes.sh
#   slurm_nodes_missing            why the cluster cannot run here, or nothing
#   slurm_nodes_start FOLDER [CPUS [CORES...]]
#                                  starts it, waits until the nodes are idle;
#                                  each node has CPUS CPUs (default 4), and
#                                  with CORES (a taskset list for each node,
#                                  "0,1 2,3 4,5") its slurmd and tasks run on
#                                  those cores alone
#   in_hub COMMAND...              runs a client (sbatch, squeue, scontrol,
#                                  scripts/slurm-render) where the controller is
#   slurm_node_kill N              SIGKILL to node N's slurmd and its tasks
#   slurm_node_slurmd N            starts node N's slurmd (again)
#   slurm_node_link N up|down      node N's link to the bridge
#   slurm_ctld_restart             stops the controller and starts it again
#   slurm_node_pids N              the processes running on node N
#   slurm_nodes_stop               cancels what is left, stops everything
#
# The nodes are node1 .. node3 at 10.77.0.11 .. 13, the controller ctl at
# 10.77.0.1; those addresses exist only inside the namespaces.

. "$(dirname "${BASH_SOURCE[0]}")/slurm_cluster.sh"

SLURM_NODES=3

slurm_nodes_missing() {
  local why
  why=$(slurm_cluster_missing)
  if [ -n "$why" ]; then
    echo "$why"
    return
  fi
  for program in unshare nsenter ip mount; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "$program is not installed"
      return
    fi
  done
  if ! unshare --net --mount --uts true 2>/dev/null; then
    echo "cannot make network, mount and host-name namespaces here (unshare --net --mount --uts fails)"
    return
  fi
  if ! unshare --net sh -c 'ip link add qm0 type bridge && ip link add qm1 type veth peer name qm2' \
    2>/dev/null; then
    echo "cannot make a bridge and a veth pair in a network namespace here"
  fi
}

# Runs a command in the namespaces of the process PID, in this folder
# (entering a mount namespace would start it at /).
slurm_in_ns() { # PID COMMAND...
  local pid=$1
  shift
  nsenter -t "$pid" -n -m -u --wd="$PWD" -- "$@"
}

in_hub() { slurm_in_ns "$SLURM_HUB_PID" "$@"; }

# A process holding new namespaces open until it is stopped; the namespaces
# get the host name and the hosts file, and their loopback is brought up.
# Sets SLURM_HOLDER.
slurm_holder() { # NAME
  unshare --net --mount --uts --propagation private sleep infinity &
  SLURM_HOLDER=$!
  local tries=50
  while [ "$(readlink "/proc/$SLURM_HOLDER/ns/net")" = "$(readlink /proc/self/ns/net)" ] &&
    [ "$tries" -gt 0 ]; do
    sleep 0.05
    tries=$((tries - 1))
  done
  slurm_in_ns "$SLURM_HOLDER" sh -c "hostname '$1' && mount --bind '$SLURM_HOME/hosts' /etc/hosts &&
    ip link set lo up"
}

# Waits up to $1 seconds for the command after it to succeed.
slurm_nodes_wait() {
  local deadline=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$deadline" ]; do
    if "$@" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

slurm_nodes_idle() {
  [ "$(in_hub timeout 10 sinfo -h -N -o %t | sort -u)" = "idle" ]
}

# nsenter enters and then becomes the daemon, so $! is the daemon's PID.
slurm_ctld_start() {
  nsenter -t "$SLURM_HUB_PID" -n -m -u -- slurmctld -D -i -f "$SLURM_CONF" \
    >>"$SLURM_HOME/log/slurmctld.out" 2>&1 &
  SLURM_CTLD_PID=$!
}

slurm_node_slurmd() { # N
  local n=$1 pin=()
  [ -z "${SLURM_NODE_CORES[$n]:-}" ] || pin=(taskset -c "${SLURM_NODE_CORES[$n]}")
  nsenter -t "${SLURM_NODE_PID[$n]}" -n -m -u -- "${pin[@]}" slurmd -D -N "node$n" \
    -f "$SLURM_CONF" >>"$SLURM_HOME/log/slurmd-node$n.out" 2>&1 &
  SLURM_NODE_D_PID[$n]=$!
}

slurm_nodes_start() { # FOLDER [CPUS [CORES...]]
  SLURM_HOME=$1
  local cpus=${2:-4}
  declare -g -A SLURM_NODE_CORES=()
  local n=1 cores
  for cores in "${@:3}"; do
    SLURM_NODE_CORES[$n]=$cores
    n=$((n + 1))
  done
  mkdir -p "$SLURM_HOME"/{munge,state,log}
  chmod 700 "$SLURM_HOME" "$SLURM_HOME/munge"
  head -c 1024 /dev/urandom >"$SLURM_HOME/munge/munge.key"
  chmod 400 "$SLURM_HOME/munge/munge.key"
  munged --foreground --force \
    --socket="$SLURM_HOME/munge/munge.socket" --key-file="$SLURM_HOME/munge/munge.key" \
    --pid-file="$SLURM_HOME/munge/munged.pid" --seed-file="$SLURM_HOME/munge/munged.seed" \
    --log-file="$SLURM_HOME/log/munged.log" >"$SLURM_HOME/log/munged.out" 2>&1 &
  SLURM_MUNGED_PID=$!
  if ! slurm_nodes_wait 10 test -S "$SLURM_HOME/munge/munge.socket"; then
    echo "slurm_nodes: munged did not start:" >&2
    cat "$SLURM_HOME/log/munged.log" >&2
    return 1
  fi

  {
    echo "127.0.0.1 localhost"
    echo "10.77.0.1 ctl"
    for n in $(seq 1 $SLURM_NODES); do
      echo "10.77.0.1$n node$n"
    done
  } >"$SLURM_HOME/hosts"

  # The hub: the bridge, the controller, the clients.
  slurm_holder ctl
  SLURM_HUB_PID=$SLURM_HOLDER
  in_hub sh -c 'ip link add br0 type bridge && ip addr add 10.77.0.1/24 dev br0 &&
    ip link set br0 up'
  declare -g -A SLURM_NODE_PID SLURM_NODE_D_PID
  for n in $(seq 1 $SLURM_NODES); do
    slurm_holder "node$n"
    SLURM_NODE_PID[$n]=$SLURM_HOLDER
    in_hub sh -c "ip link add link$n type veth peer name eth0 netns ${SLURM_NODE_PID[$n]} &&
      ip link set link$n master br0 up"
    slurm_in_ns "${SLURM_NODE_PID[$n]}" sh -c "ip addr add 10.77.0.1$n/24 dev eth0 &&
      ip link set eth0 up"
    mkdir -p "$SLURM_HOME/spool/node$n"
  done

  # The namespaces are empty: any port is free in them.
  local ctld_port slurmd_port
  ctld_port=$(in_hub python3 -c 'import socket; s = socket.socket(); s.bind(("10.77.0.1", 0)); print(s.getsockname()[1])')
  slurmd_port=$(in_hub python3 -c 'import socket; s = socket.socket(); s.bind(("10.77.0.1", 0)); print(s.getsockname()[1])')
  cat >"$SLURM_HOME/slurm.conf" <<EOF
ClusterName=quillmere-nodes
SlurmctldHost=ctl
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$SLURM_HOME/munge/munge.socket,cred_expire=5
StateSaveLocation=$SLURM_HOME/state
SlurmdSpoolDir=$SLURM_HOME/spool/%n
SlurmctldPidFile=$SLURM_HOME/slurmctld.pid
SlurmdPidFile=$SLURM_HOME/spool/%n/slurmd.pid
SlurmctldLogFile=$SLURM_HOME/log/slurmctld.log
SlurmdLogFile=$SLURM_HOME/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=2
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU,CR_LLN
SlurmdParameters=config_overrides
# A node that stops answering is down after SlurmdTimeout, and its jobs
# requeued; a node that answers again comes back by itself.
SlurmdTimeout=6
MessageTimeout=3
ReturnToService=2
KillWait=5
MinJobAge=600
NodeName=node[1-$SLURM_NODES] CPUs=$cpus RealMemory=4000 State=UNKNOWN
PartitionName=main Nodes=node[1-$SLURM_NODES] Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$SLURM_HOME/slurm.conf"
  slurm_ctld_start
  for n in $(seq 1 $SLURM_NODES); do
    slurm_node_slurmd "$n"
  done
  if ! slurm_nodes_wait 40 slurm_nodes_idle; then
    echo "slurm_nodes: the nodes did not come up idle:" >&2
    in_hub sinfo -N >&2 || true
    tail -n 20 "$SLURM_HOME"/log/*.log >&2 || true
    return 1
  fi
}

# Quick enough to catch a task mid-song: -ef compares the namespaces'
# inodes without a process of its own for each.
slurm_node_pids() { # N
  local holder=${SLURM_NODE_PID[$1]} proc
  for proc in /proc/[0-9]*; do
    if [ "$proc" != "/proc/$holder" ] && [ "$proc/ns/net" -ef "/proc/$holder/ns/net" ]; then
      echo "${proc#/proc/}"
    fi
  done
}

# The node dies as a machine does: slurmd, its steps and every task at once.
slurm_node_kill() { # N
  local pids
  pids=$(slurm_node_pids "$1")
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  wait "${SLURM_NODE_D_PID[$1]}" 2>/dev/null || true
  SLURM_NODE_D_PID[$1]=""
}

slurm_node_link() { # N up|down
  in_hub ip link set "link$1" "$2"
}

slurm_ctld_restart() {
  slurm_stop_pid "$SLURM_CTLD_PID"
  slurm_ctld_start
  slurm_nodes_wait 30 in_hub timeout 5 scontrol ping
}

slurm_nodes_stop() {
  if [ -n "${SLURM_CTLD_PID:-}" ] && kill -0 "$SLURM_CTLD_PID" 2>/dev/null; then
    in_hub timeout 10 scancel --quiet --user="$(id -un)" 2>/dev/null || true
    slurm_nodes_wait 15 slurm_no_jobs_in_hub || true
  fi
  local n
  for n in $(seq 1 $SLURM_NODES); do
    slurm_stop_pid "${SLURM_NODE_D_PID[$n]:-}"
  done
  slurm_stop_pid "${SLURM_CTLD_PID:-}"
  # What a killed step left running, then the namespaces themselves.
  for n in $(seq 1 $SLURM_NODES); do
    if [ -n "${SLURM_NODE_PID[$n]:-}" ]; then
      local pids
      pids=$(slurm_node_pids "$n")
      # shellcheck disable=SC2086
      [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
      slurm_stop_pid "${SLURM_NODE_PID[$n]}"
    fi
  done
  slurm_stop_pid "${SLURM_HUB_PID:-}"
  slurm_stop_pid "${SLURM_MUNGED_PID:-}"
  SLURM_CTLD_PID="" SLURM_HUB_PID="" SLURM_MUNGED_PID=""
}

slurm_no_jobs_in_hub() {
  local jobs
  jobs=$(in_hub timeout 10 squeue -h -t pending,running,completing,configuring) &&
    [ -z "$jobs" ]
}
