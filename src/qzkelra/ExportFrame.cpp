#include "qzkelra/ExportFrame.h"

void recordStdException(tStatus& status, const tFrameLocation& location, const char* what) {
  if (!takeCode(status, QZKELRA_ERROR_STD_EXCEPTION)) return;
  setText(status, "{}");
  tJsonWriter writer = openDetailWriter(status);
  jsonWriteString(writer, "file", location.file);
  jsonWriteI32(writer, "line", location.line);
  jsonWriteString(writer, "component", kComponent);
  jsonWriteString(writer, "std_exception_what", what != nullptr ? what : "");
  // As for merged details: whole details or none, also when the buffer could
  // not grow (no function, a refusing one, or one that claims to grow).
  if (writer.position == nullptr) setText(status, "{}");
}
