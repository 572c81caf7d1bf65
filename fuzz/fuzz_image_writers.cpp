// Fuzz target: PGA images and CHR sheets made by the writers and read back by
// the readers. The input chooses the writer, the key, the images (a header
// chunk of its own, one to three data chunks, an end chunk or none), the
// frames' names and positions and the bytes behind the last frame. What a
// writer accepts must read back as written: the image (with the end chunk
// that the reader adds when it is missing) under the key it was written
// with, every frame's image, name and position, and a sheet written again
// from the stored images that the reader found gives the same bytes. What a
// writer refuses (an image without the PNG signature, a frame name longer
// than 255 bytes) leaves a message and writes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/chr.h"
#include "formats/chr_writer.h"
#include "formats/extractor.h"
#include "formats/pga.h"
#include "formats/pga_writer.h"
#include "fuzz/fuzz_support.h"
#include "job/error_text.h"
#include "job/job_context.h"
#include "media/sniffing.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"

namespace {

using namespace tova;
using Bytes = std::vector<uint8_t>;

const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// Reads the input front to back; past its end every byte is zero.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return position_ >= size_; }
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  void Append(Bytes* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out->push_back(Byte());
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

void PutChunk(Bytes* out, const char* type, InputReader* in, uint32_t length) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(length >> (8 * i)));
  out->insert(out->end(), type, type + 4);
  in->Append(out, length + 4);  // the data and a check value that no reader verifies
}

// An image the input shapes: the signature (or eight other bytes), a 13-byte
// header chunk, one to three data chunks and maybe the end chunk.
struct Image {
  Bytes bytes;
  bool signed_;
  bool ended;
};

Image MakeImage(InputReader* in, bool withSignature) {
  Image image{{}, withSignature, false};
  if (withSignature) {
    image.bytes.assign(PNG_SIGNATURE, PNG_SIGNATURE + 8);
  } else {
    in->Append(&image.bytes, 8);
    image.bytes[0] = static_cast<uint8_t>(~PNG_SIGNATURE[0]);
  }
  PutChunk(&image.bytes, "IHDR", in, 13);
  for (int chunks = 1 + in->Byte() % 3; chunks > 0; --chunks) PutChunk(&image.bytes, "IDAT", in, in->Byte() % 64);
  image.ended = in->Byte() & 1;
  if (image.ended) image.bytes.insert(image.bytes.end(), kIend, kIend + 12);
  return image;
}

// The image as a reader gives it back.
Bytes Completed(const Image& image) {
  Bytes completed = image.bytes;
  if (!image.ended) completed.insert(completed.end(), kIend, kIend + 12);
  return completed;
}

Bytes EntryBytes(Decoder* decoder, uint32_t index, ErrorText* error) {
  ByteStream* stream = nullptr;
  void* block = nullptr;
  uint32_t length = 0;
  FUZZ_CHECK(DecoderOpenEntry(decoder, index, &stream, &block, &length, error));
  Bytes bytes(length);
  FUZZ_CHECK(length == 0 || StreamRead(stream, bytes.data(), length) == length);
  if (block) {
    StreamDestroy(stream);
    MemFree(block);
  }
  return bytes;
}

void CheckPga(InputReader* in, bool breakImage) {
  uint8_t key[8];
  for (uint8_t& k : key) k = in->Byte();
  const Image image = MakeImage(in, !breakImage);
  ErrorText* error = CreateErrorText(0);
  Bytes out;
  const int written = EncodePga(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), key,
                                &out, error);
  FUZZ_CHECK(written == (image.signed_ ? 1 : 0));
  if (!written) {
    FUZZ_CHECK(HasError(error) && out.empty());
  } else {
    FUZZ_CHECK(!HasError(error));
    uint8_t recovered[8];
    FUZZ_CHECK(PgaKeyOf(out.data(), static_cast<uint32_t>(out.size()), image.bytes.data(),
                        static_cast<uint32_t>(image.bytes.size()), recovered));
    FUZZ_CHECK(MemCompare(recovered, key, 8) == 0);
    // Read with the key it was written with, and with the reader's own
    // choice of key, which always finds one for an image that starts with
    // its header chunk.
    JobContext* withKey = CreateJobContext();
    FUZZ_CHECK(withKey);
    SetPgaKeyOverride(withKey, key);
    for (const JobContext* context : {static_cast<const JobContext*>(withKey),
                                      static_cast<const JobContext*>(nullptr)}) {
      ByteStream* stream = CreateMemoryStream(out.data(), static_cast<uint32_t>(out.size()), STREAM_READ);
      FUZZ_CHECK(stream);
      Decoder* decoder = CreatePgaDecoder("fuzz.pga", stream, NO_SIZE_LIMIT, error, context);
      FUZZ_CHECK(decoder && !HasError(error) && DecoderEntryCount(decoder) == 1);
      const Bytes restored = EntryBytes(decoder, 0, error);
      if (context) FUZZ_CHECK(restored == Completed(image));
      else FUZZ_CHECK(IsPngBlock(restored.data(), static_cast<uint32_t>(restored.size())));
      DestroyDecoder(decoder);
      StreamDestroy(stream);
    }
    DestroyJobContext(withKey);
  }
  DestroyErrorText(error);
}

void CheckChr(InputReader* in, bool breakImage, bool longName) {
  const uint32_t count = 1 + in->Byte() % 8;
  const uint32_t broken = breakImage ? in->Byte() % count : count;
  std::vector<Image> images;
  std::vector<ChrImage> sheet(count);
  for (uint32_t i = 0; i < count; ++i) {
    images.push_back(MakeImage(in, i != broken));
    ChrImage& frame = sheet[i];
    if (i > 0) {
      const size_t nameLength = longName && i + 1 == count ? 256 : in->Byte();
      for (size_t k = 0; k < nameLength; ++k) frame.name.push_back(static_cast<char>(in->Byte()));
      uint16_t* fields[4] = {&frame.x, &frame.y, &frame.width, &frame.height};
      for (uint16_t* field : fields) {
        const uint8_t low = in->Byte();
        *field = static_cast<uint16_t>(low | in->Byte() << 8);
      }
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    sheet[i].data = images[i].bytes.data();
    sheet[i].length = static_cast<uint32_t>(images[i].bytes.size());
    sheet[i].stored = false;
  }
  Bytes tail;
  in->Append(&tail, in->Byte() % 16);

  ErrorText* error = CreateErrorText(0);
  Bytes out;
  const bool fits = broken == count && !(longName && count > 1);
  const int written = EncodeChr(sheet.data(), count, tail.data(), static_cast<uint32_t>(tail.size()),
                                &out, error);
  FUZZ_CHECK(written == (fits ? 1 : 0));
  if (!written) {
    FUZZ_CHECK(HasError(error) && out.empty());
    DestroyErrorText(error);
    return;
  }
  FUZZ_CHECK(!HasError(error));
  ByteStream* stream = CreateMemoryStream(out.data(), static_cast<uint32_t>(out.size()), STREAM_READ);
  FUZZ_CHECK(stream);
  Decoder* decoder = CreateChrDecoder("fuzz.chr", stream, NO_SIZE_LIMIT, error);
  FUZZ_CHECK(decoder && !HasError(error) && decoder->count == count);
  const ChrFrame* table = static_cast<const ChrFrame*>(decoder->table);
  std::vector<ChrImage> again(count);
  for (uint32_t i = 0; i < count; ++i) {
    FUZZ_CHECK(EntryBytes(decoder, i, error) == Completed(images[i]));
    const std::string name = decoder->names + table[i].name;
    FUZZ_CHECK(name == sheet[i].name.substr(0, sheet[i].name.find('\0')));
    if (i > 0) {
      FUZZ_CHECK(table[i].x == sheet[i].x && table[i].y == sheet[i].y);
      FUZZ_CHECK(table[i].width == sheet[i].width && table[i].height == sheet[i].height);
    }
    // As repacking writes an unedited frame: the stored bytes, the name and
    // the position; names cut at a zero byte come back cut.
    again[i] = sheet[i];
    again[i].data = out.data() + table[i].offset;
    again[i].length = table[i].length;
    again[i].stored = true;
  }
  // Behind the last frame, or behind the frame count that follows a lone
  // base image.
  const uint32_t end = table[count - 1].offset + table[count - 1].length + (count == 1 ? 4 : 0);
  FUZZ_CHECK(end + tail.size() == out.size());
  Bytes rewritten;
  FUZZ_CHECK(EncodeChr(again.data(), count, out.data() + end, static_cast<uint32_t>(out.size() - end),
                       &rewritten, error));
  FUZZ_CHECK(rewritten == out);
  DestroyDecoder(decoder);
  StreamDestroy(stream);
  DestroyErrorText(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SlowestInputTimer timer(data, size);
  fuzz::InputCopy input(data, size);
  InputReader reader(input.data(), size);
  // Flags: bit 0 a sheet (else a PGA image), bit 1 one image without the
  // signature, bit 2 the last frame's name one byte too long.
  const uint8_t flags = reader.Byte();
  if (flags & 1) CheckChr(&reader, flags & 2, flags & 4);
  else CheckPga(&reader, flags & 2);
  return 0;
}
