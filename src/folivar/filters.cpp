/*
 * Decodes stream content by running it through its named filters in turn, and packs plain content
 * with zlib. decompressed_content sends a filtered stream to decode_filter_chain, which feeds each
 * decoder's output to the next, charges each step through stream_budget and undoes the predictor
 * after Flate and LZW. The decoders stop soon after passing their limit and report an error
 * instead of returning shortened output. They differ on damaged input: Flate, LZW and run-length
 * keep what was decoded, while Brotli and the two ASCII decoders can fail.
 */
#include "folivar/filters.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "folivar/stream_budget.hpp"

namespace folivar {

namespace object {

namespace {

using error::FilterError;

Error filter_error(FilterError::Kind k, std::string detail) {
  FilterError f;
  f.kind = k;
  f.detail = std::move(detail);
  return Error::decompress(std::move(f));
}

Error predictor_error(std::string detail) {
  return filter_error(FilterError::Kind::Predictor, std::move(detail));
}

// First guess for an output buffer: twice the input, or the input size itself where doubling would
// overflow. It is capped at limit + 1, since the streaming decoders keep no more than that; 1000
// input bytes with a limit of 500 reserve 501.
std::size_t initial_reserve(std::size_t input, Limit limit) {
  std::size_t r = input > std::numeric_limits<std::size_t>::max() / 2 ? input : input * 2;
  if (limit && *limit < std::numeric_limits<std::uint64_t>::max() && *limit + 1 < r)
    r = static_cast<std::size_t>(*limit + 1);
  return r;
}

// Output bound of the streaming decoders: limit + 1 bytes, so that an output
// above the limit is seen without keeping more.
std::uint64_t hard_bound(Limit limit) {
  // No limit and the largest possible limit share one bound, because adding 1 to the largest value
  // would wrap to 0 and stop the decoders at once.
  if (!limit || *limit == std::numeric_limits<std::uint64_t>::max())
    return std::numeric_limits<std::uint64_t>::max();
  return *limit + 1;
}

// Gives no error signal: a failed start and data damaged from its first byte both come back as an
// empty string, which flate_decode takes as its cue to try again. A positive window_bits expects
// the zlib header, a negative one raw deflate data.
std::string inflate_with(std::string_view input, int window_bits, Limit limit) {
  std::string out;
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return out;
  out.reserve(initial_reserve(input.size(), limit));
  const std::uint64_t bound = hard_bound(limit);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  // avail_in is a uInt and may be narrower than size_t, so larger input is handed over in pieces.
  // fed counts the bytes handed over so far, not those consumed.
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), std::numeric_limits<uInt>::max()));
  std::size_t fed = zs.avail_in;
  unsigned char buf[65536];
  for (;;) {
    // Never 0 here: the bound is at least 1 and the loop ends once the output reaches it, so
    // inflate has room to write on each pass.
    std::uint64_t room = bound - out.size();
    zs.next_out = buf;
    zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(sizeof buf, room));
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = static_cast<std::size_t>(zs.next_out - buf);
    out.append(reinterpret_cast<char*>(buf), produced);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // damaged data: keep what was decoded
    if (out.size() >= bound) break;
    // Running out of input does not end the loop by itself. inflate may still hold output that did
    // not fit in buf, so with nothing left to feed the loop goes on until a pass produces no
    // bytes.
    if (zs.avail_in == 0) {
      if (fed < input.size()) {
        std::size_t next = std::min<std::size_t>(input.size() - fed, std::numeric_limits<uInt>::max());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
        zs.avail_in = static_cast<uInt>(next);
        fed += next;
      } else if (produced == 0) {
        break;  // truncated input
      }
    } else if (produced == 0 && rc == Z_BUF_ERROR) {
      break;
    }
  }
  inflateEnd(&zs);
  return out;
}

// Turns the one byte that hard_bound lets through into the error: with a limit of 10, a decoder
// may stop at 11 bytes and fail here, while exactly 10 bytes pass.
std::expected<std::string, Error> check_limit(std::string out, Limit limit) {
  if (limit && out.size() > *limit) return std::unexpected(Error::memory_limit(*limit));
  return out;
}

bool is_white85(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// A missing dictionary, a missing key and a value that is not an integer all give null, so callers
// fall back to their default and may dereference if_integer() on a non-null result.
const Object* param(const Dictionary* params, std::string_view key) {
  if (!params) return nullptr;
  const Object* o = params->find(key);
  return o && o->is_integer() ? o : nullptr;
}

}  // namespace

std::expected<std::string, Error> flate_decode(std::string_view input, Limit limit) {
  if (input.empty()) return std::string();
  std::string out = inflate_with(input, 15, limit);
  // When the zlib attempt yields nothing, the two header bytes are skipped and the rest is read as
  // raw deflate, which recovers streams with a bad header. Partial output from the first attempt
  // is kept and prevents this retry.
  if (out.empty() && input.size() > 2) out = inflate_with(input.substr(2), -15, limit);
  return check_limit(std::move(out), limit);
}

// Codes are 9 to 12 bits wide, high bit first. The table stores each string as a link to its
// prefix plus one byte, so adding an entry costs the same however long the string is. An invalid
// code or a missing end-of-data code ends decoding without an error.
std::expected<std::string, Error> lzw_decode(std::string_view input, const Dictionary* params, Limit limit) {
  bool early = true;
  if (const Object* e = param(params, "EarlyChange")) early = *e->if_integer() != 0;
  const std::uint64_t bound = hard_bound(limit);

  struct Entry {
    std::int32_t prefix;
    std::uint8_t byte;
    std::uint32_t length;
  };
  std::vector<Entry> table;
  table.reserve(4096);
  auto reset = [&] {
    // Codes 256 and 257 take up table slots with length 0, so that the first string defined after
    // a reset gets code 258. The main loop handles both codes before any lookup.
    table.clear();
    for (int i = 0; i < 256; ++i) table.push_back({-1, static_cast<std::uint8_t>(i), 1});
    table.push_back({-1, 0, 0});  // 256 clear
    table.push_back({-1, 0, 0});  // 257 end of data
  };
  reset();
  std::string out;
  std::uint32_t bitbuf = 0;
  int bits = 0;
  std::size_t pos = 0;
  int code_len = 9;
  std::int32_t prev = -1;
  auto emit = [&](std::int32_t code) -> std::uint8_t {
    // The stored length lets the output grow once and be filled from its last byte backwards while
    // following the prefix links. The returned first byte is what completes the next table entry.
    std::uint32_t len = table[code].length;
    std::size_t start = out.size();
    out.resize(start + len);
    std::int32_t c = code;
    for (std::uint32_t k = len; k > 0; --k) {
      out[start + k - 1] = static_cast<char>(table[c].byte);
      c = table[c].prefix;
    }
    return static_cast<std::uint8_t>(out[start]);
  };
  for (;;) {
    // At most 11 bits are left over when a byte is added, so no more than 19 are in use and the
    // 32-bit buffer is wide enough. Bits already used stay above them until shifted out; the mask
    // below drops them.
    while (bits < code_len && pos < input.size()) {
      bitbuf = (bitbuf << 8) | static_cast<unsigned char>(input[pos++]);
      bits += 8;
    }
    if (bits < code_len) break;  // input ended without end-of-data
    std::int32_t code = static_cast<std::int32_t>((bitbuf >> (bits - code_len)) & ((1u << code_len) - 1));
    bits -= code_len;
    if (code == 256) {
      reset();
      code_len = 9;
      prev = -1;
      continue;
    }
    if (code == 257) break;
    std::size_t size = table.size();
    // The first code after a reset has no previous string to extend, so it must be a plain byte
    // and adds no entry.
    if (prev < 0) {
      if (code >= 256) break;  // invalid first code
      emit(code);
    } else if (static_cast<std::size_t>(code) < size) {
      std::uint8_t first = emit(code);
      // A full table stops growing but stays usable: codes remain 12 bits wide and keep referring
      // to existing entries until a clear code arrives.
      if (size < 4096) table.push_back({prev, first, table[prev].length + 1});
    } else if (static_cast<std::size_t>(code) == size && size < 4096) {
      // The code being defined: previous string plus its own first byte.
      std::uint8_t first = emit(prev);
      out.push_back(static_cast<char>(first));
      table.push_back({prev, first, table[prev].length + 1});
    } else {
      break;  // invalid code
    }
    // One code can add many bytes and overshoot the bound, so the excess is cut. What remains is
    // still one byte above the limit, and check_limit reports it.
    if (out.size() >= bound) {
      if (out.size() > bound) out.resize(bound);
      break;
    }
    prev = code;
    // With EarlyChange, the default, the width grows one entry sooner: at 511 entries the next
    // code is read with 10 bits, without it at 512. A wrong choice here would misalign every later
    // code.
    std::size_t next = table.size() + (early ? 1 : 0);
    if (next >= 4096) code_len = 12;
    else if (next >= 2048) code_len = 12;
    else if (next >= 1024) code_len = 11;
    else if (next >= 512) code_len = 10;
    else code_len = 9;
  }
  return check_limit(std::move(out), limit);
}

std::expected<std::string, Error> brotli_decode(std::string_view input, Limit limit) {
  // With a limit set, such input is refused before a decoder is created, with the same error as
  // output over the limit. Calls without a limit go on to the decoder.
  if (limit && input.size() >= 2 && static_cast<unsigned char>(input[0]) == 0x11 &&
      (static_cast<unsigned char>(input[1]) & 0x3F) >= 25)
    return std::unexpected(Error::memory_limit(*limit));
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected(Error::invalid_stream("Brotli decompression failed: out of memory"));
  // Without this parameter the decoder rejects streams that use the large-window extension. It has
  // to be set before decoding begins.
  BrotliDecoderSetParameter(st, BROTLI_DECODER_PARAM_LARGE_WINDOW, 1u);
  std::string out;
  out.reserve(initial_reserve(input.size(), limit));
  const std::uint64_t bound = hard_bound(limit);
  std::size_t pos = 0;
  std::uint8_t buf[65536];
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = nullptr;
  std::string failure;
  for (;;) {
    // New input is loaded only once the decoder has used up the last piece and asks for more. When
    // it stopped for lack of output room instead, it is called again with what it still holds. rc
    // starts as a request for input so that the first pass loads a piece.
    if (avail_in == 0 && rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (pos >= input.size()) {
        failure = "unexpected end of input";
        break;
      }
      std::size_t n = std::min<std::size_t>(4096, input.size() - pos);
      next_in = reinterpret_cast<const std::uint8_t*>(input.data() + pos);
      avail_in = n;
      pos += n;
    }
    std::size_t avail_out = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, bound - out.size()));
    std::uint8_t* next_out = buf;
    rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(next_out - buf));
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
      failure = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
      break;
    }
    if (out.size() >= bound) break;
  }
  BrotliDecoderDestroyInstance(st);
  // The limit is tested before the failure text, so output that is both too large and damaged
  // reports the limit. Unlike Flate, a damaged or truncated stream loses its partial output.
  if (limit && out.size() > *limit) return std::unexpected(Error::memory_limit(*limit));
  if (!failure.empty())
    return std::unexpected(Error::invalid_stream("Brotli decompression failed: " + failure));
  return out;
}

std::expected<std::string, Error> ascii85_decode(std::string_view input, Limit limit) {
  // A final "~>" is removed up front; one followed by other bytes still ends the data, because '~'
  // lies above 'u' and breaks the loop.
  if (input.size() >= 2 && input.substr(input.size() - 2) == "~>") input.remove_suffix(2);
  std::string out;
  std::uint32_t digits[5];
  int n = 0;
  // Reads five base-85 digits as one number, filling absent ones with 84, the highest digit. The
  // sum is 64 bits wide because five digits can exceed 32 bits, which makes the group invalid.
  // Example: "9jqo^" has digits 24, 73, 80, 78, 61 and gives 0x4D616E20, the bytes "Man ".
  auto group_value = [&](int count, std::uint64_t& v) {
    v = 0;
    for (int k = 0; k < 5; ++k) v = v * 85 + (k < count ? digits[k] : 84);
    return v <= 0xFFFFFFFFull;
  };
  auto ascii85 = [](const char* t) { return filter_error(FilterError::Kind::Ascii85, t); };
  for (unsigned char c : input) {
    // Tested before each character, so the output can pass the limit by no more than one group of
    // 4 bytes.
    if (limit && out.size() > *limit) return std::unexpected(Error::memory_limit(*limit));
    if (is_white85(c)) continue;
    // A 'z' stands for a whole group of four zero bytes and is therefore accepted only between
    // groups.
    if (c == 'z') {
      if (n != 0) return std::unexpected(ascii85("z character is not allowed in the middle of a group"));
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') break;
    digits[n++] = c - '!';
    if (n == 5) {
      std::uint64_t v;
      if (!group_value(5, v)) return std::unexpected(ascii85("group value out of range"));
      for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
      n = 0;
    }
  }
  // A final group of n digits yields n - 1 bytes. "9jqo" is padded to 0x4D616E37 and its top three
  // bytes give "Man"; padding with the highest digit keeps those bytes from coming out too low.
  if (n > 0) {
    std::uint64_t v;
    if (!group_value(n, v)) return std::unexpected(ascii85("group value out of range"));
    for (int k = 0; k < n - 1; ++k) out.push_back(static_cast<char>((v >> (8 * (3 - k))) & 0xFF));
  }
  return check_limit(std::move(out), limit);
}

std::expected<std::string, Error> ascii_hex_decode(std::string_view input, Limit limit) {
  std::string out;
  int high = -1;
  for (unsigned char c : input) {
    if (limit && out.size() > *limit) return std::unexpected(Error::memory_limit(*limit));
    if (is_white85(c)) continue;
    if (c == '>') break;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else return std::unexpected(filter_error(FilterError::Kind::AsciiHex, "invalid hexadecimal character"));
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
  // An odd last digit counts as if followed by 0: "4A7" gives the bytes 0x4A and 0x70.
  if (high >= 0) out.push_back(static_cast<char>(high << 4));
  return check_limit(std::move(out), limit);
}

// A length byte below 128 copies the next n + 1 bytes, one above 128 repeats the next byte 257 - n
// times, and 128 ends the data. So 2 copies three bytes and 254 repeats one byte three times.
// Either kind adds at most 128 bytes between two limit tests.
std::expected<std::string, Error> run_length_decode(std::string_view input, Limit limit) {
  std::string out;
  std::size_t i = 0;
  while (i < input.size()) {
    if (limit && out.size() > *limit) return std::unexpected(Error::memory_limit(*limit));
    unsigned n = static_cast<unsigned char>(input[i++]);
    if (n == 128) break;
    if (n < 128) {
      // A literal run longer than the remaining input is cut to what is there, and decoding then
      // ends without an error.
      std::size_t count = std::min<std::size_t>(n + 1, input.size() - i);
      out.append(input.substr(i, count));
      i += count;
      if (count < n + 1) break;
    } else {
      if (i >= input.size()) break;
      out.append(257 - n, input[i++]);
    }
  }
  return check_limit(std::move(out), limit);
}

// Undoes the differencing applied before compression. Without a Predictor entry, or with a value
// other than 2 and 10 to 15, the data passes through unchanged. The output is never longer than
// the input, so no limit is needed.
std::expected<std::string, Error> apply_predictor(std::string data, const Dictionary* params) {
  const Object* p = param(params, "Predictor");
  if (!p) return data;
  std::int64_t predictor = *p->if_integer();
  auto read = [&](std::string_view key, std::int64_t def) -> std::uint64_t {
    const Object* o = param(params, key);
    std::int64_t v = o ? *o->if_integer() : def;
    // Zero and negative values count as 1, so the sizes derived below are at least 1.
    return v < 2 ? 1 : static_cast<std::uint64_t>(v);
  };
  std::uint64_t columns = read("Columns", 1);
  std::uint64_t colors = read("Colors", 1);
  std::uint64_t bpc = read("BitsPerComponent", 8);
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Each product is tested by division before it is formed. colors * bpc needs no test of its own,
  // because columns is at least 1 and so it cannot exceed row_bits.
  if (colors != 0 && columns > max / colors)
    return std::unexpected(predictor_error("predictor row size overflows"));
  std::uint64_t cc = columns * colors;
  if (bpc != 0 && cc > max / bpc) return std::unexpected(predictor_error("predictor row size overflows"));
  std::uint64_t row_bits = cc * bpc;
  // Rounds up to whole bytes without adding 7 first, which could overflow. Example: 3 columns of 3
  // colors at 4 bits are 36 bits, so 5 bytes per row, and a pixel of 12 bits takes 2 bytes.
  std::uint64_t bytes_per_row = row_bits / 8 + (row_bits % 8 ? 1 : 0);
  std::uint64_t pixel_bits = colors * bpc;
  std::uint64_t bytes_per_pixel = pixel_bits / 8 + (pixel_bits % 8 ? 1 : 0);

  if (predictor == 2) {
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
      return std::unexpected(
          predictor_error("TIFF Predictor 2 supports only 1-, 2-, 4-, 8- or 16-bit components"));
    if (bytes_per_row == 0) return data;
    // Each row starts afresh: its first pixel is stored as is, and each later sample is a
    // difference from the same color in the pixel to its left. Going left to right matters, since
    // the left sample must already be restored. With 8 bits and one color, 10, 5, 251 becomes 10,
    // 15, 10, wrapping at 256.
    for (std::uint64_t start = 0; start < data.size(); start += bytes_per_row) {
      std::uint64_t len = std::min<std::uint64_t>(bytes_per_row, data.size() - start);
      unsigned char* row = reinterpret_cast<unsigned char*>(data.data() + start);
      if (bpc == 8) {
        for (std::uint64_t i = colors; i < len; ++i)
          row[i] = static_cast<unsigned char>(row[i] + row[i - colors]);
      } else if (bpc == 16) {
        // 16-bit samples are stored high byte first and added as whole values, so a carry from the
        // low byte reaches the high one. An odd byte at the end of a short row is left alone.
        std::uint64_t samples = len / 2;
        for (std::uint64_t s = colors; s < samples; ++s) {
          unsigned v =
              (row[2 * s] << 8 | row[2 * s + 1]) + (row[2 * (s - colors)] << 8 | row[2 * (s - colors) + 1]);
          row[2 * s] = static_cast<unsigned char>((v >> 8) & 0xFF);
          row[2 * s + 1] = static_cast<unsigned char>(v & 0xFF);
        }
      } else {
        // Capping at cc keeps padding bits at the end of a row untouched. Samples are packed from
        // the high bit down: at 2 bits, sample 1 starts at bit 2 and is shifted by 8 - 2 - 2 = 4.
        // put masks the sum so that it cannot spill into its neighbor.
        std::uint64_t samples = std::min<std::uint64_t>(cc, len * 8 / bpc);
        unsigned mask = (1u << bpc) - 1;
        auto get = [&](std::uint64_t s) {
          std::uint64_t bit = s * bpc;
          unsigned shift = static_cast<unsigned>(8 - bpc - bit % 8);
          return (row[bit / 8] >> shift) & mask;
        };
        auto put = [&](std::uint64_t s, unsigned v) {
          std::uint64_t bit = s * bpc;
          unsigned shift = static_cast<unsigned>(8 - bpc - bit % 8);
          row[bit / 8] =
              static_cast<unsigned char>((row[bit / 8] & ~(mask << shift)) | ((v & mask) << shift));
        };
        for (std::uint64_t s = colors; s < samples; ++s) put(s, get(s) + get(s - colors));
      }
    }
    return data;
  }
  if (predictor >= 10 && predictor <= 15) {
    if (data.empty()) return data;
    // A PNG row is one filter-type byte plus bytes_per_row, so fewer than bytes_per_row + 1 bytes
    // hold no full row. The test also keeps the row buffers in decode_rows smaller than the data
    // and makes the casts below lossless.
    if (data.size() <= bytes_per_row) return std::unexpected(predictor_error("incomplete PNG predictor row"));
    return filters::png::decode_rows(data, static_cast<std::size_t>(bytes_per_pixel),
                                     static_cast<std::size_t>(bytes_per_row));
  }
  return data;
}

// params reaches the LZW decoder alone; the predictor settings are applied later by
// decode_filter_chain. Names must match in full, and others give an unimplemented error.
std::expected<std::string, Error> decode_filter(std::string_view filter, std::string_view input,
                                                const Dictionary* params, Limit limit) {
  std::expected<std::string, Error> out;
  if (filter == "FlateDecode") out = flate_decode(input, limit);
  else if (filter == "LZWDecode") out = lzw_decode(input, params, limit);
  else if (filter == "BrotliDecode") out = brotli_decode(input, limit);
  else if (filter == "ASCII85Decode") out = ascii85_decode(input, limit);
  else if (filter == "ASCIIHexDecode") out = ascii_hex_decode(input, limit);
  else if (filter == "RunLengthDecode") out = run_length_decode(input, limit);
  else return std::unexpected(Error::unimplemented("decompression algorithms"));
  if (out && limit && out->size() > *limit) return std::unexpected(Error::memory_limit(*limit));
  return out;
}

std::expected<std::string, Error> decode_filter_chain(const Stream& s, Limit per_call_cap) {
  auto names = filters(s);
  // Content whose filter list cannot be read is returned undecoded, still under the budget.
  if (!names) return stream_budget::take(s.content, per_call_cap);
  if (names->empty()) return std::string();
  const Object* dp = s.dict.find("DecodeParms");
  std::string current;
  bool first = true;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const Dictionary* params = nullptr;
    // One dictionary applies to each filter in the chain, while an array is matched by position. A
    // filter beyond the end of the array gets null parameters and so the defaults.
    if (dp) {
      if (auto d = dp->if_dictionary()) params = d;
      else if (auto a = dp->if_array(); a && i < a->size()) params = (*a)[i].if_dictionary();
    }
    // The first step reads the stream's content without copying it. Later steps view current,
    // which must not be replaced until the decoder has returned.
    std::string_view input = first ? std::string_view(s.content) : std::string_view(current);
    const std::string& name = (*names)[i];
    auto out = stream_budget::charge_step(
        per_call_cap, [&](Limit limit) { return decode_filter(name, input, params, limit); });
    if (!out) return std::unexpected(out.error());
    current = std::move(*out);
    first = false;
    if (name == "LZWDecode" || name == "FlateDecode") {
      auto p = apply_predictor(std::move(current), params);
      if (!p) return std::unexpected(p.error());
      current = std::move(*p);
    }
  }
  return current;
}

std::expected<std::string, Error> decompressed_content(const Stream& s, Limit per_call_cap) {
  auto names = filters(s);
  // An empty filter list must not reach decode_filter_chain, which would answer it with an empty
  // string; here it means plain content.
  if (names && !names->empty()) return decode_filter_chain(s, per_call_cap);
  return stream_budget::take(s.content, per_call_cap);
}

std::string flate_encode(std::string_view input) {
  // compressBound gives the worst-case size, so a single call has enough room. compress2 then sets
  // bound to the size really used.
  uLongf bound = compressBound(static_cast<uLong>(input.size()));
  std::string out(bound, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(input.data()),
            static_cast<uLong>(input.size()), 9);
  out.resize(bound);
  return out;
}

std::expected<void, Error> compress_stream(Stream& s) {
  if (!s.allows_compression || s.dict.find("Filter")) return {};
  uLongf bound = compressBound(static_cast<uLong>(s.content.size()));
  std::string packed(bound, '\0');
  int rc =
      compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                reinterpret_cast<const Bytef*>(s.content.data()), static_cast<uLong>(s.content.size()), 9);
  if (rc != Z_OK)
    return std::unexpected(Error::io({error::IoError::Kind::Other, "compressing a stream failed"}));
  packed.resize(bound);
  // Worth it only when it saves more than the bytes of the Filter entry.
  if (packed.size() + 19 >= s.content.size()) return {};
  s.dict.set("Filter", Object::name("FlateDecode"));
  set_content(s, std::move(packed));
  return {};
}

}  // namespace object

namespace filters::png {

std::expected<std::string, Error> decode_rows(std::string_view data, std::size_t bytes_per_pixel,
                                              std::size_t bytes_per_row) {
  // The distance to the left neighbor is kept within the row and at least 1, so that the neighbor
  // of byte i always comes before i.
  std::size_t bpp = std::min(bytes_per_pixel, bytes_per_row);
  if (bpp == 0) bpp = 1;
  std::string out;
  out.reserve(data.size());
  // The first row has no row above it and is decoded against zeros.
  std::vector<unsigned char> prev(bytes_per_row, 0), cur(bytes_per_row, 0);
  std::size_t pos = 0;
  while (pos < data.size()) {
    unsigned type = static_cast<unsigned char>(data[pos++]);
    if (type > 4) {
      error::IoError e{error::IoError::Kind::InvalidData,
                       "invalid PNG filter type (" + std::to_string(type) + ")"};
      return std::unexpected(Error::io(e));
    }
    // Unlike the TIFF branch, a short last row is an error here and the rows already decoded are
    // dropped.
    if (data.size() - pos < bytes_per_row)
      return std::unexpected(Error::io({error::IoError::Kind::UnexpectedEof, "failed to fill whole buffer"}));
    std::memcpy(cur.data(), data.data() + pos, bytes_per_row);
    pos += bytes_per_row;
    // a is the byte one pixel to the left, b the one above and c the one above a. cur is decoded
    // in place, so a is already restored, as the filters require. Sums are taken in unsigned and
    // wrap to a byte when stored.
    for (std::size_t i = 0; i < bytes_per_row; ++i) {
      unsigned a = i >= bpp ? cur[i - bpp] : 0;
      unsigned b = prev[i];
      unsigned c = i >= bpp ? prev[i - bpp] : 0;
      unsigned x = cur[i];
      switch (type) {
        case 1: x += a; break;
        case 2: x += b; break;
        case 3: x += (a + b) / 2; break;
        case 4: {
          // Picks the neighbor closest to a + b - c, with ties going to a, then b. Example: a =
          // 10, b = 20, c = 15 gives p = 15 and distances 5, 5 and 0, so c is added.
          int p = static_cast<int>(a) + static_cast<int>(b) - static_cast<int>(c);
          int pa = std::abs(p - static_cast<int>(a));
          int pb = std::abs(p - static_cast<int>(b));
          int pc = std::abs(p - static_cast<int>(c));
          x += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: break;
      }
      cur[i] = static_cast<unsigned char>(x);
    }
    out.append(reinterpret_cast<const char*>(cur.data()), bytes_per_row);
    // The finished row becomes the row above; the old one is overwritten in full by the next
    // memcpy.
    std::swap(prev, cur);
  }
  return out;
}

}  // namespace filters::png

}  // namespace folivar
