"""The connection's states as notifications and Client(reconnect=True)
against an imserver that is killed and started again."""

import time

import qalim

from conftest import PASSWORDS

CONNECTED, LOST = qalim.ConnectionState.CONNECTED, qalim.ConnectionState.LOST
RECONNECTING, RESTORED = qalim.ConnectionState.RECONNECTING, qalim.ConnectionState.RESTORED


def test_a_killed_server_is_lost_and_the_session_restored_when_it_is_back(own_server):
    server = own_server[0]
    with qalim.Client(reconnect=True, max_delay_ms=1000) as client:
        client.connect("127.0.0.1", server.port)
        client.login("alice", PASSWORDS["alice"])
        connected = client.wait_for(CONNECTED, timeout=5)
        assert connected.state == qalim.State.CONNECTED
        assert connected.detail == "connected to 127.0.0.1:%d" % server.port

        killed = time.monotonic()
        server.kill()
        lost = client.wait_for(LOST, timeout=5)
        assert lost is not None and time.monotonic() - killed < 1.5
        assert lost["state"] == qalim.State.LOST
        reconnecting = client.wait_for(RECONNECTING, timeout=5)
        assert reconnecting.detail.startswith("attempt 1 in ")

        own_server.append(server.again())
        restored = client.wait_for(RESTORED, timeout=10)
        assert restored.detail == "logged in again as alice on 127.0.0.1:%d" % server.port
        assert client.request(qalim.Command.GETUSERINFO, account="bob")["result"] == 0


def test_without_asking_no_state_is_delivered(server):
    with qalim.Client() as client:
        client.connect("127.0.0.1", server.port)
        client.login("alice", PASSWORDS["alice"])
        client.request(qalim.Command.GETUSERINFO, account="bob")
        assert not [note for note in client.notifications(timeout=0.3)
                    if isinstance(note, qalim.ConnectionState)]
