#include "vesk/VeskUtils.h"

#include "status/Exception.h"

bool readField(const char* object, const char* name, uint32_t kind, tJsonValue& value,
               bool optional) {
  const char* at = object != nullptr ? jsonFindMember(object, name) : nullptr;
  if (at == nullptr) {
    if (optional) return false;
    raise(-52005, "qzorbaerr_invalidParameter", __FILE__, 257, kComponent,
          {{"qzvesk_debug", "json didn't contain a required field"},
           {"qzvesk_debug_missing_field_name", name}});
  }
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  jsonParseValue(at, &value);
  if (value.kind == kind) return true;
  raise(-52005, "qzorbaerr_invalidParameter", __FILE__, 266, kComponent,
        {{"qzvesk_debug", "field value is of incorrect type"}, {"qzvesk_debug_field_name", name}});
}
