"""qalim: Python access to the qal_im_json library through ctypes.

    import qalim
    with qalim.Client() as client:
        client.connect("127.0.0.1", 7300)
        client.login("alice", password)
        user = client.request(10, account="bob")          # getuserinfo
        for note in client.notifications(timeout=5):
            print(note["description"])

The library is found through $QALIM_LIBRARY or as the installed
libqal_im_json.so.1.
"""

from .client import Client, library_version
from . import logging
from .logging import set_log_callback
from .errors import (CheckError, ConnectError, LoginError, QalImError, RequestTimeout,
                     ResponseError, ServerError)

__all__ = [
    "Client", "library_version", "set_log_callback", "logging", "QalImError", "ConnectError", "LoginError", "ResponseError",
    "CheckError", "ServerError", "RequestTimeout",
]
