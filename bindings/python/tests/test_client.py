"""The binding against a real imserver: session, requests matched by "sno",
errors as exceptions, notifications through the inbox and the callback."""

import ctypes
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import qalim
from qalim import _native

from conftest import PASSWORDS

GETUSERINFO, SENDIM = 10, 23
HERE = os.path.dirname(os.path.abspath(__file__))


def chat(origin, target, content):
    return dict(chat_type=0, source_flag=0, content_type=0, media_type=0, origin=origin,
                target=target, group_id="", display_name=origin, content=content)


def wait_until_stopped(pid):
    """Returns once every thread of pid is stopped: kill() returns before a
    thread running on another processor has taken the signal."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        states = []
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                states.append(stat.read().rsplit(")", 1)[1].split()[0])
        if all(state in ("T", "t") for state in states):
            return
        time.sleep(0.01)
    pytest.fail("imserver did not stop")


def test_structures_match_the_header_layout():
    wide = ctypes.sizeof(ctypes.c_void_p) == 8
    assert ctypes.sizeof(_native.ImTlsConfig) == 2056
    assert _native.ImLoginParam.loginTextE.offset == 4928
    assert _native.ImLoginAckInfo.ackValueD.offset == 2216
    assert _native.ImLoginAckInfo.ackTextF.offset == (3272 if wide else 3264)
    assert ctypes.sizeof(_native.ImLoginAckInfo) == (4296 if wide else 4288)


def test_version_is_the_library_s_and_the_package_s():
    version = qalim.library_version()
    assert re.fullmatch(r"\d+\.\d+\.\d+", version)
    with open(os.path.join(HERE, "..", "pyproject.toml")) as project:
        assert 'version = "%s"' % version in project.read()


def test_request_returns_the_response_with_its_sno(alice):
    first = alice.request(GETUSERINFO, account="bob")
    second = alice.request(GETUSERINFO, {"account": "carol"})
    assert first["rsp"] == GETUSERINFO and second["rsp"] == GETUSERINFO
    assert second["sno"] == first["sno"] + 1
    assert first["result"] == 0
    assert "bob" in str(first["param"]) and "carol" in str(second["param"])


def test_concurrent_requests_each_get_their_own_response(alice):
    accounts = ["alice", "bob", "carol", "dave", "erin"] * 4
    results = [None] * len(accounts)

    def ask(i):
        results[i] = alice.request(GETUSERINFO, account=accounts[i], timeout=30)

    threads = [threading.Thread(target=ask, args=(i,)) for i in range(len(accounts))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len({r["sno"] for r in results}) == len(accounts)
    for account, response in zip(accounts, results):
        assert account in str(response["param"])


def test_a_failed_check_raises_with_the_library_s_message(alice):
    with pytest.raises(qalim.CheckError) as raised:
        alice.request(SENDIM, origin="alice")
    assert raised.value.reason == "chat_type is null"
    assert raised.value.code == 1
    # Without check the response comes back as it is.
    response = alice.request(SENDIM, check=False, origin="alice")
    assert response["result"] == 1 and response["reason"] == "chat_type is null"


def test_a_refusal_of_the_server_raises_with_its_code(client, server):
    # Not logged in: the server refuses the request.
    client.connect("127.0.0.1", server.port)
    with pytest.raises(qalim.ServerError) as raised:
        client.request(GETUSERINFO, account="bob", timeout=35)
    assert raised.value.code != 0
    assert raised.value.response["rsp"] == GETUSERINFO


def test_login_errors(client, server):
    with pytest.raises(qalim.ConnectError):
        client.connect("127.0.0.1", 1)
    client.connect("127.0.0.1", server.port)
    with pytest.raises(qalim.LoginError):
        client.login("alice", "not the password")
    with pytest.raises(ValueError):
        client.login("a" * 129, "x")
    client.login("alice", PASSWORDS["alice"])


def test_only_one_client_at_a_time(client):
    with pytest.raises(qalim.QalImError):
        qalim.Client()


def test_a_late_response_times_out_and_then_arrives_as_a_notification(alice, server):
    # A stopped server answers nothing until it continues.
    server.process.send_signal(signal.SIGSTOP)
    wait_until_stopped(server.process.pid)
    try:
        with pytest.raises(qalim.RequestTimeout) as raised:
            alice.request(GETUSERINFO, account="bob", timeout=0.5)
    finally:
        server.process.send_signal(signal.SIGCONT)
    late = next(n for n in alice.notifications(timeout=10) if n.get("rsp") == GETUSERINFO)
    assert late["sno"] == raised.value.sno


def test_notifications_by_iterator_and_by_callback(alice):
    alice.request(SENDIM, chat("alice", "bob", "first"))
    ack = alice.wait_for("IM_E_EVENT_IM_MSG_SENDACK_NOTIFY", timeout=10)
    assert ack is not None and ack["param"]["target"] == "bob"

    seen = []
    arrived = threading.Event()

    def callback(notification):
        seen.append((threading.current_thread().name, notification))
        arrived.set()

    alice.on_notification(callback)
    alice.request(SENDIM, chat("alice", "bob", "second"))
    assert arrived.wait(10)
    thread, notification = seen[0]
    assert thread == "qalim-pump"
    assert notification["description"] == "IM_E_EVENT_IM_MSG_SENDACK_NOTIFY"


def test_a_chat_between_two_processes(alice, server):
    # One engine per process: bob runs in a child process.
    bob = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent("""
            import sys
            sys.path.insert(0, %r)
            import qalim
            with qalim.Client() as bob:
                bob.connect("127.0.0.1", %d)
                bob.login("bob", %r)
                print("ready", flush=True)
                chat = bob.wait_for("IM_E_EVENT_IM_CODECHAT_NOTIFY", timeout=20)
                print(chat["param"]["chat_info"]["content"], flush=True)
        """ % (os.path.join(HERE, ".."), server.port, PASSWORDS["bob"]))],
        stdout=subprocess.PIPE, text=True)
    try:
        assert bob.stdout.readline().strip() == "ready"
        alice.request(SENDIM, chat("alice", "bob", "hello from Python"))
        assert bob.stdout.readline().strip() == "hello from Python"
        assert bob.wait(20) == 0
    finally:
        if bob.poll() is None:
            bob.kill()
            bob.wait()


def test_log_lines_reach_the_callback_without_the_password(server):
    lines = []
    qalim.set_log_callback(lambda level, text: lines.append((level, text)), qalim.logging.TRACE)
    try:
        with qalim.Client() as client:
            client.connect("127.0.0.1", server.port)
            client.login("alice", PASSWORDS["alice"])
            client.request(GETUSERINFO, account="bob")
    finally:
        qalim.set_log_callback(None)
    texts = [text for _, text in lines]
    assert any("connected to" in text for text in texts)
    assert all(qalim.logging.TRACE <= level < qalim.logging.OFF for level, _ in lines)
    assert not any(PASSWORDS["alice"] in text for text in texts)
    count = len(lines)
    with qalim.Client():
        pass
    assert len(lines) == count  # removed: no more calls
    with pytest.raises(qalim.QalImError):
        qalim.set_log_callback(print, 9)
