// The host header as C++: the same checks as in C, plus the function-pointer
// types against the declarations of the exports.
#include "host_header_test.c"

#include <type_traits>

// The address of an export is taken only inside decltype, so nothing is evaluated and a mismatch
// stops the build, not the run. is_same accepts no conversions: a different return type, parameter
// or, from C++17, noexcept fails. For createSession the message reads "qzkelraCreateSessionFn
// matches qzvesk_ra_qzkelra_createSession".
#define QZKELRA_SAME_TYPE(fn, type)                                           \
  static_assert(std::is_same<decltype(&qzvesk_ra_qzkelra_##fn), type>::value, \
                #type " matches qzvesk_ra_qzkelra_" #fn)
// These 21 entries mirror the C list, which C++ skips because _Generic is C only; an export added
// to just one list goes unchecked in the other language.
QZKELRA_SAME_TYPE(createSession, qzkelraCreateSessionFn);
QZKELRA_SAME_TYPE(createSessionWithDemotionFunc, qzkelraCreateSessionWithDemotionFuncFn);
QZKELRA_SAME_TYPE(destroySession, qzkelraDestroySessionFn);
QZKELRA_SAME_TYPE(getHandledConstraints, qzkelraGetHandledConstraintsFn);
QZKELRA_SAME_TYPE(calculateRoute, qzkelraCalculateRouteFn);
QZKELRA_SAME_TYPE(reserveRoute, qzkelraReserveRouteFn);
QZKELRA_SAME_TYPE(programRoute, qzkelraProgramRouteFn);
QZKELRA_SAME_TYPE(unprogramRoute, qzkelraUnprogramRouteFn);
QZKELRA_SAME_TYPE(unreserveRoute, qzkelraUnreserveRouteFn);
QZKELRA_SAME_TYPE(destroyRoute, qzkelraDestroyRouteFn);
QZKELRA_SAME_TYPE(getRouteTerminalPath, qzkelraGetRouteTerminalPathFn);
QZKELRA_SAME_TYPE(beginExceptionalRouteDestruction, qzkelraBeginExceptionalRouteDestructionFn);
QZKELRA_SAME_TYPE(getAPIVersion, qzkelraGetAPIVersionFn);
QZKELRA_SAME_TYPE(getAllTerminals, qzkelraGetAllTerminalsFn);
// Type names drop the underscore that export names keep, so the macro takes both instead of
// deriving one.
QZKELRA_SAME_TYPE(TerminalIterator_isEnd, qzkelraTerminalIteratorIsEndFn);
QZKELRA_SAME_TYPE(TerminalIterator_next, qzkelraTerminalIteratorNextFn);
QZKELRA_SAME_TYPE(TerminalIterator_resetTerminal, qzkelraTerminalIteratorResetTerminalFn);
QZKELRA_SAME_TYPE(TerminalIterator_getStringAttribute, qzkelraTerminalIteratorGetStringAttributeFn);
QZKELRA_SAME_TYPE(TerminalIterator_getBoolAttribute, qzkelraTerminalIteratorGetBoolAttributeFn);
QZKELRA_SAME_TYPE(TerminalIterator_getU32Attribute, qzkelraTerminalIteratorGetU32AttributeFn);
QZKELRA_SAME_TYPE(TerminalIterator_destroy, qzkelraTerminalIteratorDestroyFn);
#undef QZKELRA_SAME_TYPE
