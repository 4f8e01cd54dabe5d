#include "trace/LineBuilder.h"

#include "common/JsonEscape.h"

namespace tamsel::trace {

LineBuilder& LineBuilder::jsonEscaped(std::string_view piece) {
  appendJsonEscaped(out_, piece);
  return *this;
}

}  // namespace tamsel::trace
