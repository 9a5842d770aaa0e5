// The host header as C++: the same checks as in C, plus the function-pointer
// types against the declarations of the exports.
#include "host_header_test.c"

#include <type_traits>

#define QZKELRA_SAME_TYPE(member, name, type) \
  static_assert(std::is_same<decltype(&name), type>::value, #type " matches " #name);
QZKELRA_EXPORT_LIST(QZKELRA_SAME_TYPE)
#undef QZKELRA_SAME_TYPE
