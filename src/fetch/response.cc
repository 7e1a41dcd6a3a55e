#include "fetch/response.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "runtime/ascii.h"
#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/padded.h"

namespace fetch {
namespace {

using runtime::lowerAscii;
using runtime::protocolFailure;

void readStatusLine(std::string_view line, Response& response) {
  SCRAP_TRACE();
  if (line.size() < 5 || !runtime::equalsIgnoreCase(line.substr(0, 5), "HTTP/")) {
    throw protocolFailure("invalid http version, `" + std::string(line) + "`");
  }
  std::string_view rest = line.substr(5);
  if (rest.starts_with("1.1")) {
    response.version = "1.1";
  } else if (rest.starts_with("1.0")) {
    response.version = "1.0";
  } else {
    throw protocolFailure("unsupported http version");
  }
  rest.remove_prefix(3);
  while (!rest.empty() && runtime::isBlank(rest.front())) rest.remove_prefix(1);
  response.statusText = rest;
  // Too short a text gives no three characters to read a code from.
  const std::string_view digits = rest.substr(0, 3);
  const std::optional<int64_t> code = digits.size() == 3 ? runtime::parseDecimal(digits) : std::nullopt;
  if (!code) throw runtime::invalidInteger(digits);
  if (*code < 0 || *code > 599) throw runtime::valueOutOfRange(*code, 0, 599);
  response.code = static_cast<int>(*code);
}

void readHeaderLine(std::string_view line, Headers& headers) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) throw protocolFailure("invalid headers");
  headers.add(line.substr(0, colon), runtime::trimBlanks(line.substr(colon + 1)));
  if (headers.nameCount() > Headers::kMaxNames) throw protocolFailure("too many headers");
}

/// The size on a chunk's first line; what follows a ";" is an extension.
size_t chunkSize(const std::string& line) {
  const std::string_view digits = std::string_view(line).substr(0, line.find(';'));
  const char* end = digits.data() + digits.size();
  size_t size = 0;
  const std::from_chars_result read = std::from_chars(digits.data(), end, size, 16);
  // No digit at all, or a size past any real body, is as bad as a stray character.
  if (read.ec != std::errc() || read.ptr != end) throw protocolFailure("Invalid chunk size: " + line);
  return size;
}

void readChunkedBody(BufferedReader& reader, runtime::PaddedString& body) {
  SCRAP_TRACE();
  std::string line;
  runtime::PaddedString skipped;
  BlockList blocks;
  while (true) {
    if (!reader.readLine(line)) throw protocolFailure("Server terminated connection prematurely");
    const size_t size = chunkSize(line);
    if (size == 0) {
      // The CR LF after the last chunk; trailer fields are not read.
      reader.readBytes(skipped, 2);
      blocks.moveTo(body);
      return;
    }
    if (reader.readBytes(blocks, size) != size) throw protocolFailure("Server terminated connection prematurely");
    skipped.clear();
    if (reader.readBytes(skipped, 2) != 2) throw protocolFailure("Server terminated connection prematurely");
  }
}

void readSizedBody(BufferedReader& reader, const std::string& lengthText, runtime::PaddedString& body) {
  SCRAP_TRACE();
  const std::optional<int64_t> length = runtime::parseDecimal(lengthText);
  if (!length) throw runtime::invalidInteger(lengthText);
  if (*length <= 0) return;
  const size_t wanted = static_cast<size_t>(*length);
  size_t got = 0;
  if (wanted <= BufferedReader::kReserveBound) {
    got = reader.readBytes(body, wanted);
  } else {
    // So long a length is the server's word only: the body grows as it comes.
    BlockList blocks;
    got = reader.readBytes(blocks, wanted);
    blocks.moveTo(body);
  }
  if (got == 0) throw protocolFailure("Got disconnected while trying to read body.");
  if (got != wanted) {
    throw protocolFailure("Received length doesn't match expected length. Wanted " + runtime::decimal(*length) +
                          " got: " + runtime::decimal(static_cast<int64_t>(got)));
  }
}

}  // namespace

size_t MemorySource::readSome(char* buffer, size_t size) {
  const size_t take = std::min({size, pieceSize_, data_.size()});
  if (take > 0) std::memcpy(buffer, data_.data(), take);
  data_.remove_prefix(take);
  return take;
}

bool BufferedReader::fill() {
  if (ended_) return false;
  const size_t got = source_.readSome(buffer_, kBufferSize);
  pos_ = 0;
  end_ = got;
  ended_ = got == 0;
  return got > 0;
}

bool BufferedReader::settle() {
  while (pending_ != Pending::None) {
    if (pos_ == end_ && !fill()) return false;
    const char c = buffer_[pos_];
    const bool skip = c == '\n' || (c == '\r' && pending_ == Pending::LineEnd);
    pending_ = skip && c == '\r' ? Pending::Lf : Pending::None;
    if (skip) ++pos_;
  }
  return true;
}

bool BufferedReader::readLine(std::string& line) {
  line.clear();
  if (!settle()) return false;
  while (true) {
    if (pos_ == end_ && !fill()) return false;
    const char* start = buffer_ + pos_;
    const size_t span = std::min(end_ - pos_, kMaxLine + 1 - line.size());
    const char* stop = std::find_if(start, start + span, [](char c) { return c == '\n' || c == '\r'; });
    line.append(start, stop);
    pos_ += static_cast<size_t>(stop - start);
    if (stop != start + span) {
      ++pos_;
      pending_ = *stop == '\r' ? Pending::Lf : Pending::None;
      return true;
    }
    if (line.size() > kMaxLine) {
      // A line end right after the cut belongs to the cut line, not to an empty one.
      pending_ = Pending::LineEnd;
      return true;
    }
  }
}

template <class Room>
size_t BufferedReader::readInto(Room& out, size_t count) {
  if (count == 0 || !settle()) return 0;
  // Buffered bytes first. Past the buffer, long runs are read straight into
  // `out`: through the small buffer they would cost a copy and a call per
  // buffer's worth. Only a short rest goes through the buffer, which may take
  // bytes beyond it.
  size_t got = 0;
  while (got < count) {
    size_t room = 0;
    if (pos_ < end_) {
      char* into = out.room(room);
      const size_t take = std::min({room, count - got, end_ - pos_});
      std::memcpy(into, buffer_ + pos_, take);
      pos_ += take;
      out.grew(take);
      got += take;
    } else if (count - got >= kBufferSize && !ended_) {
      char* into = out.room(room);
      const size_t n = source_.readSome(into, std::min(room, count - got));
      ended_ = n == 0;
      out.grew(n);
      got += n;
    } else if (!fill()) {
      break;
    }
  }
  return got;
}

size_t BufferedReader::readBytes(runtime::PaddedString& out, size_t count) {
  if (count == 0) return 0;
  // Room for the run up front (at most kReserveBound: longer ones go to a
  // BlockList); untouched room costs nothing.
  const size_t room = out.size() + std::min(count, kReserveBound);
  out.reserve(room);
  runtime::preferHugePages(out.data(), room);
  return readInto(out, count);
}

size_t BufferedReader::readBytes(BlockList& out, size_t count) { return readInto(out, count); }

void BufferedReader::readToEnd(BlockList& out) { readBytes(out, SIZE_MAX); }

char* BlockList::room(size_t& size) {
  if (blocks_.empty() || used_ == blocks_.back().size()) {
    // Up to kSmallBlocks the blocks double from a small first one, on small
    // pages, so a small body maps no huge page it does not fill. From there
    // on, a sixteenth of what is held, in whole huge pages, so the copy held
    // beside the body while the blocks are joined stays small.
    const size_t bytes = total_ < kSmallBlocks
                             ? std::max(kFirstBlock, total_)
                             : (std::max(kBlockUnit, total_ / 16) + kBlockUnit - 1) & ~(kBlockUnit - 1);
    blocks_.emplace_back(bytes, bytes < kBlockUnit ? runtime::Pages::Small : runtime::Pages::Huge);
    used_ = 0;
  }
  size = blocks_.back().size() - used_;
  return blocks_.back().data() + used_;
}

void BlockList::append(const char* bytes, size_t size) {
  while (size > 0) {
    size_t room = 0;
    char* into = this->room(room);
    const size_t take = std::min(room, size);
    std::memcpy(into, bytes, take);
    grew(take);
    bytes += take;
    size -= take;
  }
}

void BlockList::moveTo(runtime::PaddedString& out) {
  const size_t room = out.size() + total_;
  out.reserve(room);
  runtime::preferHugePages(out.data(), room);
  for (size_t i = 0; i < blocks_.size(); ++i) {
    out.append(blocks_[i].data(), i + 1 == blocks_.size() ? used_ : blocks_[i].size());
    blocks_[i].release();
  }
  blocks_.clear();
  used_ = total_ = 0;
}

void Headers::add(std::string_view name, std::string_view value) { fields_[lowerAscii(name)].emplace_back(value); }

const std::string* Headers::first(std::string_view name) const {
  const auto found = fields_.find(lowerAscii(name));
  return found == fields_.end() ? nullptr : &found->second.front();
}

const std::vector<std::string>& Headers::all(std::string_view name) const {
  static const std::vector<std::string> kNone;
  const auto found = fields_.find(lowerAscii(name));
  return found == fields_.end() ? kNone : found->second;
}

Response readResponse(BufferedReader& reader, size_t maxHead) {
  SCRAP_TRACE();
  Response response;
  std::string line;
  bool statusRead = false;
  size_t headSize = 0;
  while (true) {
    if (!reader.readLine(line)) throw protocolFailure("Connection was closed before full request has been made");
    headSize += line.size();
    if (headSize > maxHead) throw protocolFailure("response head too large");
    if (!statusRead) {
      readStatusLine(line, response);
      statusRead = true;
    } else if (line.empty()) {
      break;
    } else {
      readHeaderLine(line, response.headers);
    }
  }

  const std::string* connection = response.headers.first("Connection");
  const bool closeSaid = connection != nullptr && *connection == "close";
  response.closeAfter = closeSaid;
  if (response.code == 204) return response;

  const std::string* coding = response.headers.first("Transfer-Encoding");
  const std::string* length = response.headers.first("Content-Length");
  if (coding != nullptr && *coding == "chunked") {
    readChunkedBody(reader, response.body);
  } else if (length != nullptr) {
    readSizedBody(reader, *length, response.body);
  } else if (closeSaid || response.version == "1.0" || connection == nullptr || connection->empty()) {
    BlockList blocks;
    reader.readToEnd(blocks);
    blocks.moveTo(response.body);
    response.closeAfter = true;
  }
  return response;
}

}  // namespace fetch
