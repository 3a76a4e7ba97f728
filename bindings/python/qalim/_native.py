"""The library's exports through ctypes: the direct-interface structures and
the function signatures of qal_im_json.h."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from typing import Dict, List, Optional, Tuple

from .errors import LibraryNotFound

c_int32 = ctypes.c_int32


class ImTlsConfig(ctypes.Structure):
    _fields_ = [
        ("tlsVersion", c_int32),
        ("tlsVerifyMode", c_int32),
        ("rootCertPath", ctypes.c_char * 512),
        ("clientCertPath", ctypes.c_char * 512),
        ("clientKeyPath", ctypes.c_char * 512),
        ("clientPrivkeyPwd", ctypes.c_char * 512),
    ]


class ImLoginParam(ctypes.Structure):
    _fields_ = [
        ("account", ctypes.c_char * 129),
        ("password", ctypes.c_char * 512),
        ("version", ctypes.c_char * 100),
        ("reserved", ctypes.c_char * 3),
        ("authType", c_int32),
        ("loginTextA", ctypes.c_char * 32),
        ("loginTextB", ctypes.c_char * 32),
        ("ticket", ctypes.c_char * 1024),
        ("token", ctypes.c_char * 1024),
        ("loginValueA", c_int32),
        ("loginTextC", ctypes.c_char * 1024),
        ("loginSwitchA", c_int32),
        ("loginTextD", ctypes.c_char * 1024),
        ("loginSwitchB", c_int32),
        ("loginSwitchC", c_int32),
        ("waitSeconds", c_int32),
        ("loginTextE", ctypes.c_char * 1024),
    ]


class ImLoginAckItem(ctypes.Structure):
    _fields_ = [(name, c_int32) for name in ("itemValueA", "itemValueB", "itemValueC", "reserved")]


class ImLoginAckInfo(ctypes.Structure):
    _fields_ = [
        ("result", c_int32),
        ("loginResult", c_int32),
        ("ackValueB", c_int32),
        ("ackValueC", c_int32),
        ("ackTextA", ctypes.c_char * 1024),
        ("ackValueA", c_int32),
        ("ackTextB", ctypes.c_char * 1024),
        ("ackTextC", ctypes.c_char * 15),
        ("ackTextD", ctypes.c_char * 129),
        ("reserved", ctypes.c_char * 4),
        ("ackValueD", ctypes.c_int64),
        ("ackValueE", c_int32),
        ("items", ctypes.POINTER(ImLoginAckItem)),
        ("itemCount", ctypes.c_uint32),
        ("ackValueF", c_int32),
        ("ackTextE", ctypes.c_char * 1024),
        ("ackTextF", ctypes.c_char * 1024),
    ]


def _candidates(path: Optional[str]) -> List[str]:
    """Where to look for the library, in order: the argument alone when given,
    else $QALIM_LIBRARY alone when set, else the installed library by its
    soname (and the name the linker's search finds, when another)."""
    if path:
        return [path]
    if os.environ.get("QALIM_LIBRARY"):
        return [os.environ["QALIM_LIBRARY"]]
    names = ["libqal_im_json.so.1"]
    found = ctypes.util.find_library("qal_im_json")
    if found and found not in names:
        names.append(found)
    return names


# void (*)(void* context, int level, const char* text)
LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)
# void (*)(int state, const char* detail, void* context)
CONNECTION_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)

_loaded: Dict[str, ctypes.CDLL] = {}


def _open(candidates: List[str]) -> Tuple[str, ctypes.CDLL]:
    """The first candidate that loads; LibraryNotFound naming each one tried
    and why it did not load."""
    failures = []
    for candidate in candidates:
        if candidate in _loaded:
            return candidate, _loaded[candidate]
        try:
            return candidate, ctypes.CDLL(candidate)
        except OSError as error:
            failures.append((candidate, str(error)))
    raise LibraryNotFound(failures)


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """The library with its exports' signatures set, loaded once per path.
    LibraryNotFound when no candidate loads (see _candidates)."""
    candidates = _candidates(path)
    found, lib = _open(candidates)
    if found in _loaded:
        return lib
    signatures = {
        "ImGetVersion": (ctypes.c_char_p, []),
        "ImInit": (ctypes.c_int, []),
        "ImUnInit": (ctypes.c_int, []),
        "ImSetLogParams": (None, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]),
        "ImSetLogCallback": (ctypes.c_int, [LOG_CALLBACK, ctypes.c_void_p, ctypes.c_int,
                                            ctypes.c_int]),
        "ImSetConnectionCallback": (None, [CONNECTION_CALLBACK, ctypes.c_void_p]),
        "ImSetReconnect": (ctypes.c_int, [ctypes.c_int, ctypes.c_int]),
        "ImSetResponseDetail": (ctypes.c_int, [ctypes.c_int]),
        "ImConnectToServer": (c_int32, [ctypes.c_char_p, ctypes.c_uint16, c_int32, ctypes.c_void_p,
                                        ctypes.POINTER(ImTlsConfig), ctypes.POINTER(c_int32),
                                        c_int32]),
        "ImLogin": (c_int32, [ctypes.POINTER(ImLoginParam), ctypes.POINTER(ImLoginAckInfo)]),
        "ImFreeAck": (None, [ctypes.POINTER(ImLoginAckInfo)]),
        "ImLogout": (None, []),
        "IMRecvMsgImport": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
        "IMWaitMsgExport": (ctypes.c_bool, [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int]),
        "IMSendMsgExport": (ctypes.c_bool, [ctypes.POINTER(ctypes.c_void_p)]),
        "IMFreeExportMsg": (None, [ctypes.c_void_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryNotFound([(found, "it has no export %s: not this library, or an older "
                                           "one" % name)]) from None
        function.restype = restype
        function.argtypes = argtypes
    _loaded[found] = lib
    return lib


def wipe(buffer: ctypes.Structure) -> None:
    """Overwrites a ctypes buffer or structure field with zero bytes."""
    ctypes.memset(ctypes.addressof(buffer), 0, ctypes.sizeof(buffer))
