#!/usr/bin/env python3
"""A database in a folder that a real sync client keeps in step, written by keyloft-cli and by
another KDBX program on either side (no GUI): two Syncthing daemons on this machine (syncthing_pair).

1. a database made with keyloft-cli on side A arrives byte for byte on side B and opens there;
2. an entry added with keyloft-cli on B arrives on A and opens there;
3. an entry added by keepassxc-cli on B arrives on A and reads the same in keyloft-cli;
4. both sides add an entry while the devices are paused: Syncthing keeps the later file under its
   name and sets the other aside as NAME.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.kdbx on both sides;
   both files open with the same password, each with its own side's entry.
Exits 77 (skipped) when syncthing is not installed. Both daemons are ended at the end, also on failure.
"""
import argparse
import datetime
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import syncthing_pair  # noqa: E402
from syncthing_pair import SyncthingPair, conflict_copy_pattern, make_conflict  # noqa: E402

SKIPPED = 77
MASTER = "shared master pw"
NAME = "Vault.kdbx"
# (title, entry password) of what each step writes.
FROM_B = ("Mail", "mail-pw-from-b")
FROM_KEEPASSXC = ("Forum", "forum-pw-from-keepassxc")
CONFLICT_A = ("Written on A", "pw-a")
CONFLICT_B = ("Written on B", "pw-b")


class Tools:
    """keyloft-cli and keepassxc-cli with the master password on standard input and a private HOME."""

    def __init__(self, cli, home):
        self.cli = cli
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), QT_QPA_PLATFORM="offscreen")

    def _run(self, args, secrets):
        done = subprocess.run(args, input="".join(line + "\n" for line in (MASTER, *secrets)), env=self.env,
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            # Secrets only ever travel on standard input, so the command line and the tool's own
            # message are safe to show.
            raise AssertionError(f"{args[0]} {args[1]} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    def keyloft(self, *args, secrets=()):
        return self._run([self.cli, *args], secrets)

    def keepassxc(self, *args, secrets=()):
        return self._run(["keepassxc-cli", *args], secrets)

    def titles(self, path):
        """The entry titles keyloft-cli lists in the database (opening it with the master password)."""
        return {line.strip() for line in self.keyloft("ls", path, "-R").splitlines() if line.strip()}

    def password_of(self, path, title):
        shown = self.keyloft("show", path, title, "--show-protected")
        return next((line.split(":", 1)[1].strip() for line in shown.splitlines()
                     if line.lower().startswith("password:")), None)

    def add(self, path, entry):
        title, password = entry
        self.keyloft("add", path, "--title", title, "--entry-password-stdin", secrets=(password,))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def visible_files(directory):
    return sorted(name for name in os.listdir(directory) if name != ".stfolder")


class Steps:
    def __init__(self):
        self.started = time.monotonic()
        self.last = self.started

    def done(self, what):
        now = time.monotonic()
        print(f"e2e.syncthing: {what} ({now - self.last:.1f} s)", flush=True)
        self.last = now


def scenario(pair, tools, steps):
    a_db, b_db = os.path.join(pair.a_dir, NAME), os.path.join(pair.b_dir, NAME)
    pair.wait_connected(30)
    steps.done("both daemons up and connected")
    foreign = pair.foreign_sockets()
    assert not foreign, f"the daemons reach beyond loopback: {foreign}"

    # 1. Made on A, the same bytes on B, and it opens there.
    tools.keyloft("create", a_db, "--kdf", "aeskdf", "--iterations", "100000")
    pair.wait_in_sync(60)
    assert sha256(a_db) == sha256(b_db)
    assert tools.titles(b_db) == set(), "a new database lists nothing"
    steps.done("database created on A arrived on B")

    # 2. Added on B with keyloft-cli, opens on A with the entry in it.
    tools.add(b_db, FROM_B)
    pair.wait_in_sync(60)
    assert FROM_B[0] in tools.titles(a_db)
    assert tools.password_of(a_db, FROM_B[0]) == FROM_B[1], "the entry's password as written on B"
    steps.done("keyloft-cli edit on B arrived on A")

    # 3. Another KDBX program writes on B; A reads it.
    tools.keepassxc("add", "-q", "-p", b_db, FROM_KEEPASSXC[0], secrets=(FROM_KEEPASSXC[1],))
    pair.wait_in_sync(60)
    assert {FROM_B[0], FROM_KEEPASSXC[0]} <= tools.titles(a_db)
    assert tools.password_of(a_db, FROM_KEEPASSXC[0]) == FROM_KEEPASSXC[1], "keepassxc-cli's entry password"
    steps.done("keepassxc-cli edit on B arrived on A")

    # 4. Both sides change the file before either sees the other's change.
    conflict_started = datetime.datetime.now().replace(microsecond=0)
    copy = make_conflict(pair, lambda d: tools.add(os.path.join(d, NAME), CONFLICT_A),
                         lambda d: tools.add(os.path.join(d, NAME), CONFLICT_B))
    named = "A" if copy.rsplit("-", 1)[1].startswith(pair.a.short_id) else "B"
    steps.done(f"conflict copy {copy} on both sides, named after device {named}")
    shape = conflict_copy_pattern(NAME).match(copy)
    assert shape, f"conflict copy name {copy!r}"
    made_at = datetime.datetime.strptime(shape.group(1) + shape.group(2), "%Y%m%d%H%M%S")
    assert conflict_started - datetime.timedelta(seconds=2) <= made_at <= datetime.datetime.now(), \
        f"{copy} names a time outside the conflict's ({conflict_started})"
    assert shape.group(3) in (pair.a.short_id, pair.b.short_id), f"{copy} names neither device"
    for side in (pair.a_dir, pair.b_dir):
        assert visible_files(side) == sorted([NAME, copy]), f"{side}: {visible_files(side)}"
    assert sha256(os.path.join(pair.a_dir, copy)) == sha256(os.path.join(pair.b_dir, copy))
    assert sha256(a_db) == sha256(b_db)

    # The later change (B's) keeps the name, A's is in the copy; both open with the credentials.
    earlier = {FROM_B[0], FROM_KEEPASSXC[0]}
    kept, aside = tools.titles(a_db), tools.titles(os.path.join(pair.a_dir, copy))
    assert earlier | {CONFLICT_B[0]} <= kept and CONFLICT_A[0] not in kept, "the kept file is B's version"
    assert earlier | {CONFLICT_A[0]} <= aside and CONFLICT_B[0] not in aside, "the copy is A's version"
    assert tools.password_of(os.path.join(pair.b_dir, copy), CONFLICT_A[0]) == CONFLICT_A[1]
    assert tools.password_of(b_db, CONFLICT_B[0]) == CONFLICT_B[1]

    foreign = pair.foreign_sockets()
    assert not foreign, f"the daemons reach beyond loopback: {foreign}"
    return copy


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    if not syncthing_pair.available():
        print("e2e.syncthing: syncthing is not installed; skipped", file=sys.stderr)
        return SKIPPED
    if shutil.which("keepassxc-cli") is None:
        print("e2e.syncthing: keepassxc-cli is missing", file=sys.stderr)
        return 1
    # CTest's timeout ends us with SIGTERM: unwind, so that the daemons are stopped.
    def ended(*_):
        print("e2e.syncthing: ended by SIGTERM", file=sys.stderr)
        sys.exit(1)
    signal.signal(signal.SIGTERM, ended)

    steps = Steps()
    base = tempfile.mkdtemp(prefix="keyloft-syncthing-")
    pair = None
    try:
        home = os.path.join(base, "home")
        os.makedirs(home)
        tools = Tools(os.path.abspath(options.cli), home)
        pair = SyncthingPair(os.path.join(base, "pair"))
        with pair:  # stopping raises if any process of either daemon survives
            copy = scenario(pair, tools, steps)
        print(f"e2e.syncthing: all steps passed in {time.monotonic() - steps.started:.1f} s; conflict copy {copy}")
        return 0
    finally:
        if pair is not None:
            pair.stop()
            os.makedirs(options.artifacts, exist_ok=True)
            for daemon in pair.daemons:
                if os.path.exists(daemon.log_path):
                    shutil.copy(daemon.log_path, os.path.join(options.artifacts, f"{daemon.name}.log"))
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
