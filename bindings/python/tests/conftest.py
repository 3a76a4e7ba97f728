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
    def __init__(self, program, seed, directory):
        self.log_path = os.path.join(directory, "server.log")
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1", "--port", "0", "--seed", seed,
             "--pbkdf2-iterations", "1000", "--db", os.path.join(directory, "imserver.db")],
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

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()


@pytest.fixture(scope="session")
def server(tmp_path_factory):
    program = os.environ.get("QALIM_IMSERVER", "imserver")
    seed = os.environ.get("QALIM_SEED", "/usr/share/doc/imserver/seed.json")
    running = Server(program, seed, str(tmp_path_factory.mktemp("imserver")))
    yield running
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
