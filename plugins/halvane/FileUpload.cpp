#include "FileUpload.h"

#include "HalvaneSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace halvane {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> readRegularFile(const std::string& path) {
  // O_NONBLOCK: a FIFO under that name must not hang the reporting queue.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= kMaxUploadFileBytes) {
    content.emplace(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content->size()) {
      const ssize_t got = ::read(fd, content->data() + done, content->size() - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    content->resize(done);
  }
  ::close(fd);
  return content;
}

}  // namespace

std::optional<std::string> localPathOfFileUrl(const std::string& url) {
  constexpr std::string_view kScheme = "file://";
  std::string_view rest(url);
  if (rest.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  rest.remove_prefix(kScheme.size());
  if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '?' || rest[i] == '#') break;
    if (rest[i] == '%' && i + 2 < rest.size() && hexDigit(rest[i + 1]) >= 0 && hexDigit(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hexDigit(rest[i + 1]) * 16 + hexDigit(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

bool spoolFile(HalvaneSession& session, const std::string& url, tamsel::HalvaneError* error) {
  const auto path = localPathOfFileUrl(url);
  const auto content = path ? readRegularFile(*path) : std::nullopt;
  if (!content) {
    if (error != nullptr) error->code = kErrorFileUnreadable;
    return false;
  }
  const auto pathValue = tamsel::PropertyValue::string(*path);
  std::string_view rest(*content);
  uint32_t number = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    do {
      const std::string_view piece = line.substr(0, kMaxFileLinePiece);
      line.remove_prefix(piece.size());
      auto payload = tamsel::PropertyDictionary::make({{"file.path", pathValue},
                                                       {"file.line", tamsel::PropertyValue::u32(number)},
                                                       {"text", tamsel::PropertyValue::string(std::string(piece))}});
      if (!session.send(kFileCategory, kFileLineType, payload, error, false)) return false;
    } while (!line.empty());
  }
  if (!session.sync()) {
    if (error != nullptr) error->code = kErrorSpoolWrite;
    return false;
  }
  return true;
}

}  // namespace halvane
