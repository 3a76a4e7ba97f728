"""The library's log lines in Python: set_log_callback(function, level) hands
each line the library logs (the message service's log and the toolkit's
error lines) to function(level, text), as ImSetLogCallback does."""

from __future__ import annotations

from typing import Callable, Optional

from . import _native
from .errors import QalImError

# The levels of qal_im_json.h (QAL_IM_LOG_*), lowest first.
TRACE, DEBUG, INFO, WARNING, ERROR, CRITICAL, OFF = range(7)

# The ctypes function the library holds; kept alive while it is installed.
_installed = None


def set_log_callback(function: Optional[Callable[[int, str], None]], level: int = INFO,
                     also_file: bool = False, library: Optional[str] = None) -> None:
    """Calls function(level, text) for every log line at or above level, on
    the library's thread that writes it; also_file keeps the lines in the
    log file (ImSetLogParams) too. None removes the callback. The lines are
    the file's: secrets are never in them. function must not call the
    library; an exception it raises is printed and otherwise ignored."""
    global _installed
    lib = _native.load(library)
    if function is None:
        wrapped = _native.LOG_CALLBACK()  # a null function pointer
    else:
        def wrapped(_context, line_level, text):
            function(line_level, text.decode("utf-8", "replace"))
        wrapped = _native.LOG_CALLBACK(wrapped)
    mode = 1 if also_file else 0
    if lib.ImSetLogCallback(wrapped, None, OFF if function is None else level, mode) != 0:
        raise QalImError("ImSetLogCallback refused level %r" % (level,))
    # The previous function is no longer called once the library returned.
    _installed = wrapped
