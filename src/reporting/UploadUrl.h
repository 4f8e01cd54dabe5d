// The URL that reportingUploadFileWithName hands the reporting service.
#ifndef TAMSEL_REPORTING_UPLOADURL_H
#define TAMSEL_REPORTING_UPLOADURL_H

#include <optional>
#include <string>

namespace tamsel {

// The name parsed as an absolute URL (a scheme, any scheme, and what it needs), in the parser's
// normalised form; nullopt for a null name or one that does not parse, a bare path included.
// Any thread; never throws.
std::optional<std::string> uploadUrl(const char* name) noexcept;

}  // namespace tamsel

#endif
