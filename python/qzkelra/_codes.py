"""The named status codes of the C headers, by value.

Kept as one table here (the package needs no header at run time); a test
reads ``include/qzkelra/qzkelra.h`` and ``include/qzkelu/qzkelu_sim.h`` and
fails when this table and the headers' macros differ. An alias macro (such
as QZKELRA_ERROR_THREAD_CREATE_FAILED) is not listed: a value is named by the
macro that defines it, as ``qzkelraHost_codeName`` does.
"""

from __future__ import annotations

#: Codes of qzkelra.h (the adaptor's own codes).
ADAPTOR_CODES: dict[int, str] = {
    0: "QZKELRA_SUCCESS",
    -1: "QZKELRA_ERROR_NOT_IMPLEMENTED",
    -50000: "QZKELRA_ERROR_WRONG_STATE",
    -50003: "QZKELRA_ERROR_BAD_VALUE",
    -50004: "QZKELRA_ERROR_NOT_FOUND",
    -50020: "QZKELRA_ERROR_UNKNOWN_TICKET",
    -50101: "QZKELRA_ERROR_UNKNOWN_TERMINAL",
    -50150: "QZKELRA_ERROR_STD_EXCEPTION",
    -50252: "QZKELRA_ERROR_VERSION_TOO_OLD",
    -50253: "QZKELRA_ERROR_VERSION_TOO_NEW",
    -50352: "QZKELRA_ERROR_OUT_OF_MEMORY",
    -52000: "QZKELRA_ERROR_PLATFORM_MEMORY_FULL",
    -52005: "QZKELRA_ERROR_INVALID_PARAMETER",
    -52008: "QZKELRA_ERROR_THREAD_START_52008",
    -52010: "QZKELRA_ERROR_THREAD_START_52010",
    -52016: "QZKELRA_ERROR_THREAD_START_52016",
    -54010: "QZKELRA_ERROR_WIRED_OR_CONFLICT",
}

#: Codes of qzkelu_sim.h (the simulated interconnect manager's statuses).
SIMULATOR_CODES: dict[int, str] = {
    -54100: "QZKELU_STATUS_CONFLICT",
    -54101: "QZKELU_STATUS_UNKNOWN_BUS",
    -54102: "QZKELU_STATUS_UNKNOWN_HANDLE",
    -54103: "QZKELU_STATUS_WRONG_STATE",
    -54104: "QZKELU_STATUS_BAD_DESCRIPTION",
    -54105: "QZKELU_STATUS_BAD_ARGUMENT",
    -54106: "QZKELU_STATUS_BUS_EXISTS",
    -54107: "QZKELU_STATUS_OUT_OF_MEMORY",
    -54108: "QZKELU_STATUS_BUSY",
    -54109: "QZKELU_STATUS_NO_SERVICE",
}

UNKNOWN = "unknown code"


def code_name(code: int) -> str:
    """The macro name of a status code, or "unknown code" (never empty)."""
    return ADAPTOR_CODES.get(code) or SIMULATOR_CODES.get(code) or UNKNOWN
