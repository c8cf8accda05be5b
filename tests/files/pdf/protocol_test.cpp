// Frames and messages between the application and the PDF worker.
#include "files/pdf/worker/protocol.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "appdata/json_tree.hpp"
#include "files/pdf/process/worker_main.hpp"

namespace files::pdf::worker {
namespace {

// A temporary file as a descriptor to write frames into and read them back from.
class Scratch {
 public:
  // std::tmpfile opens the file for both reading and writing and has it removed once closed, so
  // one descriptor serves the writer and the reader of a test.
  Scratch() : file_(std::tmpfile()) {}
  ~Scratch() { std::fclose(file_); }
  // The descriptor still belongs to file_, which closes it in the destructor, so callers only
  // borrow it. All input and output goes through the descriptor, never through the stdio buffer.
  int fd() const { return fileno(file_); }
  // Writes the bytes raw, with no frame around them, and leaves the offset at the start so that a
  // reader can begin at once. A failing ASSERT_EQ returns from this function only; the calling
  // test runs on.
  void put(std::string_view bytes) {
    ASSERT_EQ(::write(fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    rewind();
  }
  // Reads and writes on the descriptor move one shared offset, so it has to be set back between
  // writing a frame and reading it.
  void rewind() { ::lseek(fd(), 0, SEEK_SET); }
  // Returns everything in the file from its first byte, wherever the offset stood, and leaves the
  // offset at the end.
  std::string contents() {
    rewind();
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::FILE* file_;
};

// The four-byte length that precedes a frame's body, lowest byte first: 5 becomes 05 00 00 00. The
// braces select the list of characters, so zero bytes are kept and the result is always four bytes
// long.
std::string prefix(std::uint32_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                     static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
}

TEST(WorkerFrames, RoundTripAtTheLimitAndRefusedOneByteAbove) {
  Scratch s;
  FdWriter w(s.fd());
  const std::string body(kMaxMessageFrame, 'x');
  ASSERT_TRUE(write_message(w, body));
  FdReader r(s.fd());
  // Writing left the offset behind the frame; without this the reader would find the end of the
  // file instead of the prefix.
  s.rewind();
  auto read = read_frame(r, kMaxMessageFrame);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), kMaxMessageFrame);

  Scratch t;
  FdWriter w2(t.fd());
  auto refused = write_message(w2, std::string(kMaxMessageFrame + 1, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(refused.error().text, "PDF frame too large");
  EXPECT_EQ(t.contents(), "");  // nothing written

  Scratch u;
  // Only three bytes follow a prefix that announces one byte more than the limit. InvalidData
  // instead of UnexpectedEof therefore shows that the length is judged before the body is read.
  u.put(prefix(kMaxMessageFrame + 1) + "abc");
  FdReader r2(u.fd());
  auto too_large = read_frame(r2, kMaxMessageFrame);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(too_large.error().text, "PDF frame too large");
}

TEST(WorkerFrames, TruncatedFramesEndEarly) {
  struct Case {
    std::string bytes;
  } cases[] = {{""}, {"\x01\x00"}, {prefix(kMaxMessageFrame) + "0123456789"}, {prefix(5) + "abc"}};
  // The input ends before the prefix, inside it, or inside the body: the last case announces 5
  // bytes and holds 3. An empty input counts as an early end too, not as an empty frame.
  for (const auto& c : cases) {
    Scratch s;
    s.put(c.bytes);
    FdReader r(s.fd());
    auto read = read_frame(r, kMaxMessageFrame);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, IoErrorKind::UnexpectedEof) << c.bytes.size();
  }
}

TEST(WorkerFrames, PdfFrameLimitIsSeparate) {
  Scratch s;
  // This body is ten bytes longer than a message may be. It is accepted because the limit is the
  // one the caller passes to read_frame, so each call has to name the limit for the kind of frame
  // it expects.
  s.put(prefix(kMaxMessageFrame + 10) + std::string(kMaxMessageFrame + 10, 'p'));
  FdReader r(s.fd());
  auto read = read_frame(r, kMaxPdfFrame);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), kMaxMessageFrame + 10);
}

TEST(WorkerMessages, RequestsRoundTrip) {
  // The bytes FF and FE never occur in UTF-8, so this path could not travel as a JSON string. It
  // survives because a path is sent as an array of byte values.
  const std::string odd_path = std::string("/tmp/\xff\xfe-not-utf8 \"q\".pdf");
  const Request requests[] = {
      OpenRequest{odd_path, PdfOutputMode::Bilingual},
      OpenRequest{"/a.pdf", PdfOutputMode::Layout},
      OpenRequest{"/a.pdf", PdfOutputMode::TextOnly},
      ReviewRequest{
          Targets{{std::string("eins"), std::nullopt, std::string("tab\there \"\\\x01 日本")}, "de"}},
      SaveRequest{Targets{{}, "ja"}},
      RetainedRequest{},
  };
  for (const auto& request : requests) {
    const std::string body = encode_request(request);
    auto back = decode_request(body);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(back) << body << ": " << back.error().text;
    EXPECT_EQ(*back, request) << body;
  }
  // A round trip alone would still pass if the encoder and the decoder changed together, so the
  // exact text is fixed as well. The path "/a" is sent as its bytes 47 and 97.
  EXPECT_EQ(encode_request(OpenRequest{"/a", PdfOutputMode::TextOnly}),
            R"({"Open":{"path":{"Unix":[47,97]},"mode":"TextOnly"}})");
  EXPECT_EQ(encode_request(ReviewRequest{Targets{{std::string("a\n\x1f"), std::nullopt}, "fr"}}),
            "{\"Review\":{\"text\":[\"a\\n\\u001f\",null],\"language\":\"fr\"}}");
}

TEST(WorkerMessages, RepliesRoundTrip) {
  // The counters differ from one another so that two fields swapped in encoding or decoding would
  // make the comparison fail.
  LayoutSummary summary{{PageSummary{PageKind::Supplement, 1, 2, 3, 4, 5, true}}, true, {}};
  LayoutSummary noted = summary;
  noted.notes = {"page 1: unsupported font F1", "page 2: \"quoted\" \xC3\xA9"};
  const Reply replies[] = {
      Reply(Response(Saved{noted})),
      Reply(Response(Opened{{Unit{"Hello", 1}, Unit{"Zweite Seite", 2}}})),
      Reply(Response(Reviewed{ReviewResult{{std::string("x"), std::nullopt}, true, false}})),
      Reply(Response(Saved{std::nullopt})),
      Reply(Response(Saved{summary})),
      Reply(WorkerErrorKind::Export),
      Reply(Response(Retained{RetainedParts{0, false, true, false, true, true, false}})),
  };
  for (const auto& reply : replies) {
    const std::string body = encode_reply(reply);
    auto back = decode_reply(body);
    ASSERT_TRUE(back) << body << ": " << back.error().text;
    EXPECT_EQ(*back, reply) << body;
  }
  EXPECT_EQ(encode_reply(Reply(WorkerErrorKind::Limit)), R"({"Err":"Limit"})");
  // A request without fields is a bare JSON string, not an object with one member.
  EXPECT_EQ(encode_request(RetainedRequest{}), R"("Retained")");
  // The initializer sets the first three members only. The others are still written out, as false.
  EXPECT_EQ(encode_reply(Reply(Response(Retained{RetainedParts{0, false, true}}))),
            R"({"Ok":{"Retained":{"comments":0,"revisions":false,"properties":true,"bookmarks":false,)"
            R"("attachments":false,"annotations":false,"charts_and_smartart":false}}})");
  EXPECT_EQ(encode_reply(Reply(Response(Saved{}))), R"({"Ok":{"Saved":null}})");
  // A summary without notes is written as before; one with notes lists them last.
  EXPECT_EQ(encode_reply(Reply(Response(Saved{LayoutSummary{{}, false, {}}}))),
            R"({"Ok":{"Saved":{"pages":[],"fallback":false}}})");
  EXPECT_EQ(encode_reply(Reply(Response(Saved{LayoutSummary{{}, false, {"page 1: x"}}}))),
            R"({"Ok":{"Saved":{"pages":[],"fallback":false,"notes":["page 1: x"]}}})");
  EXPECT_EQ(encode_reply(Reply(Response(Opened{{Unit{"é", 3}}}))),
            R"({"Ok":{"Opened":[{"text":"é","page":3}]}})");
  // Every byte of a unit is written as the shared JSON writer writes it.
  std::string every_byte;
  // Includes bytes that are not valid UTF-8, which is why the expected text is built with
  // append_string instead of being spelled out.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  for (const std::string& text : {every_byte, std::string("\"\\plain\n"), std::string()}) {
    std::string expected = R"({"Ok":{"Opened":[{"text":)";
    appdata::json_tree::append_string(expected, text);
    expected += R"(,"page":18446744073709551615}]}})";
    // The page is 2^64 - 1, the largest unsigned 64-bit value. Formatting it as a signed number or
    // by way of a double would not give these digits.
    EXPECT_EQ(encode_reply(Reply(Response(Opened{{Unit{text, 18446744073709551615u}}}))), expected);
  }
}

TEST(WorkerMessages, UnreadableMessages) {
  struct Case {
    std::string body;
    IoErrorKind kind;
  } cases[] = {
      {"", IoErrorKind::UnexpectedEof},
      {R"({"Open":{"path":{"Unix":[47]},"mode":"Bilin)", IoErrorKind::UnexpectedEof},
      {R"({"Open":{"path":{"Unix":[47]},"mode":"Bilingual"}} x)", IoErrorKind::InvalidData},
      {R"({"Open":{"path":{"Windows":[47]},"mode":"Bilingual"}})", IoErrorKind::InvalidData},
      {R"({"Open":{"path":{"Unix":[256]},"mode":"Bilingual"}})", IoErrorKind::InvalidData},
      {R"({"Open":{"path":{"Unix":[-1]},"mode":"Bilingual"}})", IoErrorKind::InvalidData},
      {R"({"Open":{"path":{"Unix":[47]},"mode":"Sideways"}})", IoErrorKind::InvalidData},
      {R"({"Open":{"path":{"Unix":[47]}}})", IoErrorKind::InvalidData},
      {R"({"Open":{"path":{"Unix":[47]},"mode":"Layout","mode":"Layout"}})", IoErrorKind::InvalidData},
      {R"({"Review":{"text":[1],"language":"de"}})", IoErrorKind::InvalidData},
      {R"({"Review":{"text":[],"language":"de"},"Save":{"text":[],"language":"de"}})",
       IoErrorKind::InvalidData},
      {R"({"Close":null})", IoErrorKind::InvalidData},
      {R"("Open")", IoErrorKind::InvalidData},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
       IoErrorKind::InvalidData},
  };
  // Text that stops too soon, empty or cut inside a string, is UnexpectedEof. Complete text of the
  // wrong shape is InvalidData: trailing characters, a byte value of 256 or -1, an unknown name, a
  // missing or repeated member, or two requests in one object.
  for (const auto& c : cases) {
    auto r = decode_request(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.body << ": " << r.error().text;
  }
  // A page must be a whole number and not negative, an error name must be known, a flag must be a
  // boolean and not 1, and a page summary may not leave out its counters.
  const std::string bad_replies[] = {R"({"Ok":{"Opened":[{"text":"a","page":1.5}]}})",
                                     R"({"Ok":{"Opened":[{"text":"a","page":-1}]}})", R"({"Err":"Nope"})",
                                     R"({"Ok":{"Reviewed":{"targets":[],"has_changes":1,"check_pdf":true}}})",
                                     R"({"Ok":{"Saved":{"pages":[{"kind":"Layout"}],"fallback":false}}})"};
  for (const auto& body : bad_replies) EXPECT_FALSE(decode_reply(body)) << body;
}

TEST(WorkerMessages, UnknownMembersAreSkippedAndOrderIsFree) {
  // The unknown member holds an object with an array inside, so skipping it means passing over a
  // whole nested value. The mode stands before the path here, the reverse of the order the encoder
  // writes.
  auto r = decode_request(R"( {"Open":{"mode":"Layout","extra":{"deep":[1,2]},"path":{"Unix":[47,120]}}} )");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Request(OpenRequest{"/x", PdfOutputMode::Layout}));
  auto reply = decode_reply(R"({"Ok":{"Opened":[{"page":2,"note":"n","text":"t"}]}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply(Response(Opened{{Unit{"t", 2}}})));
}

// The Opened reply as the worker writes it is read without a JSON tree; the
// same text in any other form (here with a space, which only the general
// reader takes) reads the same, and what the general reader refuses stays refused.
TEST(WorkerMessages, WrittenOpenedRepliesReadAsTheGeneralReaderReadsThem) {
  // Turns {"Ok" into { "Ok", which is the same JSON but no longer the exact form the worker
  // writes. The body is taken by value, so the caller's string stays as it was for the first
  // reading.
  const auto spaced = [](std::string body) { return body.insert(1, " "); };
  for (const std::string& body : {
           std::string(R"({"Ok":{"Opened":[]}})"),
           std::string(R"({"Ok":{"Opened":[{"text":"Hello","page":1},{"text":"Zweite Seite","page":2}]}})"),
           std::string(R"({"Ok":{"Opened":[{"text":"q\"b\\s\/n\nt\tr\rb\bf\f","page":7}]}})"),
           std::string(R"({"Ok":{"Opened":[{"text":"日本語 é","page":1234567890123456789}]}})"),
           std::string(R"({"Ok":{"Opened":[{"text":"","page":0}]}})"),
       }) {
    // The bodies cover an empty list, the short escapes, text outside ASCII, an empty text and
    // page 0. Page 1234567890123456789 lies above 2^53, so a reader going through a double would
    // lose digits.
    auto fast = decode_reply(body);
    auto general = decode_reply(spaced(body));
    ASSERT_TRUE(fast) << body;
    ASSERT_TRUE(general) << body;
    EXPECT_EQ(*fast, *general) << body;
  }
  EXPECT_EQ(*decode_reply(R"({"Ok":{"Opened":[{"text":"\u00e9","page":1}]}})"),
            Reply(Response(Opened{{Unit{"é", 1}}})));
  // Each body begins in the written form and then breaks it: a byte that is not UTF-8, a raw
  // control byte, a leading zero, a number above 2^64 - 1, trailing text, a trailing comma, an
  // unknown escape, and a missing end.
  for (const std::string& body : {
           std::string("{\"Ok\":{\"Opened\":[{\"text\":\"\xFF\",\"page\":1}]}}"),
           std::string("{\"Ok\":{\"Opened\":[{\"text\":\"\x01\",\"page\":1}]}}"),
           std::string(R"({"Ok":{"Opened":[{"text":"a","page":01}]}})"),
           std::string(R"({"Ok":{"Opened":[{"text":"a","page":99999999999999999999}]}})"),
           std::string(R"({"Ok":{"Opened":[{"text":"a","page":1}]}}x)"),
           std::string(R"({"Ok":{"Opened":[{"text":"a","page":1},]}})"),
           std::string(R"({"Ok":{"Opened":[{"text":"a\q","page":1}]}})"),
           std::string(R"({"Ok":{"Opened":[{"text":"a","page":1})"),
       })
    EXPECT_FALSE(decode_reply(body)) << body;
}

TEST(WorkerMessages, ReplyChecks) {
  // Two targets, one of them null, so a Reviewed reply needs two entries to be accepted; the table
  // below also tries one with a single entry.
  const Request review = ReviewRequest{Targets{{std::string("a"), std::nullopt}, "de"}};
  const Request save = SaveRequest{Targets{{std::string("a")}, "de"}};
  const Request open = OpenRequest{"/a.pdf", PdfOutputMode::Bilingual};
  auto summary = [](std::size_t pages, std::uint64_t counter) {
    LayoutSummary s;
    // The counter goes into the first and the last numeric field. The table accepts 100 pages with
    // a counter of 400000 and refuses 101 pages or a counter of 400001.
    s.pages.assign(pages, PageSummary{PageKind::Layout, counter, 0, 0, 0, counter, false});
    return Reply(Response(Saved{s}));
  };
  auto with_notes = [](std::size_t notes, std::size_t bytes) {
    LayoutSummary s;
    s.notes.assign(notes, std::string(bytes, 'n'));
    return Reply(Response(Saved{s}));
  };
  // Units of `count` characters each (and a space), all on `page`.
  auto opened = [](std::size_t units, std::size_t count, std::uint64_t page) {
    Opened o;
    // The space shows that the limit is not one of bytes: 400000 units of "x " are 800000 bytes
    // and pass, while two units of 200001 letters, 400002 in all, are refused. Pages 1 and 100
    // pass; 0 and 101 do not.
    o.units.assign(units, Unit{std::string(count, 'x') + " ", page});
    return Reply(Response(o));
  };
  struct Case {
    // Points at one of the three requests above, which several rows share and which outlive the
    // table.
    const Request* request;
    Reply reply;
    bool accepted;
  } cases[] = {
      {&open, opened(4, 100000, 100), true},
      {&open, opened(400000, 1, 1), true},
      {&open, opened(4, 100000, 101), false},
      {&open, opened(1, 1, 0), false},
      {&open, opened(400001, 1, 1), false},
      {&open, opened(2, 200001, 1), false},
      {&review, Reply(Response(Reviewed{ReviewResult{{std::nullopt, std::string("b")}, false, false}})),
       true},
      {&review, Reply(Response(Reviewed{ReviewResult{{std::nullopt}, false, false}})), false},
      {&review, Reply(WorkerErrorKind::MismatchedResults), true},
      {&save, Reply(Response(Opened{})), false},
      {&open, Reply(Response(Saved{})), false},
      {&open, Reply(Response(Opened{})), true},
      {&save, Reply(Response(Saved{})), true},
      {&save, Reply(Response(Retained{})), false},
      {&save, summary(100, 400000), true},
      {&save, summary(101, 0), false},
      {&save, summary(1, 400001), false},
      {&save, with_notes(kMaxSummaryNotes, kMaxSummaryNoteBytes), true},
      {&save, with_notes(kMaxSummaryNotes + 1, 1), false},
      {&save, with_notes(1, kMaxSummaryNoteBytes + 1), false},
  };
  // A response must be of the kind its request asks for, so Opened is refused for a save even when
  // empty. An error reply, here to the review, passes without any results to compare.
  for (const auto& c : cases) {
    auto checked = check_reply(*c.request, c.reply);
    EXPECT_EQ(checked.has_value(), c.accepted) << encode_reply(c.reply);
    if (!checked) {
      EXPECT_EQ(checked.error().kind, IoErrorKind::InvalidData);
    }
  }
}

TEST(WorkerErrors, KindsMapBothWays) {
  // The ten PDF refusals travel under their own names in both directions.
  for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(PdfError::Interactive); ++k) {
    const FileError sent = FileError::pdf(PdfError(static_cast<PdfError::Kind>(k)));
    const WorkerErrorKind kind = kind_of_error(sent);
    // The numeric values must agree, so the first members of WorkerErrorKind have to keep the
    // order of PdfError::Kind. Inserting a kind into just one of the two enums breaks this.
    EXPECT_EQ(static_cast<std::uint8_t>(kind), k);
    const FileError received = file_error_of_kind(kind);
    // Has to stop the test on failure, because the next line dereferences pdf_error().
    ASSERT_EQ(received.kind(), FileError::Pdf);
    EXPECT_EQ(received.pdf_error()->kind(), static_cast<PdfError::Kind>(k));
    EXPECT_EQ(kind_from_name(kind_name(kind)), kind);
  }
  // These errors do not all come back as they were sent. TooLarge and DestinationExists both
  // become Export, and details such as "bad" or "boom" are not part of the kind, so the receiver
  // is left with a general code.
  struct Case {
    FileError sent;
    WorkerErrorKind kind;
    std::string received;
  } cases[] = {
      {FileError::NoTranslation, WorkerErrorKind::NoTranslation, "NoTranslation"},
      {FileError::MismatchedResults, WorkerErrorKind::MismatchedResults, "MismatchedResults"},
      {FileError::PdfWorker, WorkerErrorKind::Worker, "PdfWorker"},
      {FileError::io(IoError::from_errno(ENOENT)), WorkerErrorKind::Io, "PdfWorkerDetail(pdf_io)"},
      {FileError::pdf(PdfError::pdf(PdfiumError{3, "bad"})), WorkerErrorKind::Processing,
       "PdfWorkerDetail(pdf_processing)"},
      {FileError::pdf_panic("boom"), WorkerErrorKind::Panic, "PdfWorkerDetail(pdf_panic)"},
      {FileError::TooLarge, WorkerErrorKind::Export, "PdfWorkerDetail(pdf_export)"},
      {FileError::DestinationExists, WorkerErrorKind::Export, "PdfWorkerDetail(pdf_export)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of_error(c.sent), c.kind);
    const FileError received = file_error_of_kind(c.kind);
    std::string shown;
    // Errors that carry a worker failure are shown by its code; the others, such as NoTranslation,
    // by their debug text. Both forms can then be compared with one expected string.
    if (auto failure = received.worker_failure()) {
      shown = fmt::format("PdfWorkerDetail({})", pdf_worker_failure_code(*failure));
    } else {
      fmt_file_error_debug(received, shown);
    }
    EXPECT_EQ(shown, c.received);
  }
  EXPECT_EQ(kind_from_name("Nope"), std::nullopt);
}

TEST(WorkerReplies, SavedPdfAtTheLimitAndOneByteAbove) {
  // /dev/null takes any amount of data, so a PDF of the full permitted size can be sent without
  // being stored.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  {
    // The block frees this string before the second one of about the same size is allocated.
    std::string pdf(kMaxPdfFrame, 'p');
    FdWriter w(null_fd);
    EXPECT_TRUE(send_saved(w, pdf, std::nullopt));
  }
  ::close(null_fd);
  Scratch s;
  FdWriter w(s.fd());
  std::string pdf(kMaxPdfFrame + 1, 'p');
  // Sending succeeds although the PDF is one byte too large: the refusal travels to the reader as
  // an error reply and is not a failure of the writer.
  ASSERT_TRUE(send_saved(w, pdf, std::nullopt));
  // clear() alone keeps the capacity, so shrink_to_fit() asks for the memory back before the file
  // is read.
  pdf.clear();
  pdf.shrink_to_fit();
  const std::string written = s.contents();
  const std::string expected = R"({"Err":"Limit"})";
  // The reply is 15 bytes long, so the file must hold 0F 00 00 00 and those 15 bytes, 19 in all.
  // Comparing the whole contents also shows that no PDF frame follows the error.
  EXPECT_EQ(written, prefix(static_cast<std::uint32_t>(expected.size())) + expected);
}

}  // namespace
}  // namespace files::pdf::worker
