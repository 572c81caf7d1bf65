// Fuzz target: PAK archives made by the writer and read back by the reader.
// The input chooses the version, the first byte of a version 2 header and up
// to 16 entries (names and bytes). An archive the writer accepts must come
// back with every record as written and every non-empty entry's name and
// bytes; one it refuses (no entry, a name longer than the version holds)
// must be refused with a message and nothing written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/extractor.h"
#include "formats/pak.h"
#include "formats/pak_writer.h"
#include "fuzz/fuzz_support.h"
#include "job/error_text.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"

namespace {

using namespace tova;

struct Entry {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Reads the input front to back; past its end every byte is zero.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return position_ >= size_; }
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::string Text(size_t length) {
    std::string text;
    while (text.size() < length && !Empty()) text.push_back(static_cast<char>(Byte()));
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// The name as the reader keeps it: up to its first zero byte.
std::string KeptName(const std::string& name) { return name.substr(0, name.find('\0')); }

void CheckReadBack(int version, const std::vector<Entry>& entries,
                   const std::vector<PakRecord>& records, std::vector<uint8_t>* archive) {
  ErrorText* error = CreateErrorText(0);
  ByteStream* stream =
      CreateMemoryStream(archive->data(), static_cast<uint32_t>(archive->size()), STREAM_READ);
  FUZZ_CHECK(stream);
  std::vector<size_t> kept;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].bytes.empty()) kept.push_back(i);
  }
  Decoder* decoder = CreatePakDecoder("fuzz.pak", stream, NO_SIZE_LIMIT, error);
  if (kept.empty()) {
    // Only empty entries: an archive of nothing, which no reader takes.
    FUZZ_CHECK(!decoder);
  } else {
    FUZZ_CHECK(decoder && !HasError(error));
    FUZZ_CHECK(DecoderEntryCount(decoder) == kept.size());
    for (uint32_t i = 0; i < kept.size(); ++i) {
      const Entry& entry = entries[kept[i]];
      const char* stored = DecoderStoredName(decoder, i);
      FUZZ_CHECK(stored && stored == KeptName(entry.name));
      ByteStream* entryStream = nullptr;
      void* block = nullptr;
      uint32_t length = 0;
      FUZZ_CHECK(DecoderOpenEntry(decoder, i, &entryStream, &block, &length, error));
      FUZZ_CHECK(length == entry.bytes.size());
      std::vector<uint8_t> bytes(length);
      FUZZ_CHECK(StreamRead(entryStream, bytes.data(), length) == length);
      FUZZ_CHECK(bytes == entry.bytes);
      if (block) {
        StreamDestroy(entryStream);
        MemFree(block);
      }
    }
    DestroyDecoder(decoder);

    // The index as stored: every record, the empty ones too.
    StoredPakIndex index{};
    FUZZ_CHECK(StreamSeek(stream, 0, SEEK_FROM_START));
    FUZZ_CHECK(ReadStoredPakIndex(stream, &index, error));
    FUZZ_CHECK(index.version == version && index.records.size() == records.size());
    FUZZ_CHECK(index.indexEnd == PakIndexBytes(version, records.data(),
                                               static_cast<uint32_t>(records.size())));
    for (size_t i = 0; i < records.size(); ++i) {
      FUZZ_CHECK(index.records[i].name == KeptName(records[i].name));
      FUZZ_CHECK(index.records[i].offset == records[i].offset);
      FUZZ_CHECK(index.records[i].size == records[i].size);
    }
  }
  StreamDestroy(stream);
  DestroyErrorText(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SlowestInputTimer timer(data, size);
  fuzz::InputCopy input(data, size);
  InputReader reader(input.data(), size);
  const uint8_t flags = reader.Byte();
  const int version = (flags & 1) ? 2 : 1;
  const uint8_t firstByte = reader.Byte();
  // Name lengths reach one past what either version holds.
  std::vector<Entry> entries;
  while (!reader.Empty() && entries.size() < 16) {
    const uint8_t lengthByte = reader.Byte();
    const size_t nameLength = version == 1 ? lengthByte % 34 : lengthByte + (lengthByte & 1);
    Entry entry;
    entry.name = reader.Text(nameLength);
    const std::string bytes = reader.Text(reader.Byte());
    entry.bytes.assign(bytes.begin(), bytes.end());
    entries.push_back(std::move(entry));
  }

  std::vector<PakRecord> records;
  bool fits = !entries.empty();
  for (const Entry& entry : entries) {
    records.push_back({entry.name, 0, static_cast<uint32_t>(entry.bytes.size())});
    fits = fits && entry.name.size() <= (version == 1 ? PAK_V1_NAME_BYTES : PAK_V2_NAME_BYTES);
  }
  ErrorText* error = CreateErrorText(0);
  const uint32_t count = static_cast<uint32_t>(records.size());
  FUZZ_CHECK(LayOutPakRecords(version, records.data(), count, error));
  std::vector<uint8_t> archive;
  const int written =
      EncodePakIndex(version, records.data(), count, firstByte, &archive, error);
  FUZZ_CHECK(written == (fits ? 1 : 0));
  if (!written) {
    FUZZ_CHECK(HasError(error) && archive.empty());
  } else {
    FUZZ_CHECK(!HasError(error));
    FUZZ_CHECK(archive.size() == PakIndexBytes(version, records.data(), count));
    for (size_t i = 0; i < entries.size(); ++i) {
      FUZZ_CHECK(records[i].offset == archive.size());
      archive.insert(archive.end(), entries[i].bytes.begin(), entries[i].bytes.end());
    }
    CheckReadBack(version, entries, records, &archive);
  }
  DestroyErrorText(error);
  return 0;
}
