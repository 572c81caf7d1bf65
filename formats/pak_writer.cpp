#include "formats/pak_writer.h"

#include "formats/extractor.h"
#include "formats/pak.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kNoRecords{u8"エントリがありません(PAK書き出し)"};
const SjisText kTooMany{u8"エントリ数が多過ぎる(PAK書き出し)"};
const SjisText kNameTooLong{u8"ファイル名が長過ぎる: "};
const SjisText kNameTooLongWhere{u8"(PAK書き出し)"};
const SjisText kTooLarge{u8"アーカイブが4GiBを超える(PAK書き出し)"};
const SjisText kBadVersion{u8"PAKのバージョンが不正(PAK書き出し)"};
const SjisText kReadIndex{u8"インデックスが読み込めない(PAK書き出し)"};
const SjisText kNotPak{u8"PAKアーカイブではありません(PAK書き出し)"};

void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutComplemented(std::vector<uint8_t>* out, const std::string& name) {
  for (char c : name) out->push_back(static_cast<uint8_t>(~static_cast<uint8_t>(c)));
}

// The stored name decoded as the reader does: complemented, up to the first zero.
std::string DecodeName(const uint8_t* bytes, uint32_t length) {
  std::string name;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(~bytes[i]);
    if (c == 0) break;
    name += c;
  }
  return name;
}

}  // namespace

uint64_t PakIndexBytes(int version, const PakRecord* records, uint32_t count) {
  if (version == 1) return PAK_V1_HEADER_BYTES + uint64_t{count} * PAK_V1_RECORD_BYTES;
  uint64_t bytes = PAK_V2_HEADER_BYTES;
  for (uint32_t i = 0; i < count; ++i) bytes += PAK_V2_MIN_RECORD_BYTES + records[i].name.size();
  return bytes;
}

int EncodePakIndex(int version, const PakRecord* records, uint32_t count, uint8_t firstByte,
                   std::vector<uint8_t>* out, ErrorText* errorText) {
  if (version != 1 && version != 2) return SetError(errorText, kBadVersion), 0;
  if (count == 0 || !records) return SetError(errorText, kNoRecords), 0;
  if (count > PAK_MAX_ENTRIES) return SetError(errorText, kTooMany), 0;
  const size_t most = version == 1 ? PAK_V1_NAME_BYTES : PAK_V2_NAME_BYTES;
  for (uint32_t i = 0; i < count; ++i) {
    if (records[i].name.size() > most) {
      SetErrorPair(errorText, kNameTooLong, (records[i].name + kNameTooLongWhere.c_str()).c_str());
      return 0;
    }
  }
  if (PakIndexBytes(version, records, count) > 0xFFFFFFFFu) return SetError(errorText, kTooLarge), 0;
  if (version == 1) {
    static const char kMagic[] = "FilePack";
    out->insert(out->end(), kMagic, kMagic + 8);
    PutLe32(out, count);
    for (uint32_t i = 0; i < count; ++i) {
      std::string name = records[i].name;
      name.resize(PAK_V1_NAME_BYTES, '\0');
      PutComplemented(out, name);
      PutLe32(out, records[i].size);
      PutLe32(out, records[i].offset);
    }
  } else {
    static const char kMagic[] = "PACK2";
    out->push_back(firstByte);
    out->insert(out->end(), kMagic, kMagic + 5);
    PutLe32(out, count);
    for (uint32_t i = 0; i < count; ++i) {
      out->push_back(static_cast<uint8_t>(records[i].name.size()));
      PutComplemented(out, records[i].name);
      PutLe32(out, records[i].offset);
      PutLe32(out, records[i].size);
    }
  }
  return 1;
}

int LayOutPakRecords(int version, PakRecord* records, uint32_t count, ErrorText* errorText) {
  uint64_t position = PakIndexBytes(version, records, count);
  for (uint32_t i = 0; i < count; ++i) {
    if (position > 0xFFFFFFFFu || records[i].size > 0xFFFFFFFFu - position) {
      SetError(errorText, kTooLarge);
      return 0;
    }
    records[i].offset = static_cast<uint32_t>(position);
    position += records[i].size;
  }
  return 1;
}

int ReadStoredPakIndex(ByteStream* stream, StoredPakIndex* index, ErrorText* errorText) {
  index->records.clear();
  uint8_t header[PAK_V1_HEADER_BYTES];
  if (!StreamSeek(stream, 0, SEEK_FROM_START) ||
      StreamRead(stream, header, PAK_V1_HEADER_BYTES) < PAK_V2_HEADER_BYTES) {
    return SetError(errorText, kReadIndex), 0;
  }
  uint32_t count = 0;
  uint64_t position = 0;
  if (MemCompare(header, "FilePack", 8) == 0) {
    index->version = 1;
    count = LoadLe32(header + 8);
    position = PAK_V1_HEADER_BYTES;
  } else if (MemCompare(header + 1, "PACK2", 5) == 0) {
    index->version = 2;
    count = LoadLe32(header + 6);
    position = PAK_V2_HEADER_BYTES;
  } else {
    return SetError(errorText, kNotPak), 0;
  }
  if (count == 0 || count > PAK_MAX_ENTRIES) return SetError(errorText, kNotPak), 0;
  if (!StreamSeek(stream, static_cast<int64_t>(position), SEEK_FROM_START)) {
    return SetError(errorText, kReadIndex), 0;
  }
  index->records.reserve(count < 65536 ? count : 65536);
  for (uint32_t i = 0; i < count; ++i) {
    StoredPakRecord record{};
    record.recordPosition = position;
    uint8_t bytes[PAK_V1_RECORD_BYTES + PAK_V2_NAME_BYTES];
    if (index->version == 1) {
      if (!ReadExact(stream, bytes, PAK_V1_RECORD_BYTES)) return SetError(errorText, kReadIndex), 0;
      record.recordBytes = PAK_V1_RECORD_BYTES;
      record.name = DecodeName(bytes, PAK_V1_NAME_BYTES);
      record.sizeField = position + PAK_V1_NAME_BYTES;
      record.offsetField = position + PAK_V1_NAME_BYTES + 4;
      record.size = LoadLe32(bytes + PAK_V1_NAME_BYTES);
      record.offset = LoadLe32(bytes + PAK_V1_NAME_BYTES + 4);
    } else {
      if (!ReadExact(stream, bytes, 1)) return SetError(errorText, kReadIndex), 0;
      const uint32_t length = bytes[0];
      if (!ReadExact(stream, bytes + 1, length + 8)) return SetError(errorText, kReadIndex), 0;
      record.recordBytes = PAK_V2_MIN_RECORD_BYTES + length;
      record.name = DecodeName(bytes + 1, length);
      record.offsetField = position + 1 + length;
      record.sizeField = position + 5 + length;
      record.offset = LoadLe32(bytes + 1 + length);
      record.size = LoadLe32(bytes + 5 + length);
    }
    position += record.recordBytes;
    index->records.push_back(std::move(record));
  }
  index->indexEnd = static_cast<uint32_t>(position);
  return 1;
}

}  // namespace tova
