"""Exceptions of the qalim binding: every failure the library reports."""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple


class QalImError(Exception):
    """Base of every error of this package."""


class LibraryNotFound(QalImError, OSError):
    """No candidate for the library loaded. tried lists each path tried with
    why it did not load, in the order tried."""

    def __init__(self, tried: List[Tuple[str, str]]) -> None:
        self.tried = tried
        super().__init__("cannot load libqal_im_json (set $QALIM_LIBRARY or install "
                         "libqal-im-json1); tried: " +
                         "; ".join("%s (%s)" % (path, why) for path, why in tried))


class ConnectError(QalImError):
    """ImConnectToServer failed (server unreachable, TLS refused, ...)."""


class LoginError(QalImError):
    """ImLogin failed.

    login_result is the server's login result (0 when unanswered, -1 when
    refused); code the server's error code (2 wrong account or password, 12
    too many failed attempts, ...: docs/reference/events.md), None when the
    server did not answer; retry_after the seconds the server asked to wait
    before the next attempt (a lockout), else None; reason the server's text,
    "" when it gave none.
    """

    def __init__(self, message: str, login_result: int = 0, code: Optional[int] = None,
                 retry_after: Optional[int] = None, reason: str = "") -> None:
        super().__init__(message)
        self.login_result = login_result
        self.code = code
        self.retry_after = retry_after
        self.reason = reason


class ResponseError(QalImError):
    """A response with a result other than 0. response is the whole envelope,
    result its "result", code the same for a refusal of the library itself."""

    def __init__(self, message: str, response: Dict[str, Any]) -> None:
        super().__init__(message)
        self.response = response
        self.result: Optional[int] = response.get("result")
        self.code: Optional[int] = self.result
        self.sno: Optional[int] = response.get("sno")


class CheckError(ResponseError):
    """The library refused the request before sending it: reason is the check's
    message, for example "chat_type is null"."""

    def __init__(self, response: Dict[str, Any]) -> None:
        self.reason: str = response.get("reason", "")
        super().__init__(
            "command %s refused: %s" % (response.get("rsp"), self.reason), response)


class ServerError(ResponseError):
    """The server refused the request, or did not answer it in time.

    code is the server's error code (1 not logged in, 4 not found, ...:
    docs/reference/events.md), None when the server gave none (no answer);
    retry_after the seconds it asked to wait before asking again, else None.
    """

    def __init__(self, response: Dict[str, Any]) -> None:
        code = response.get("error_code")
        super().__init__(
            "command %s failed with result %s%s" % (
                response.get("rsp"), response.get("result"),
                "" if code is None else " (server error %s)" % code),
            response)
        self.code = code
        self.retry_after: Optional[int] = response.get("retry_after")


class RequestTimeout(QalImError, TimeoutError):
    """No response with the request's "sno" came within the timeout."""

    def __init__(self, cmd: int, sno: int, timeout: float) -> None:
        super().__init__("no response to command %s (sno %s) within %.3g s" % (cmd, sno, timeout))
        self.cmd = cmd
        self.sno = sno
        self.timeout = timeout
