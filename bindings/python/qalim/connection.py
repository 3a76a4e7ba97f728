"""The connection's states as notifications (ImSetConnectionCallback).

A Client opened with connection_states (or reconnect) hands each change of
the connection's state to the notifications, after every text the library
queued before it (a text queued just after it may come first), as a
ConnectionState: a dict like those, so that wait_for() and notifications()
take it as they take the others,

    {"description": "QALIM_CONNECTION_LOST", "state": 2, "detail": "closed by the server"}

with the state and its text also as attributes.
"""

from __future__ import annotations

import enum
from typing import Dict


class State(enum.IntEnum):
    """QAL_IM_CONNECTION_* of qal_im_json.h."""

    CONNECTED = 1
    LOST = 2
    RECONNECTING = 3
    RESTORED = 4  # connected and logged in again


# The notification's "description" of each state.
DESCRIPTIONS: Dict[State, str] = {state: "QALIM_CONNECTION_" + state.name for state in State}


class ConnectionState(dict):
    """One change of the connection's state; detail names its cause for a
    person ("closed by the server", "no frame for 90 s", "attempt 1 in 734
    ms", ...)."""

    CONNECTED = DESCRIPTIONS[State.CONNECTED]
    LOST = DESCRIPTIONS[State.LOST]
    RECONNECTING = DESCRIPTIONS[State.RECONNECTING]
    RESTORED = DESCRIPTIONS[State.RESTORED]

    def __init__(self, state: int, detail: str) -> None:
        known = state if state in State._value2member_map_ else None
        super().__init__(description=DESCRIPTIONS[State(state)] if known else
                         "QALIM_CONNECTION_%d" % state,
                         state=state, detail=detail)

    @property
    def state(self) -> int:
        return self["state"]

    @property
    def detail(self) -> str:
        return self["detail"]
