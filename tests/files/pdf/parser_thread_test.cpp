// Passes of the object library on the "pdf-parser" thread: shared budget, caps and aborts.
#include "files/pdf/runner/parser_thread.hpp"

#include <pthread.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "folivar/creator.hpp"
#include "folivar/filters.hpp"

namespace files::pdf::parser {
namespace {

std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            data.size(), 9);
  out.resize(size);
  return out;
}

// A PDF whose objects 2.. are Flate streams each decoding to `stream_bytes` bytes.
std::string pdf_with_streams(std::size_t streams, std::size_t stream_bytes) {
  const std::string packed = deflate(std::string(stream_bytes, 'a'));
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  offsets.push_back(out.size());
  out += "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  for (std::size_t i = 0; i < streams; ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n<< /Length {} /Filter /FlateDecode >>\nstream\n", i + 2, packed.size());
    out += packed;
    out += "\nendstream\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (std::size_t o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return out;
}

// Decodes every stream of the file inside the pass frame; the result is the bytes decoded.
std::expected<std::uint64_t, folivar::Error> decode_all(const folivar::StreamBudget& budget,
                                                        std::string_view bytes) {
  return pass_frame<std::uint64_t, folivar::Error>(
      budget, bytes, files::library_error_of,
      [](folivar::Error e) { return e; },
      [](folivar::Document& doc) -> std::expected<std::uint64_t, folivar::Error> {
        std::uint64_t total = 0;
        for (const auto& [id, object] : doc.objects) {
          if (const auto* s = object.if_stream()) {
            auto content = folivar::object::decompressed_content(*s, std::nullopt);
            if (!content) return std::unexpected(content.error());
            total += content->size();
          }
        }
        return total;
      });
}

using Pass = std::function<std::expected<std::uint64_t, folivar::Error>(const folivar::StreamBudget&,
                                                                        std::string_view)>;

TEST(ParserThread, RunsNamedWithALargeStack) {
  std::string name;
  std::size_t stack = 0;
  auto r = run_parser_thread<std::uint64_t, folivar::Error>(
      "", Pass([&](const folivar::StreamBudget&,
                   std::string_view) -> std::expected<std::uint64_t, folivar::Error> {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return 1;
      }));
  ASSERT_TRUE(r);
  EXPECT_EQ(name, "pdf-parser");
  EXPECT_GE(stack, kParserStackSize);
}

TEST(ParserThread, FreshBudgetCapsEachStreamAndTheWholeJob) {
  auto one_large =
      run_parser_thread<std::uint64_t, folivar::Error>(pdf_with_streams(1, 9 << 20), Pass(decode_all));
  ASSERT_FALSE(one_large);
  EXPECT_TRUE(one_large.error().is_memory_limit()) << one_large.error().message();
  auto many_small =
      run_parser_thread<std::uint64_t, folivar::Error>(pdf_with_streams(10, 7 << 20), Pass(decode_all));
  ASSERT_FALSE(many_small);
  EXPECT_TRUE(many_small.error().is_memory_limit()) << many_small.error().message();
  auto fits =
      run_parser_thread<std::uint64_t, folivar::Error>(pdf_with_streams(3, 1 << 20), Pass(decode_all));
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(*fits, 3u << 20);
}

TEST(ParserThread, SharesTheCallersBudgetAndLeavesItsSlotAlone) {
  auto budget = folivar::StreamBudget::create(10 << 20, 8 << 20);
  folivar::stream_budget::ScopedThreadBudget slot(budget);
  auto r = run_parser_thread<std::uint64_t, folivar::Error>(pdf_with_streams(2, 1 << 20), Pass(decode_all));
  ASSERT_TRUE(r);
  EXPECT_EQ(budget.shared->remaining, (10u << 20) - (2u << 20));
  auto held = folivar::stream_budget::swap_thread_budget(folivar::StreamBudget{});
  ASSERT_TRUE(held);
  EXPECT_EQ(held->shared, budget.shared);
  folivar::stream_budget::restore_thread_budget(held);
  // An exhausted budget stays exhausted for every later pass of the job.
  EXPECT_FALSE(
      (run_parser_thread<std::uint64_t, folivar::Error>(pdf_with_streams(1, 9 << 20), Pass(decode_all))));
  auto after = run_parser_thread<std::uint64_t, folivar::Error>(pdf_with_streams(1, 10), Pass(decode_all));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is_memory_limit());
}

TEST(ParserThread, AnAbortedPassIsAnErrorAndTheCallerCarriesOn) {
  auto aborted = run_parser_thread<std::uint64_t, folivar::Error>(
      "", Pass([](const folivar::StreamBudget&,
                  std::string_view) -> std::expected<std::uint64_t, folivar::Error> {
        folivar::creator::panic_id_overflow();
      }));
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().message(), "syntax error in content stream: PDF parser worker panicked");
  using ErasePass =
      std::function<std::expected<int, EraseError>(const folivar::StreamBudget&, std::string_view)>;
  auto erase = run_parser_thread<int, EraseError>(
      "", ErasePass([](const folivar::StreamBudget&, std::string_view) -> std::expected<int, EraseError> {
        throw std::runtime_error("boom");
      }));
  ASSERT_FALSE(erase);
  ASSERT_EQ(erase.error().kind(), EraseError::Pdf);
  EXPECT_NE(erase.error().message().find("PDF parser worker panicked"), std::string::npos)
      << erase.error().message();
}

}  // namespace
}  // namespace files::pdf::parser
