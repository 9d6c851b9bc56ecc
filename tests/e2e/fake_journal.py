#!/usr/bin/python3
"""A stand-in for the user's journal, and a program run beside it.

usage: fake_journal.py DIR MODE PROGRAM [ARGS...]

Run in a mount namespace of its own (unshare --mount, as root or with the
capabilities of a user namespace): it mounts an empty /run there, serves the
journal's native socket (/run/systemd/journal/socket) and its stream socket
(/run/systemd/journal/stdout), and runs PROGRAM with standard error, by MODE:
  stream  a connection to the stream socket, as for a program the desktop started;
  tty     a terminal;
  pipe    this script's own standard error.
DIR/journal.jsonl gets one JSON object a record, its fields as sent;
DIR/stream.txt what came on the stream; DIR/tty.txt what the program wrote to
its terminal. Exits with the program's status; SIGTERM and SIGINT are passed on.
"""
import array
import json
import os
import pty
import signal
import socket
import struct
import subprocess
import sys
import threading

JOURNAL = '/run/systemd/journal'


def fields(data):
    """The fields of one record in the journal's native protocol: KEY=VALUE lines,
    or KEY, a newline, a 64-bit little-endian size and that many bytes, a newline."""
    out, i = {}, 0
    while i < len(data):
        nl = data.index(b'\n', i)
        line = data[i:nl]
        if b'=' in line:
            key, value = line.split(b'=', 1)
            i = nl + 1
        else:
            key = line
            (size,) = struct.unpack_from('<Q', data, nl + 1)
            start = nl + 9
            value = data[start:start + size]
            i = start + size + 1
        out[key.decode()] = value.decode('utf-8', 'replace')
    return out


def append(path, text):
    with open(path, 'a', encoding='utf-8') as f:
        f.write(text)


def serve_records(sock, path):
    while True:
        fds = array.array('i')
        data, anc, _, _ = sock.recvmsg(1 << 20, socket.CMSG_SPACE(4))
        for level, kind, payload in anc:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.frombytes(payload[:len(payload) - len(payload) % 4])
        for fd in fds:  # a large record comes as a memory file
            with os.fdopen(fd, 'rb') as f:
                data = f.read()
        append(path, json.dumps(fields(data)) + '\n')


def copy_to(fd, path):
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return
        if not chunk:
            return
        append(path, chunk.decode('utf-8', 'replace'))


def serve_stream(listener, path):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=copy_to, args=(conn.detach(), path), daemon=True).start()


def main():
    out, mode, program = sys.argv[1], sys.argv[2], sys.argv[3:]
    subprocess.run(['mount', '-t', 'tmpfs', 'tmpfs', '/run'], check=True)
    os.makedirs(JOURNAL)
    records = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    records.bind(JOURNAL + '/socket')
    stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stream.bind(JOURNAL + '/stdout')
    stream.listen()
    os.chmod(JOURNAL + '/socket', 0o666)
    os.chmod(JOURNAL + '/stdout', 0o666)
    threading.Thread(target=serve_records, args=(records, os.path.join(out, 'journal.jsonl')), daemon=True).start()
    threading.Thread(target=serve_stream, args=(stream, os.path.join(out, 'stream.txt')), daemon=True).start()

    stderr, terminal = None, None
    if mode == 'stream':
        stderr = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stderr.connect(JOURNAL + '/stdout')
    elif mode == 'tty':
        master, stderr = pty.openpty()
        terminal = threading.Thread(target=copy_to, args=(master, os.path.join(out, 'tty.txt')), daemon=True)
        terminal.start()
    elif mode != 'pipe':
        sys.exit(f'fake_journal: unknown mode {mode}')
    child = subprocess.Popen(program, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
    if isinstance(stderr, socket.socket):
        stderr.close()
    elif stderr is not None:
        os.close(stderr)
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda s, _: child.send_signal(s))
    print('ready', flush=True)
    status = child.wait()
    if terminal:
        terminal.join(2)  # what the program wrote last
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == '__main__':
    main()
