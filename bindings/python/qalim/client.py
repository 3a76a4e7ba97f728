"""Client: one session of the qal_im_json library in this process.

The library holds one engine per process, so one Client is open at a time.
A single thread of the client (the pump) takes every text the library hands
out with IMWaitMsgExport: a response goes to the request() waiting for its
"sno", everything else (notifications, error reports, responses that came
after their request gave up, and the connection's states when asked for)
goes to the notification callback or, without one, to the inbox read by
notifications(), next_notification() and wait_for().
"""

from __future__ import annotations

import collections
import ctypes
import itertools
import json
import re
import threading
import time
from typing import (Any, Callable, Deque, Dict, Iterator, List, Optional, Union)

from . import _native
from .commands import Command
from .connection import ConnectionState
from .errors import (CheckError, ConnectError, LoginError, QalImError, RequestTimeout,
                     ServerError)

Notification = Dict[str, Any]
NotificationCallback = Callable[[Notification], None]

_open_lock = threading.Lock()
_open_client: Optional["Client"] = None

# How long one IMWaitMsgExport call of the pump waits; bounds how long
# close() takes, and how late a connection state is handed on.
_PUMP_WAIT_MS = 200
# How long a refused login waits for its error report to come through the
# pump (it is queued before ImLogin returns).
_LOGIN_REPORT_WAIT_S = 2.0

_ERROR_EVENT = "IM_E_EVENT_IM_ERROR_NOTIFY"
# The message of a refused login's error report: the code, the login result,
# then the server's text.
_LOGIN_REPORT = re.compile(r"errorCode_:(-?\d+), loginResult:(-?\d+) (.*)", re.S)
# imserver's text for a login that must wait.
_WAIT_TEXT = re.compile(r"try again in (\d+) s")


def library_version(library: Optional[str] = None) -> str:
    """The version text of the library (ImGetVersion), e.g. "1.0.0"."""
    return _native.load(library).ImGetVersion().decode()


def _field(text: Union[str, bytes], size: int, what: str) -> bytes:
    """text as bytes for a fixed field of size bytes (with its zero byte)."""
    data = text.encode() if isinstance(text, str) else bytes(text)
    if len(data) >= size:
        raise ValueError("%s is longer than %d bytes" % (what, size - 1))
    if b"\0" in data:
        raise ValueError("%s contains a zero byte" % what)
    return data


def _command(cmd: Union[int, str]) -> int:
    """A command code from a code, a Command or a name ("getuserinfo")."""
    if isinstance(cmd, str):
        try:
            return Command[cmd.upper()]
        except KeyError:
            raise ValueError("no command named %r" % cmd) from None
    return int(cmd)


def _login_error(account: str, login_result: int,
                 report: Optional[Notification]) -> LoginError:
    """The LoginError of a refused or unanswered login, with what its error
    report says (code, reason and the wait of a lockout)."""
    param = report.get("param", {}) if report else {}
    found = _LOGIN_REPORT.match(str(param.get("message", "")))
    reason = found.group(3) if found else ""
    code: Optional[int] = None
    detail = str(param.get("detail", ""))
    if found and re.fullmatch(r"-?\d+", detail) and not (detail == "0" and login_result == 0):
        code = int(detail)
    wait = _WAIT_TEXT.search(reason)
    retry_after = int(wait.group(1)) if wait else None
    if code is None:
        message = "login of %s not answered (loginResult %d)" % (account, login_result)
    else:
        message = "login of %s refused: %s (error %d)" % (account, reason or "no reason given",
                                                          code)
    return LoginError(message, login_result, code, retry_after, reason)


class Client:
    """Starts the library (ImInit) and its pump thread; close() (or leaving a
    with block) logs out when logged in and shuts the library down.

    library: path of libqal_im_json; default $QALIM_LIBRARY, else the
    installed library (LibraryNotFound names every path tried).
    on_notification: called with each notification (a dict) on the pump
    thread; it must not call close(). reconnect: a connection lost while
    logged in is made again by the library (ImSetReconnect), with delays
    doubling up to max_delay_ms. connection_states: the connection's states
    come as ConnectionState notifications (default: when reconnect is on).
    A refused request's ServerError carries the server's code: the client
    turns the library's response detail on (ImSetResponseDetail), so refused
    responses also hold "error_code" (and "retry_after").
    """

    def __init__(self, library: Optional[str] = None,
                 on_notification: Optional[NotificationCallback] = None,
                 reconnect: bool = False, max_delay_ms: int = 30000,
                 connection_states: Optional[bool] = None) -> None:
        global _open_client
        self._lib = _native.load(library)
        with _open_lock:
            if _open_client is not None:
                raise QalImError("a Client is already open in this process")
            _open_client = self
        self._cond = threading.Condition()
        self._pending: Dict[int, Optional[Notification]] = {}  # sno -> response, None while awaited
        self._inbox: Deque[Notification] = collections.deque()
        self._states: Deque[ConnectionState] = collections.deque()  # for the pump to hand on
        self._login_reports: Optional[List[Notification]] = None  # while a login waits
        self._callback = on_notification
        self._sno = itertools.count(1)
        self._closed = False
        self._logged_in = False
        self._lib.ImSetResponseDetail(1)
        self._connection_callback = None
        if reconnect if connection_states is None else connection_states:
            # Kept alive while the library holds it.
            self._connection_callback = _native.CONNECTION_CALLBACK(self._on_state)
            self._lib.ImSetConnectionCallback(self._connection_callback, None)
        if reconnect and self._lib.ImSetReconnect(1, max_delay_ms) != 0:
            raise QalImError("ImSetReconnect refused max_delay_ms %r" % (max_delay_ms,))
        self._lib.ImInit()
        self._pump = threading.Thread(target=self._run, name="qalim-pump", daemon=True)
        self._pump.start()

    # ---- session ---------------------------------------------------------

    def connect(self, host: str, port: int, tls: bool = False, tls_root: Optional[str] = None,
                tls_verify: int = 0, tls_version: int = 0) -> None:
        """ImConnectToServer; ConnectError when it fails. tls: connect with TLS
        (network access mode 1), verifying the server against tls_root (PEM)."""
        config = None
        if tls:
            config = _native.ImTlsConfig()
            config.tlsVersion = tls_version
            config.tlsVerifyMode = tls_verify
            if tls_root:
                config.rootCertPath = _field(tls_root, 512, "tls_root")
        result = self._lib.ImConnectToServer(host.encode(), port, 1 if tls else 0, None,
                                             ctypes.byref(config) if config else None, None, 0)
        if result != 0:
            raise ConnectError("cannot connect to %s:%d (see the library's log)" % (host, port))

    def login(self, account: str, password: Union[str, bytes], version: str = "qalim",
              client_type: int = 0, wait_seconds: int = 10) -> None:
        """ImLogin with account and password; LoginError when refused or not
        answered, with the server's code, reason and wait. The password's copy
        in the login structure is wiped afterwards."""
        param = _native.ImLoginParam()
        ack = _native.ImLoginAckInfo()
        with self._cond:
            self._login_reports = []
        try:
            param.account = _field(account, 129, "account")
            param.password = _field(password, 512, "password")
            param.version = _field(version, 100, "version")
            param.authType = 1
            param.loginValueA = client_type
            param.waitSeconds = wait_seconds
            result = self._lib.ImLogin(ctypes.byref(param), ctypes.byref(ack))
            login_result = ack.loginResult
            self._lib.ImFreeAck(ctypes.byref(ack))
            if result != 0:
                raise _login_error(account, login_result, self._login_report())
        finally:
            _native.wipe(param)
            _native.wipe(ack)
            with self._cond:
                self._login_reports = None
        self._logged_in = True

    def _login_report(self) -> Optional[Notification]:
        """The error report of the login that just failed, once the pump has
        taken it."""
        with self._cond:
            self._cond.wait_for(lambda: self._login_reports or self._closed, _LOGIN_REPORT_WAIT_S)
            return self._login_reports[0] if self._login_reports else None

    def logout(self) -> None:
        """ImLogout: queued requests are answered with result 1, the session ends."""
        if self._logged_in:
            self._logged_in = False
            self._lib.ImLogout()

    def close(self) -> None:
        """Logs out, stops the pump and shuts the library down (ImUnInit)."""
        global _open_client
        if self._closed:
            return
        self.logout()
        with self._cond:
            self._closed = True
            self._cond.notify_all()
        # IMWaitMsgExport must have returned before ImUnInit.
        self._pump.join()
        # The library's settings outlive the client: they are taken back, and
        # once the callback is removed it is not running any more.
        if self._connection_callback is not None:
            self._lib.ImSetConnectionCallback(_native.CONNECTION_CALLBACK(), None)
        self._lib.ImSetReconnect(0, 0)
        self._lib.ImSetResponseDetail(0)
        self._lib.ImUnInit()
        with _open_lock:
            _open_client = None

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def version(self) -> str:
        return self._lib.ImGetVersion().decode()

    # ---- requests --------------------------------------------------------

    def request(self, cmd: Union[int, str], param: Optional[Dict[str, Any]] = None,
                timeout: float = 30.0, check: bool = True, description: Optional[str] = None,
                **members: Any) -> Dict[str, Any]:
        """Sends {"cmd": cmd, "sno": n, "param": {...}} and returns the response
        with that "sno" as a dict. cmd is a code, a Command or a command's
        name ("getuserinfo"). The members come from param (a dict) and the
        keyword arguments. With check (the default) a result other than 0
        raises CheckError (the library's check failed; .reason is its message)
        or ServerError (.code is the server's error code, None when it did not
        answer). RequestTimeout when no response came within timeout seconds;
        a response arriving later goes to the notifications."""
        code = _command(cmd)
        body = dict(param or {})
        body.update(members)
        with self._cond:
            if self._closed:
                raise QalImError("the client is closed")
            sno = next(self._sno)
            self._pending[sno] = None
        envelope: Dict[str, Any] = {"cmd": code, "sno": sno, "param": body}
        if description is not None:
            envelope["description"] = description
        text = json.dumps(envelope, ensure_ascii=False).encode()
        buffer = ctypes.create_string_buffer(text, len(text) + 1)
        self._lib.IMRecvMsgImport(buffer, len(text))  # wipes the buffer
        with self._cond:
            self._cond.wait_for(lambda: self._pending[sno] is not None or self._closed, timeout)
            response = self._pending.pop(sno)
        if response is None:
            raise RequestTimeout(code, sno, timeout)
        if check and response.get("result", 0) != 0:
            raise CheckError(response) if "reason" in response else ServerError(response)
        return response

    # ---- notifications ---------------------------------------------------

    def on_notification(self, callback: Optional[NotificationCallback]) -> None:
        """Calls callback(notification) on the pump thread for every
        notification from now on (None: back to the inbox)."""
        with self._cond:
            self._callback = callback

    def next_notification(self, timeout: Optional[float] = None) -> Optional[Notification]:
        """The oldest notification in the inbox, waiting up to timeout seconds
        (None: until one comes or the client closes); None when none came."""
        with self._cond:
            self._cond.wait_for(lambda: self._inbox or self._closed, timeout)
            return self._inbox.popleft() if self._inbox else None

    def notifications(self, timeout: Optional[float] = None) -> Iterator[Notification]:
        """Iterates over the notifications as they come; ends when none came
        for timeout seconds (None: when the client closes)."""
        while True:
            notification = self.next_notification(timeout)
            if notification is None:
                return
            yield notification

    def wait_for(self, description: str, timeout: float = 10.0) -> Optional[Notification]:
        """The first notification named description ("IM_E_EVENT_...", or
        ConnectionState.LOST and the like), taken out of the inbox; the others
        stay there. None on timeout."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for notification in self._inbox:
                    if notification.get("description") == description:
                        self._inbox.remove(notification)
                        return notification
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    return None
                self._cond.wait(left)

    # ---- the pump --------------------------------------------------------

    def _on_state(self, state: int, detail: Optional[bytes], _context: Any) -> None:
        # On the library's thread: the pump hands it on, after the texts the
        # library queued before it.
        with self._cond:
            self._states.append(ConnectionState(state, (detail or b"").decode("utf-8", "replace")))

    def _run(self) -> None:
        text = ctypes.c_void_p()
        while True:
            with self._cond:
                if self._closed:
                    return
                states = list(self._states)
                self._states.clear()
            if states:
                while self._lib.IMSendMsgExport(ctypes.byref(text)):
                    self._take(text)
                for state in states:
                    self._deliver(state)
            if self._lib.IMWaitMsgExport(ctypes.byref(text), _PUMP_WAIT_MS):
                self._take(text)

    def _take(self, text: ctypes.c_void_p) -> None:
        raw = ctypes.string_at(text)
        self._lib.IMFreeExportMsg(text)
        try:
            message = json.loads(raw.decode("utf-8", "replace"))
        except ValueError:
            message = {"description": "unparsed", "text": raw.decode("utf-8", "replace")}
        self._deliver(message)

    def _deliver(self, message: Notification) -> None:
        with self._cond:
            sno = message.get("sno") if "rsp" in message else None
            if sno in self._pending and self._pending[sno] is None:
                self._pending[sno] = message
                self._cond.notify_all()
                return
            if (self._login_reports is not None and message.get("description") == _ERROR_EVENT
                    and _LOGIN_REPORT.match(str(message.get("param", {}).get("message", "")))):
                self._login_reports.append(message)
                self._cond.notify_all()
            callback = self._callback
            if callback is None:
                self._inbox.append(message)
                self._cond.notify_all()
                return
        try:
            callback(message)
        except Exception:  # a host's callback never stops the pump
            import traceback
            traceback.print_exc()
