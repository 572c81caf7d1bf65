/*
 * Serialises a character sheet into a byte vector in two passes. The first pass resolves each
 * image to its signature-less bytes, checks it and adds up the size; the second appends the
 * little-endian records. Since every refusal comes before the first append, a failed call leaves
 * the output's contents as they were.
 */
#include "formats/chr_writer.h"

#include "media/sniffing.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kNotPng{u8"PNG画像ではありません: "};
const SjisText kNameTooLong{u8"フレーム名が長過ぎる: "};
const SjisText kWhere{u8"(CHR書き出し)"};
const SjisText kTooLarge{u8"キャラクタシートが4GiBを超える(CHR書き出し)"};
const SjisText kNoImage{u8"基本画像がありません(CHR書き出し)"};

void PutLe16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
  // Low byte first: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The bytes a sheet stores for the image: without the signature, at least one.
bool StoredBytes(const ChrImage& image, const uint8_t** bytes, uint32_t* length) {
  if (image.stored) {
    *bytes = image.data;
    *length = image.length;
  } else {
    if (!image.data || image.length < 8 || MemCompare(image.data, PNG_SIGNATURE, 8) != 0) return false;
    *bytes = image.data + 8;
    *length = image.length - 8;
  }
  // A PNG that is only its signature leaves 0 bytes here, so it is refused with the same message
  // as a non-PNG.
  return *length != 0;
}

void SetNamed(ErrorText* errorText, const char* what, const std::string& name) {
  SetErrorPair(errorText, what, (name + kWhere.c_str()).c_str());
}

}  // namespace

int EncodeChr(const ChrImage* images, uint32_t count, const uint8_t* tail, uint32_t tailLength,
              std::vector<uint8_t>* out, ErrorText* errorText) {
  if (!images || count == 0) return SetError(errorText, kNoImage), 0;
  uint64_t total = 12 + uint64_t{tailLength};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!StoredBytes(images[i], &bytes, &length)) return SetNamed(errorText, kNotPng, images[i].name), 0;
    if (images[i].name.size() > 255) return SetNamed(errorText, kNameTooLong, images[i].name), 0;
    // The 13 bytes are name length (1), size field (4) and position and size (8); a 3-byte name
    // with 100 image bytes adds 116.
    total += length + (i == 0 ? 0 : 13 + images[i].name.size());
  }
  // Frame offsets and lengths plus the reader's spare bytes stay within 32 bits.
  if (total > 0xFFFFFFFFu - 32) return SetError(errorText, kTooLarge), 0;
  out->reserve(out->size() + total);

  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  StoredBytes(images[0], &bytes, &length);
  out->insert(out->end(), {'c', 'h', 'a', 'r'});
  // The size field counts 8 more than the bytes that follow; in sub-frames those 8 are the
  // coordinate fields.
  PutLe32(out, 8 + length);
  out->insert(out->end(), bytes, bytes + length);
  PutLe32(out, count - 1);
  for (uint32_t i = 1; i < count; ++i) {
    const ChrImage& image = images[i];
    // The result can be ignored because the first pass accepted the same image.
    StoredBytes(image, &bytes, &length);
    out->push_back(static_cast<uint8_t>(image.name.size()));
    out->insert(out->end(), image.name.begin(), image.name.end());
    PutLe32(out, 8 + length);
    PutLe16(out, image.x);
    PutLe16(out, image.y);
    PutLe16(out, image.width);
    PutLe16(out, image.height);
    out->insert(out->end(), bytes, bytes + length);
  }
  if (tailLength) out->insert(out->end(), tail, tail + tailLength);
  return 1;
}

}  // namespace tova
