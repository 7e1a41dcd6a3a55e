#pragma once
// Reading an HTTP/1.x response (head and body) from any source of bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/memory.h"
#include "runtime/padded.h"

namespace fetch {

/// Where response bytes come from: a connection, or memory in tests and fuzzing.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads up to `size` bytes into `buffer`; 0 at the end of the data. Waits until
  /// some bytes are there; fails rather than returning nothing early.
  virtual size_t readSome(char* buffer, size_t size) = 0;
};

/// Bytes from memory, handed out at most `pieceSize` at a time.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data, size_t pieceSize = SIZE_MAX) : data_(data), pieceSize_(pieceSize) {}
  size_t readSome(char* buffer, size_t size) override;

 private:
  std::string_view data_;
  size_t pieceSize_;
};

/// Bytes of unknown total length (a body read to the end of the data, or
/// chunk by chunk), gathered in blocks that never move and joined once at the
/// end. A string grown by doubling holds a copy of itself while it moves, up
/// to twice the body; here the peak is the body and its largest block, which
/// past the first kSmallBlocks is at most a sixteenth of what came before it.
class BlockList {
 public:
  /// Free room after the bytes held, at least one byte; `size` gets its length.
  char* room(size_t& size);
  /// Counts `n` bytes written into the room as held.
  void grew(size_t n) noexcept {
    used_ += n;
    total_ += n;
  }
  void append(const char* bytes, size_t size);
  size_t size() const noexcept { return total_; }
  /// Appends every byte held to `out`, sized once, each block given back as
  /// soon as it is copied; the list is empty afterwards.
  void moveTo(runtime::PaddedString& out);

  /// The first block; the blocks double from it until they add up to
  /// kSmallBlocks, the bytes of a small page.
  static constexpr size_t kFirstBlock = size_t{64} << 10;
  static constexpr size_t kSmallBlocks = size_t{1} << 20;
  /// From here on blocks come in multiples of a huge page: each is a mapping of
  /// its own that goes back to the system as soon as it is copied; untouched
  /// room costs nothing.
  static constexpr size_t kBlockUnit = runtime::kHugePage;

 private:
  std::vector<runtime::Block> blocks_;
  size_t used_ = 0;  // of the last block
  size_t total_ = 0;
};

/// Lines and byte runs over a ByteSource through one fixed read buffer. Bytes
/// buffered past one response stay for the next one on the same connection.
class BufferedReader {
 public:
  static constexpr size_t kBufferSize = 4000;
  /// Longer lines are cut after their (kMaxLine + 1)th byte; the rest is the next line.
  static constexpr size_t kMaxLine = 1'000'000;
  /// Room reserved at most for an announced length: beyond it the length is
  /// the server's word only, and the body grows as it arrives.
  static constexpr size_t kReserveBound = size_t{64} << 20;

  explicit BufferedReader(ByteSource& source) : source_(source) {}
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  /// Reads one line ending at LF, CR or CR LF, without its terminator. False when
  /// the data ends before a terminator (a partial line is dropped). A CR ends
  /// the line at once: an LF right after it is skipped by the next read, never
  /// waited for. So is a line end right after a cut.
  bool readLine(std::string& line);

  /// Appends up to `count` bytes to `out`, fewer only at the end of the data;
  /// returns how many were appended.
  size_t readBytes(runtime::PaddedString& out, size_t count);
  size_t readBytes(BlockList& out, size_t count);

  /// Appends everything up to the end of the data.
  void readToEnd(BlockList& out);

 private:
  /// What the next read skips first, if it comes: the rest of the last line's end.
  enum class Pending { None, Lf, LineEnd };

  /// Refills an empty buffer; false at the end of the data.
  bool fill();
  /// Skips the pending rest of a line end; false at the end of the data.
  /// Called only where a byte is wanted anyway, so it adds no wait.
  bool settle();
  /// The one loop behind readBytes: appends up to `count` bytes to `out`
  /// through its room() and grew(), fewer only at the end of the data.
  template <class Room>
  size_t readInto(Room& out, size_t count);

  ByteSource& source_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  Pending pending_ = Pending::None;
  char buffer_[kBufferSize];
};

/// Header fields: names in lower case, each with its values in the order received.
class Headers {
 public:
  /// More distinct names than this fail the response with "too many headers".
  static constexpr size_t kMaxNames = 10'000;

  void add(std::string_view name, std::string_view value);
  /// The first value of `name` (any letter case), or nullptr when absent.
  const std::string* first(std::string_view name) const;
  /// Every value of `name`, in order; empty when absent.
  const std::vector<std::string>& all(std::string_view name) const;
  size_t nameCount() const { return fields_.size(); }

 private:
  std::unordered_map<std::string, std::vector<std::string>> fields_;
};

/// One response as read: status line parts, header fields and body bytes.
struct Response {
  /// "1.1" or "1.0".
  std::string version;
  /// Code and reason phrase as sent: "404 Not Found".
  std::string statusText;
  int code = 0;
  Headers headers;
  runtime::PaddedString body;
  /// The connection must not carry another request: the body ran to the end
  /// of the connection, or the server said "Connection: close".
  bool closeAfter = false;
};

/// The status line and header lines together (terminators not counted) may
/// hold this many bytes; more fail with "response head too large". Far above
/// any real server's head, it bounds what a hostile one can make us store.
inline constexpr size_t kMaxHead = size_t{8} << 20;

/// Reads the status line and header fields, then the body by the framing rules.
Response readResponse(BufferedReader& reader, size_t maxHead = kMaxHead);

}  // namespace fetch
