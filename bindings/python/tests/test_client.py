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
import typing

import pytest

import qalim
from qalim import _native

from conftest import PASSWORDS, start_server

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


def test_version_is_the_header_s_and_the_library_s():
    with open(os.path.join(HERE, "..", "..", "..", "im", "json", "include",
                           "qal_im_json.h")) as header:
        declared = re.search(r'#define QAL_IM_JSON_VERSION "([^"]+)"', header.read()).group(1)
    assert qalim.__version__ == declared
    assert qalim.library_version() == declared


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


NOT_LOGGED_IN, NOT_FOUND, BAD_CREDENTIALS, TOO_MANY_ATTEMPTS = 1, 4, 2, 12


@pytest.mark.parametrize("logged_in, account, code", [
    (False, "bob", NOT_LOGGED_IN),
    (True, "nobody", NOT_FOUND),
])
def test_a_refusal_of_the_server_raises_with_its_code(client, server, logged_in, account, code):
    client.connect("127.0.0.1", server.port)
    if logged_in:
        client.login("alice", PASSWORDS["alice"])
    with pytest.raises(qalim.ServerError) as raised:
        client.request("getuserinfo", account=account, timeout=35)
    assert raised.value.code == code
    assert raised.value.result == 1
    assert raised.value.retry_after is None
    assert raised.value.response["rsp"] == GETUSERINFO
    assert raised.value.response["error_code"] == code


def test_login_errors(client, server):
    with pytest.raises(qalim.ConnectError):
        client.connect("127.0.0.1", 1)
    client.connect("127.0.0.1", server.port)
    with pytest.raises(qalim.LoginError):
        client.login("alice", "not the password")
    with pytest.raises(ValueError):
        client.login("a" * 129, "x")
    client.login("alice", PASSWORDS["alice"])


# One wrong password lets the next attempt wait 3 s: each refusal with the
# server's code, its reason and, for the one that must wait, the wait.
def test_a_refused_login_says_why_and_how_long_to_wait(tmp_path, client):
    throttled = start_server(tmp_path, ["--login-free-failures", "1", "--login-delay-ms", "3000"])
    try:
        client.connect("127.0.0.1", throttled.port)
        cases = [
            ("carol", "wrong", BAD_CREDENTIALS, None, "wrong account or password"),
            ("carol", "carol-pass-2026", TOO_MANY_ATTEMPTS, 3,
             "too many failed logins, try again in 3 s"),
        ]
        for account, password, code, wait, reason in cases:
            with pytest.raises(qalim.LoginError) as raised:
                client.login(account, password)
            assert (raised.value.code, raised.value.retry_after, raised.value.reason) == \
                (code, wait, reason)
            assert raised.value.login_result == -1
            assert reason in str(raised.value)
        # Stopped, the server does not answer: no code from it.
        throttled.process.send_signal(signal.SIGSTOP)
        wait_until_stopped(throttled.process.pid)
        try:
            with pytest.raises(qalim.LoginError) as raised:
                client.login("alice", PASSWORDS["alice"], wait_seconds=1)
        finally:
            throttled.process.send_signal(signal.SIGCONT)
        assert (raised.value.code, raised.value.retry_after, raised.value.login_result) == \
            (None, None, 0)
    finally:
        throttled.stop()


def test_every_command_has_its_name_as_the_library_s_table_says():
    with open(os.path.join(HERE, "..", "..", "..", "docs", "reference", "commands.md")) as page:
        table = re.findall(r"^\| \[0x[0-9A-F]+ \((\d+)\)\]\(#\d+\) \| `([^`]+)` \|", page.read(),
                           re.M)
    assert len(table) == 101
    labels = [label for _, label in table]
    for code, label in table:
        command = qalim.Command(int(code))
        assert command.label == label
        name = label[len("qal_im_"):].upper()
        assert command.name == (name if labels.count(label) == 1 else "%s_%02X" % (name, int(code)))
    assert len(qalim.Command) == 101
    assert qalim.Command.GETUSERINFO == GETUSERINFO and qalim.Command["SENDIM"] == SENDIM


def test_a_missing_library_names_every_path_tried(tmp_path, monkeypatch):
    not_a_library = tmp_path / "libqal_im_json.so.1"
    not_a_library.write_text("not a shared object")
    for path in ["/no/such/dir/libqal_im_json.so.1", str(not_a_library)]:
        with pytest.raises(qalim.LibraryNotFound) as raised:
            _native.load(path)
        assert [tried for tried, _ in raised.value.tried] == [path]
        assert path in str(raised.value)
        assert isinstance(raised.value, OSError)
    # Without a path or $QALIM_LIBRARY: the installed library's names.
    monkeypatch.delenv("QALIM_LIBRARY")
    monkeypatch.setattr(_native.ctypes.util, "find_library", lambda name: None)
    monkeypatch.setattr(_native, "_loaded", {})
    monkeypatch.setattr(_native.ctypes, "CDLL", lambda path: (_ for _ in ()).throw(OSError(path)))
    with pytest.raises(qalim.LibraryNotFound) as raised:
        _native.load()
    assert [tried for tried, _ in raised.value.tried] == ["libqal_im_json.so.1"]


def test_the_public_names_are_annotated():
    assert os.path.exists(os.path.join(os.path.dirname(qalim.__file__), "py.typed"))
    for function in [qalim.Client.__init__, qalim.Client.request, qalim.Client.login,
                     qalim.Client.connect, qalim.Client.wait_for, qalim.set_log_callback,
                     qalim.library_version, qalim.LoginError.__init__, _native.load]:
        hints = typing.get_type_hints(function)
        assert "return" in hints, function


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
