/*
 * Unpacks an LZX stream into a buffer of known size by running libmspack's decoder over callbacks
 * instead of files. Both entry points end in the reader-based one: the buffer form wraps its bytes
 * in a cursor and passes a function that reads from it. The decoder pulls input through one record
 * and pushes output through another, whose position is compared with the requested length at the
 * end.
 */
#include "runtime/xex/lzx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <mspack.h>

// libmspack installs no header for its LZX decoder; the static library exports it.
extern "C" {
struct lzxd_stream;
struct lzxd_stream* lzxd_init(struct mspack_system* system, struct mspack_file* input,
                              struct mspack_file* output, int window_bits,
                              int reset_interval, int input_buffer_size,
                              off_t output_length, char is_delta);
int lzxd_decompress(struct lzxd_stream* lzx, off_t out_bytes);
void lzxd_free(struct lzxd_stream* lzx);
}

namespace xex {
namespace {

// The decoder's streams: `mspack_file` is an opaque handle to the decoder, so a pointer to
// one of these records stands in for it.
struct InputStream {
  LzxSource source;
};

struct OutputStream {
  uint8_t* data;
  size_t size;
  size_t position;
};

int ReadStream(mspack_file* file, void* buffer, int bytes) {
  auto* s = reinterpret_cast<InputStream*>(file);
  if (bytes < 0) return -1;
  return static_cast<int>(s->source.read(s->source.context, static_cast<uint8_t*>(buffer),
                                         static_cast<size_t>(bytes)));
}

// Refuses a write past the end instead of cutting it short: with size 100 and position 96, 8 bytes
// exceed the 4 left and give -1. The subtraction can't wrap, as position never passes size.
int WriteStream(mspack_file* file, void* buffer, int bytes) {
  auto* s = reinterpret_cast<OutputStream*>(file);
  if (bytes < 0 || static_cast<size_t>(bytes) > s->size - s->position) return -1;
  if (bytes != 0) std::memcpy(s->data + s->position, buffer, static_cast<size_t>(bytes));
  s->position += static_cast<size_t>(bytes);
  return bytes;
}

struct Contiguous {
  const uint8_t* data;
  size_t size;
  size_t position;
};

size_t ReadContiguous(void* context, uint8_t* buffer, size_t length) {
  auto* c = static_cast<Contiguous*>(context);
  size_t n = std::min(length, c->size - c->position);
  if (n != 0) std::memcpy(buffer, c->data + c->position, n);
  c->position += n;
  return n;
}

void* Allocate(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void Free(void* pointer) { std::free(pointer); }
// The decoder's copy hook takes the source first, the reverse of memmove's order.
void Copy(void* source, void* destination, size_t bytes) { std::memmove(destination, source, bytes); }
void Message(mspack_file*, const char*, ...) {}

}  // namespace

int DecompressLzx(const uint8_t* input, size_t input_length, uint8_t* output,
                  size_t output_length, uint32_t window_size, const uint8_t* reference,
                  size_t reference_length) {
  // libmspack preloads a reference window only for delta streams, which images aren't.
  if (reference != nullptr && reference_length != 0) return 1;
  Contiguous contiguous{input, input_length, 0};
  return DecompressLzx(LzxSource{ReadContiguous, &contiguous}, output, output_length, window_size);
}

int DecompressLzx(const LzxSource& source, uint8_t* output, size_t output_length,
                  uint32_t window_size) {
  // Counting the trailing zeros of 0 is undefined, so 0 must leave before that. For a power of two
  // the count is its logarithm: 0x8000 gives 15.
  if (window_size == 0) return 1;
  if (output_length > static_cast<size_t>(std::numeric_limits<off_t>::max())) return 1;
  int window_bits = __builtin_ctz(window_size);

  mspack_system system{};
  system.read = ReadStream;
  system.write = WriteStream;
  system.alloc = Allocate;
  system.free = Free;
  system.copy = Copy;
  system.message = Message;

  InputStream in{source};
  OutputStream out{output, output_length, 0};
  // A reset interval of 0 means the stream is never reset, and the last 0 selects plain LZX rather
  // than delta.
  lzxd_stream* lzx = lzxd_init(&system, reinterpret_cast<mspack_file*>(&in),
                               reinterpret_cast<mspack_file*>(&out), window_bits, 0, 0x8000,
                               static_cast<off_t>(output_length), 0);
  if (lzx == nullptr) return 1;
  int result = lzxd_decompress(lzx, static_cast<off_t>(output_length));
  // Freed before the result is looked at, so a failed decode releases the decoder too.
  lzxd_free(lzx);
  if (result != MSPACK_ERR_OK) return result;
  return out.position == output_length ? 0 : 1;
}

}  // namespace xex
