// Whole-file reads and atomic replacement, for the signing tool and the peer
// verifier (which reads the very file a process runs through its descriptor).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "platform/codesign/failure.h"

namespace orvane::codesign {

// Executables larger than this are not read (and so not admitted).
inline constexpr std::size_t kMaxCodeSize = std::size_t{512} * 1024 * 1024;

// Every byte of an open file from offset 0, whatever its file position.
Result<std::string> readWholeFile(int fd, std::size_t maxSize = kMaxCodeSize);
Result<std::string> readWholeFile(const std::string& path, std::size_t maxSize = kMaxCodeSize);

// A read-only mapping of a whole open file: verifying a peer's executable
// this way costs page cache, not helper memory, however many peers connect.
class MappedFile {
 public:
  static Result<MappedFile> of(int fd, std::size_t maxSize = kMaxCodeSize);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

// Writes a temporary file beside `path` and renames it over `path`, so that
// readers see the old file or the complete new one, never a part.
Result<std::monostate> replaceFileAtomically(const std::string& path, const std::string& bytes,
                                             mode_t mode);

}  // namespace orvane::codesign
