"""Exceptions of the qalim binding: every failure the library reports."""


class QalImError(Exception):
    """Base of every error of this package."""


class ConnectError(QalImError):
    """ImConnectToServer failed (server unreachable, TLS refused, ...)."""


class LoginError(QalImError):
    """ImLogin failed; login_result is the server's code (0 when unanswered)."""

    def __init__(self, message, login_result=0):
        super().__init__(message)
        self.login_result = login_result


class ResponseError(QalImError):
    """A response with a result other than 0. response is the whole envelope."""

    def __init__(self, message, response):
        super().__init__(message)
        self.response = response
        self.code = response.get("result")
        self.sno = response.get("sno")


class CheckError(ResponseError):
    """The library refused the request before sending it: reason is the check's
    message, for example "chat_type is null"."""

    def __init__(self, response):
        self.reason = response.get("reason", "")
        super().__init__(
            "command %s refused: %s" % (response.get("rsp"), self.reason), response)


class ServerError(ResponseError):
    """The server refused the request or did not answer it in time; code is
    the response's result."""

    def __init__(self, response):
        super().__init__(
            "command %s failed with result %s" % (response.get("rsp"), response.get("result")),
            response)


class RequestTimeout(QalImError, TimeoutError):
    """No response with the request's "sno" came within the timeout."""

    def __init__(self, cmd, sno, timeout):
        super().__init__("no response to command %s (sno %s) within %.3g s" % (cmd, sno, timeout))
        self.cmd = cmd
        self.sno = sno
        self.timeout = timeout
