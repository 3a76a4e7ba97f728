"""Client: one session of the qal_im_json library in this process.

The library holds one engine per process, so one Client is open at a time.
A single thread of the client (the pump) takes every text the library hands
out with IMWaitMsgExport: a response goes to the request() waiting for its
"sno", everything else (notifications, error reports, responses that came
after their request gave up) goes to the notification callback or, without
one, to the inbox read by notifications(), next_notification() and
wait_for().
"""

import collections
import ctypes
import itertools
import json
import threading
import time

from . import _native
from .errors import (CheckError, ConnectError, LoginError, QalImError, RequestTimeout,
                     ServerError)

_open_lock = threading.Lock()
_open_client = None

# How long one IMWaitMsgExport call of the pump waits; bounds how long
# close() takes.
_PUMP_WAIT_MS = 200


def library_version(library=None):
    """The version text of the library (ImGetVersion), e.g. "1.0.0"."""
    return _native.load(library).ImGetVersion().decode()


def _field(text, size, what):
    """text as bytes for a fixed field of size bytes (with its zero byte)."""
    data = text.encode() if isinstance(text, str) else bytes(text)
    if len(data) >= size:
        raise ValueError("%s is longer than %d bytes" % (what, size - 1))
    if b"\0" in data:
        raise ValueError("%s contains a zero byte" % what)
    return data


class Client:
    """Starts the library (ImInit) and its pump thread; close() (or leaving a
    with block) logs out when logged in and shuts the library down.

    library: path of libqal_im_json; default $QALIM_LIBRARY, else the
    installed library. on_notification: called with each notification (a
    dict) on the pump thread; it must not call close().
    """

    def __init__(self, library=None, on_notification=None):
        global _open_client
        self._lib = _native.load(library)
        with _open_lock:
            if _open_client is not None:
                raise QalImError("a Client is already open in this process")
            _open_client = self
        self._cond = threading.Condition()
        self._pending = {}  # sno -> response, or None while awaited
        self._inbox = collections.deque()
        self._callback = on_notification
        self._sno = itertools.count(1)
        self._closed = False
        self._logged_in = False
        self._lib.ImInit()
        self._pump = threading.Thread(target=self._run, name="qalim-pump", daemon=True)
        self._pump.start()

    # ---- session ---------------------------------------------------------

    def connect(self, host, port, tls=False, tls_root=None, tls_verify=0, tls_version=0):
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

    def login(self, account, password, version="qalim", client_type=0, wait_seconds=10):
        """ImLogin with account and password; LoginError when refused. The
        password's copy in the login structure is wiped afterwards."""
        param = _native.ImLoginParam()
        ack = _native.ImLoginAckInfo()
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
        finally:
            _native.wipe(param)
        if result != 0:
            raise LoginError("login of %s refused (loginResult %d)" % (account, login_result),
                             login_result)
        self._logged_in = True

    def logout(self):
        """ImLogout: queued requests are answered with result 1, the session ends."""
        if self._logged_in:
            self._logged_in = False
            self._lib.ImLogout()

    def close(self):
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
        self._lib.ImUnInit()
        with _open_lock:
            _open_client = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def version(self):
        return self._lib.ImGetVersion().decode()

    # ---- requests --------------------------------------------------------

    def request(self, cmd, param=None, timeout=30.0, check=True, description=None, **members):
        """Sends {"cmd": cmd, "sno": n, "param": {...}} and returns the response
        with that "sno" as a dict. The members come from param (a dict) and the
        keyword arguments. With check (the default) a result other than 0
        raises CheckError (the library's check failed; .reason is its message)
        or ServerError (.code is the result). RequestTimeout when no response
        came within timeout seconds; a response arriving later goes to the
        notifications."""
        body = dict(param or {})
        body.update(members)
        with self._cond:
            if self._closed:
                raise QalImError("the client is closed")
            sno = next(self._sno)
            self._pending[sno] = None
        envelope = {"cmd": cmd, "sno": sno, "param": body}
        if description is not None:
            envelope["description"] = description
        text = json.dumps(envelope, ensure_ascii=False).encode()
        buffer = ctypes.create_string_buffer(text, len(text) + 1)
        self._lib.IMRecvMsgImport(buffer, len(text))  # wipes the buffer
        with self._cond:
            self._cond.wait_for(lambda: self._pending[sno] is not None or self._closed, timeout)
            response = self._pending.pop(sno)
        if response is None:
            raise RequestTimeout(cmd, sno, timeout)
        if check and response.get("result", 0) != 0:
            raise CheckError(response) if "reason" in response else ServerError(response)
        return response

    # ---- notifications ---------------------------------------------------

    def on_notification(self, callback):
        """Calls callback(notification) on the pump thread for every
        notification from now on (None: back to the inbox)."""
        with self._cond:
            self._callback = callback

    def next_notification(self, timeout=None):
        """The oldest notification in the inbox, waiting up to timeout seconds
        (None: until one comes or the client closes); None when none came."""
        with self._cond:
            self._cond.wait_for(lambda: self._inbox or self._closed, timeout)
            return self._inbox.popleft() if self._inbox else None

    def notifications(self, timeout=None):
        """Iterates over the notifications as they come; ends when none came
        for timeout seconds (None: when the client closes)."""
        while True:
            notification = self.next_notification(timeout)
            if notification is None:
                return
            yield notification

    def wait_for(self, description, timeout=10.0):
        """The first notification named description ("IM_E_EVENT_..."),
        taken out of the inbox; the others stay there. None on timeout."""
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

    def _run(self):
        text = ctypes.c_void_p()
        while True:
            with self._cond:
                if self._closed:
                    return
            if not self._lib.IMWaitMsgExport(ctypes.byref(text), _PUMP_WAIT_MS):
                continue
            raw = ctypes.string_at(text)
            self._lib.IMFreeExportMsg(text)
            try:
                message = json.loads(raw.decode("utf-8", "replace"))
            except ValueError:
                message = {"description": "unparsed", "text": raw.decode("utf-8", "replace")}
            self._deliver(message)

    def _deliver(self, message):
        with self._cond:
            sno = message.get("sno") if "rsp" in message else None
            if sno in self._pending and self._pending[sno] is None:
                self._pending[sno] = message
                self._cond.notify_all()
                return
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
