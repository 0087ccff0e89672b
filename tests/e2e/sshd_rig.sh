# Shared by the sshfs scripts: a private sshd on 127.0.0.1, with a config, host key and
# client key of its own in "$work/server"; nothing of the system's ssh setup is read or
# changed. The script that sources this sets $work and defines skip and fail.
sshd_pid=""
in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_sshd() {  # first and last port to try
  port=""
  for p in $(seq "$1" "$2"); do in_use "$p" || { port=$p; break; }; done
  [ -n "$port" ] || skip "no free port in $1-$2"
  srv=$work/server
  mkdir -p "$srv"
  chmod 700 "$srv"
  ssh-keygen -q -t ed25519 -N '' -f "$srv/host_key" >/dev/null
  ssh-keygen -q -t ed25519 -N '' -f "$srv/client_key" >/dev/null
  cp "$srv/client_key.pub" "$srv/authorized_keys"
  cat >"$srv/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $srv/host_key
PidFile $srv/sshd.pid
AuthorizedKeysFile $srv/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONFIG
  # sshd refuses to start without its privilege separation directory, which only its
  # service would otherwise make.
  [ -d /run/sshd ] || mkdir -p -m 755 /run/sshd
  /usr/sbin/sshd -D -e -f "$srv/sshd_config" </dev/null >"$srv/sshd.log" 2>&1 &
  sshd_pid=$!
  for _ in $(seq 1 200); do
    in_use "$port" && break
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.05
  done
  in_use "$port" || skip "sshd does not listen on 127.0.0.1:$port: $(tail -5 "$srv/sshd.log" | tr '\n' ' ')"
}

stop_sshd() {
  [ -n "$sshd_pid" ] || return 0
  kill "$sshd_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$sshd_pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$sshd_pid" 2>/dev/null || true
}

# Mounts the server's `directory` at `point` as root, with any more sshfs options;
# prints sshfs's words and fails where it cannot.
sshfs_of() {  # directory, point, more options...
  local directory=$1 point=$2
  shift 2
  mkdir -p "$point"
  sshfs -p "$port" -o IdentityFile="$srv/client_key" -o IdentitiesOnly=yes \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes \
    -o LogLevel=ERROR "$@" "root@127.0.0.1:$directory" "$point" 2>&1
}
