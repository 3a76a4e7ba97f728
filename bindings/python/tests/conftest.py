"""A real imserver for the binding's tests: the demo seed, a free loopback
port, a database in a temporary directory; stopped after the tests.

QALIM_IMSERVER names the server program and QALIM_SEED the seed file;
QALIM_LIBRARY (read by qalim itself) the library under test.
"""

import os
import re
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

import qalim  # noqa: E402

PASSWORDS = {"alice": "alice-pass-2026", "bob": "bob-pass-2026"}


class Server:
    """imserver in directory; flags are added to the test's own. port 0
    picks a free one; database names the file in directory."""

    def __init__(self, program, seed, directory, flags=(), port=0, database="imserver.db"):
        self.program, self.seed, self.directory, self.flags = program, seed, directory, flags
        self.log_path = os.path.join(directory, "server-%d.log" % port)
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1", "--port", str(port), "--seed", seed,
             "--pbkdf2-iterations", "1000", "--db", os.path.join(directory, database)]
            + list(flags),
            stdout=self._log, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.monotonic() + 10
        while self.port is None and time.monotonic() < deadline:
            with open(self.log_path) as log:
                found = re.search(r"^imserver listening on 127\.0\.0\.1:(\d+)", log.read(), re.M)
            if found:
                self.port = int(found.group(1))
            elif self.process.poll() is not None:
                break
            else:
                time.sleep(0.05)
        if self.port is None:
            self.stop()
            with open(self.log_path) as log:
                pytest.fail("imserver did not start:\n" + log.read())

    def kill(self):
        """Ends the server at once (SIGKILL), as a crash would."""
        self.process.kill()
        self.process.wait()
        self._log.close()

    def again(self, database="imserver.db"):
        """A new server on the same port and flags (database: in the same
        directory), once this one has ended."""
        return Server(self.program, self.seed, self.directory, self.flags, self.port, database)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not self._log.closed:
            self._log.close()


def start_server(directory, flags=()):
    program = os.environ.get("QALIM_IMSERVER", "imserver")
    seed = os.environ.get("QALIM_SEED", "/usr/share/imserver/seed.json")
    return Server(program, seed, str(directory), flags)


@pytest.fixture(scope="session")
def server(tmp_path_factory):
    running = start_server(tmp_path_factory.mktemp("imserver"))
    yield running
    running.stop()


@pytest.fixture
def own_server(tmp_path):
    """A server of the test's own, which it may kill and start again."""
    servers = [start_server(tmp_path)]
    yield servers
    for running in servers:
        running.stop()


@pytest.fixture
def client():
    with qalim.Client() as opened:
        yield opened


@pytest.fixture
def alice(server, client):
    client.connect("127.0.0.1", server.port)
    client.login("alice", PASSWORDS["alice"])
    return client
