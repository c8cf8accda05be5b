#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "folivar/filters.hpp"
#include "folivar/stream_budget.hpp"

using namespace folivar;

namespace {

std::string zlib_compress(std::string_view s) {
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(), 9);
  out.resize(n);
  return out;
}

std::string brotli(std::string_view s) {
  std::size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 64;
  std::string out(n, '\0');
  BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const uint8_t*>(s.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

Stream stream(std::string content, Object filter, std::optional<Object> parms = std::nullopt) {
  Dictionary d;
  d.set("Filter", std::move(filter));
  if (parms) d.set("DecodeParms", std::move(*parms));
  return object::new_stream(std::move(d), std::move(content));
}

Dictionary params(std::initializer_list<std::pair<const char*, std::int64_t>> kv) {
  Dictionary d;
  for (auto& [k, v] : kv) d.set(k, Object::integer(v));
  return d;
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace

TEST(FolivarFilters, UnfilteredAndUnknown) {
  Stream s = object::new_stream({}, "raw");
  EXPECT_EQ(*object::decompressed_content(s, std::nullopt), "raw");
  s.dict.set("Filter", Object(Array{}));
  EXPECT_EQ(*object::decompressed_content(s, std::nullopt), "raw");
  s.dict.set("Filter", Object::integer(3));
  EXPECT_EQ(*object::decompressed_content(s, std::nullopt), "raw");
  for (const char* name : {"AHx", "DCTDecode", "Crypt"}) {
    auto r = object::decompressed_content(stream("x", Object::name(name)), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "missing feature of folivar: decompression algorithms");
  }
}

TEST(FolivarFilters, Flate) {
  std::string text(1000, 'a');
  std::string z = zlib_compress(text);
  EXPECT_EQ(*object::flate_decode(z, std::nullopt), text);
  // Raw DEFLATE behind two bytes that are no zlib header.
  std::string raw = z.substr(2, z.size() - 6);
  EXPECT_EQ(*object::flate_decode("\x01\x02" + raw, std::nullopt), text);
  // Truncated: what was decoded stands.
  auto part =
      object::flate_decode(zlib_compress(std::string(100000, 'q') + "tail").substr(0, 60), std::nullopt);
  ASSERT_TRUE(part);
  EXPECT_GT(part->size(), 0u);
  EXPECT_LT(part->size(), 100004u);
  EXPECT_EQ(*object::flate_decode(z, 1000), text);
  EXPECT_EQ(object::flate_decode(z, 999).error().cause_message(),
            "decompressed output exceeded the 999-byte limit (possible decompression bomb)");
}

TEST(FolivarFilters, LzwAndEarlyChange) {
  // "-----A---B" from the PDF reference, early change 1.
  std::string enc = bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01});
  EXPECT_EQ(*object::lzw_decode(enc, nullptr, std::nullopt), "-----A---B");
  EXPECT_EQ(object::lzw_decode(enc, nullptr, 5).error().filter.limit, 5u);
  // Truncated input returns what was decoded.
  EXPECT_EQ(*object::lzw_decode(enc.substr(0, 4), nullptr, std::nullopt), "---");
}

TEST(FolivarFilters, BrotliAndLargeWindowHeader) {
  std::string text(5000, 'b');
  EXPECT_EQ(*object::brotli_decode(brotli(text), std::nullopt), text);
  EXPECT_EQ(object::brotli_decode(brotli(text), 4999).error().filter.limit, 4999u);
  auto bad = object::brotli_decode("\x1b\xff\xff\xff\xff", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, error::Kind::InvalidStream);
  EXPECT_TRUE(bad.error().text.starts_with("Brotli decompression failed: "));
  std::string large = bytes({0x11, 25, 0, 0});
  EXPECT_TRUE(object::brotli_decode(large, 100).error().is_memory_limit());
  EXPECT_FALSE(object::brotli_decode(large, std::nullopt).error().is_memory_limit());
  EXPECT_FALSE(object::brotli_decode(bytes({0x11, 24, 0, 0}), 100).error().is_memory_limit());
}

TEST(FolivarFilters, Ascii85HexRunLength) {
  struct Case {
    const char* filter;
    std::string input;
    std::optional<std::string> output;
    const char* error;
  };
  const Case cases[] = {
      {"ASCII85Decode", "87cURD]i,\"Ebo80~>", "Hello World!", ""},
      {"ASCII85Decode", "z~>", std::string(4, '\0'), ""},
      {"ASCII85Decode", "!!z", std::nullopt,
       "decoding ASCII85 failed: z character is not allowed in the middle of a group"},
      {"ASCII85Decode", "87cURD~>\nxx", "Hell", ""},
      {"ASCII85Decode", "!", "", ""},
      {"ASCII85Decode", "u", std::nullopt, "decoding ASCII85 failed: group value out of range"},
      {"ASCIIHexDecode", "4", "\x40", ""},
      {"ASCIIHexDecode", "41 42>zz", "AB", ""},
      {"ASCIIHexDecode", "4G", std::nullopt, "decoding ASCIIHex failed: invalid hexadecimal character"},
      {"RunLengthDecode", bytes({0x81, 0x41}), std::string(128, 'A'), ""},
      {"RunLengthDecode", bytes({0x02, 0x41}), "A", ""},
      {"RunLengthDecode", bytes({0x00, 0x41, 0x80, 0x00, 0x42}), "A", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.input);
    auto r = object::decode_filter(c.filter, c.input, nullptr, std::nullopt);
    if (c.output) {
      ASSERT_TRUE(r) << r.error().cause_message();
      EXPECT_EQ(*r, *c.output);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().cause_message(), c.error);
    }
  }
}

TEST(FolivarFilters, ChainParametersAndPredictors) {
  // Predictor 12 after FlateDecode only, with one DecodeParms for the chain.
  std::string rows = bytes({2, 1, 1, 1, 1, 2, 1, 1, 1, 1});
  std::string hex;
  std::string z = zlib_compress(rows);
  for (unsigned char c : z) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  Stream s = stream(hex, Object(Array{Object::name("ASCIIHexDecode"), Object::name("FlateDecode")}),
                    Object(params({{"Predictor", 12}, {"Columns", 4}})));
  EXPECT_EQ(*object::decompressed_content(s, std::nullopt), bytes({1, 1, 1, 1, 2, 2, 2, 2}));
  // DecodeParms [null <<...>>]: the first step gets none.
  Stream s2 = stream(hex, Object(Array{Object::name("ASCIIHexDecode"), Object::name("FlateDecode")}),
                     Object(Array{Object::null(), Object(params({{"Predictor", 12}, {"Columns", 4}}))}));
  EXPECT_EQ(*object::decompressed_content(s2, std::nullopt), bytes({1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(FolivarPredictor, TiffAndPng) {
  auto P = [](std::initializer_list<std::pair<const char*, std::int64_t>> kv) { return params(kv); };
  Dictionary tiff = P({{"Predictor", 2}, {"Colors", 3}, {"Columns", 2}});
  EXPECT_EQ(*object::apply_predictor(bytes({1, 2, 3, 4, 5, 6}), &tiff), bytes({1, 2, 3, 5, 7, 9}));
  Dictionary tiff3 = P({{"Predictor", 2}, {"BitsPerComponent", 3}});
  EXPECT_EQ(object::apply_predictor("ab", &tiff3).error().cause_message(),
            "applying the stream predictor failed: TIFF Predictor 2 supports only 1-, 2-, 4-, 8- or 16-bit "
            "components");
  Dictionary tiff0 = P({{"Predictor", 2}, {"BitsPerComponent", 0}, {"Columns", 8}});
  // 1-bit samples: each bit adds the one before it (xor).
  EXPECT_EQ(*object::apply_predictor(bytes({0x80}), &tiff0), bytes({0xFF}));
  Dictionary tiff16 = P({{"Predictor", 2}, {"BitsPerComponent", 16}, {"Columns", 2}});
  EXPECT_EQ(*object::apply_predictor(bytes({0x00, 0xFF, 0x00, 0x01}), &tiff16),
            bytes({0x00, 0xFF, 0x01, 0x00}));

  Dictionary png = P({{"Predictor", 12}, {"Columns", 5}});
  EXPECT_EQ(object::apply_predictor(bytes({2, 1, 1, 1, 1}), &png).error().cause_message(),
            "applying the stream predictor failed: incomplete PNG predictor row");
  EXPECT_EQ(*object::apply_predictor(bytes({2, 1, 1, 1, 1, 1}), &png), bytes({1, 1, 1, 1, 1}));
  EXPECT_EQ(object::apply_predictor(bytes({5, 1, 1, 1, 1, 1}), &png).error().io_error.text,
            "invalid PNG filter type (5)");
  EXPECT_EQ(object::apply_predictor(bytes({0, 1, 1, 1, 1, 1, 0, 1}), &png).error().io_error.text,
            "failed to fill whole buffer");
  // Paeth and Average against a known row.
  Dictionary png3 = P({{"Predictor", 15}, {"Columns", 3}});
  EXPECT_EQ(*object::apply_predictor(bytes({0, 10, 20, 30, 4, 1, 1, 1, 3, 0, 0, 0}), &png3),
            bytes({10, 20, 30, 11, 21, 31, 5, 13, 22}));
  Dictionary cols0 = P({{"Predictor", 12}, {"Columns", -3}});
  EXPECT_EQ(*object::apply_predictor(bytes({1, 5, 1, 6}), &cols0), bytes({5, 6}));
  Dictionary huge =
      P({{"Predictor", 12}, {"Columns", std::int64_t{1} << 40}, {"Colors", std::int64_t{1} << 30}});
  EXPECT_EQ(object::apply_predictor("abc", &huge).error().cause_message(),
            "applying the stream predictor failed: predictor row size overflows");
  Dictionary p1 = P({{"Predictor", 1}});
  EXPECT_EQ(*object::apply_predictor("abc", &p1), "abc");
  Dictionary preal;
  preal.set("Predictor", Object::real(12));
  EXPECT_EQ(*object::apply_predictor("abc", &preal), "abc");
}

TEST(FolivarPredictor, PaethTiesPreferLeftThenAbove) {
  // One byte per pixel, two pixels per row. In the second row's second pixel the left
  // neighbour a is 0, above b is 3 and above-left c is 2 (first case: a ties with c, a
  // wins) or 1 (second case: b ties with c, b wins).
  Dictionary png = params({{"Predictor", 15}, {"Columns", 2}});
  EXPECT_EQ(*object::apply_predictor(bytes({0, 2, 3, 4, 254, 5}), &png), bytes({2, 3, 0, 5}));
  EXPECT_EQ(*object::apply_predictor(bytes({0, 1, 3, 4, 255, 5}), &png), bytes({1, 3, 0, 8}));
}
