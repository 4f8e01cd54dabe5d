// Upload of a file the client names: its lines go into the session's spool as records, and so
// reach the receiver the way every message does.
//
// Each line becomes one message of category kFileCategory, type kFileLineType, with the payload
// {"file.path": <path>, "file.line": <number from 1>, "text": <line>}; a line longer than
// kMaxFileLinePiece bytes is cut into pieces of that size. Only file: URLs of local regular files
// up to kMaxUploadFileBytes are taken.
#ifndef HALVANE_FILEUPLOAD_H
#define HALVANE_FILEUPLOAD_H

#include <tamsel/reporting/Halvane.h>

#include <cstdint>
#include <optional>
#include <string>

namespace halvane {

class HalvaneSession;

inline constexpr uint16_t kFileCategory = 0xFFFF;
inline constexpr uint16_t kFileLineType = 1;
inline constexpr std::size_t kMaxFileLinePiece = 64 * 1024;
inline constexpr uint64_t kMaxUploadFileBytes = 8 * 1024 * 1024;

// The local path a file: URL names (percent-decoded), or nullopt for any other URL.
std::optional<std::string> localPathOfFileUrl(const std::string& url);

// True once every line of the file is in the spool (and synced).
bool spoolFile(HalvaneSession& session, const std::string& url, tamsel::HalvaneError* error);

}  // namespace halvane

#endif
