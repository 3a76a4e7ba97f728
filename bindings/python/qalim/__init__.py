"""qalim: Python access to the qal_im_json library through ctypes.

    import qalim
    with qalim.Client() as client:
        client.connect("127.0.0.1", 7300)
        client.login("alice", password)
        user = client.request(qalim.Command.GETUSERINFO, account="bob")
        for note in client.notifications(timeout=5):
            print(note["description"])

The library is found through $QALIM_LIBRARY or as the installed
libqal_im_json.so.1. __version__ is the version of the library's header this
binding was written for (QAL_IM_JSON_VERSION); library_version() is the
loaded library's own.
"""

__version__ = "1.0.0"

from .client import Client, library_version
from . import logging
from .commands import Command
from .connection import ConnectionState, State
from .logging import set_log_callback
from .errors import (CheckError, ConnectError, LibraryNotFound, LoginError, QalImError,
                     RequestTimeout, ResponseError, ServerError)

__all__ = [
    "__version__", "Client", "library_version", "set_log_callback", "logging", "Command",
    "ConnectionState", "State", "QalImError", "LibraryNotFound", "ConnectError", "LoginError",
    "ResponseError", "CheckError", "ServerError", "RequestTimeout",
]
