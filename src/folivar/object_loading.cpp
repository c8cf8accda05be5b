// Reading every object of a file from its cross-reference entries, expanding
// object streams and completing deferred streams; fetching one object early.
#include <algorithm>
#include <mutex>

#include "folivar/reader.hpp"

namespace folivar::reader {

namespace {

// The text for later requests to a container whose failure is already cached; the first request
// returns the underlying error instead.
std::string container_failed(std::uint32_t c) {
  return "object stream " + std::to_string(c) + " 0 R failed to decode";
}

// Parses the object at a Normal entry's offset within its end bound.
std::expected<parser::IndirectObject, Error> parse_at(Reader& reader, std::uint64_t offset,
                                                      std::optional<ObjectId> expected, VisitedSet& visited) {
  auto bound = end_bound(reader, offset);
  if (!bound) return std::unexpected(bound.error());
  std::string_view slice = reader.input.substr(static_cast<std::size_t>(offset));
  // The slice runs to the end of the input, and the parser is told how many bytes at its tail lie
  // beyond the bound. With 1000 bytes of input and a bound of 400, 600 are excluded.
  std::uint64_t excluded = reader.input.size() - *bound;
  auto o = parser::indirect_object(slice, offset, expected, &reader, visited, true, excluded);
  if (!o) return std::unexpected(o.error());
  // The parser counts from the start of the slice. Adding the offset makes the position one in the
  // whole input, as load_objects expects when it completes a stream.
  if (auto st = o->object.if_stream(); st && st->start_position) *st->start_position += offset;
  return o;
}

}  // namespace

// The nearest of three limits: the end of the input, the next known object offset and the
// cross-reference start if it lies further on. With 1000 bytes, objects at 100 and 400 and the
// section at 900, offset 100 gives 400 and offset 400 gives 900. An offset equal to the input's
// length passes and leaves an empty range.
std::expected<std::uint64_t, Error> end_bound(const Reader& reader, std::uint64_t offset) {
  const std::uint64_t len = reader.input.size();
  if (len < offset) return std::unexpected(Error::invalid_offset(offset));
  std::uint64_t bound = len;
  // Needs object_offsets in ascending order. upper_bound skips the offset itself, which would
  // otherwise bound the object to nothing.
  auto it = std::upper_bound(reader.object_offsets.begin(), reader.object_offsets.end(), offset);
  if (it != reader.object_offsets.end()) bound = std::min(bound, *it);
  if (reader.document.xref_start > offset) bound = std::min(bound, reader.document.xref_start);
  return bound;
}

// Handles only entries with an offset of their own; compressed ones come from their containers in
// load_objects. No id is demanded, so the result carries the id that the parser reports, and a
// failed parse just yields nothing.
std::optional<std::pair<ObjectId, Object>> load_entry(Reader& reader, std::uint32_t, const XrefEntry& entry) {
  auto normal = std::get_if<XrefNormal>(&entry);
  if (!normal) return std::nullopt;
  VisitedSet visited;
  auto o = parse_at(reader, normal->offset, std::nullopt, visited);
  if (!o) return std::nullopt;
  return std::pair{o->id, std::move(o->object)};
}

// Fetches one object without needing load_objects to have run. A compressed entry first fetches
// its container through this same function: for object 7 inside container 3, visited grows to 7
// and then 3. Ids are not taken out again on return, so a caller that shares one set across
// fetches cannot ask for the same id twice.
std::expected<std::pair<ObjectId, Object>, Error> fetch_object(Reader& reader, ObjectId id,
                                                               VisitedSet& visited) {
  if (visited.contains(id)) return std::unexpected(Error::reference_cycle(id));
  // A chain of Lengths (or containers) that refer onwards ends here instead
  // of growing the stack.
  if (visited.size() >= kMaxFetchDepth) return std::unexpected(Error::reference_limit());
  visited.insert(id);
  const auto& entries = reader.document.reference_table.entries;
  auto it = entries.find(id.number);
  if (it == entries.end()) return std::unexpected(Error::missing_xref_entry());
  const XrefEntry& entry = it->second;
  std::optional<std::pair<ObjectId, Object>> result;
  if (auto c = std::get_if<XrefCompressed>(&entry)) {
    const std::uint32_t container = c->container;
    std::shared_ptr<const ObjectStream> stream;
    bool known = false;
    {
      // The lock covers only the cache access. It must be free before the nested fetch below,
      // which may take it again.
      std::lock_guard g(reader.cache_lock);
      auto ci = reader.object_stream_cache.find(container);
      if (ci != reader.object_stream_cache.end()) {
        known = true;
        stream = ci->second;
      }
    }
    // A null entry marks a container that failed before, so it is not decoded again for each of
    // its members.
    if (known && !stream) return std::unexpected(Error::invalid_object_stream(container_failed(container)));
    if (!known) {
      auto record_failure = [&] {
        std::lock_guard g(reader.cache_lock);
        reader.object_stream_cache.emplace(container, nullptr);
      };
      auto got = fetch_object(reader, ObjectId{container, 0}, visited);
      if (!got) {
        // These two errors depend on the path that led here, not on the container. Recording them
        // would block later fetches that arrive by another path.
        if (got.error().kind == error::Kind::ReferenceCycle ||
            got.error().kind == error::Kind::ReferenceLimit)
          return std::unexpected(got.error());
        record_failure();
        return std::unexpected(got.error());
      }
      const Stream* st = got->second.if_stream();
      if (!st) {
        record_failure();
        return std::unexpected(Error::object_type("Stream", type_name(got->second)));
      }
      auto decoded = object_stream::decode(*st, reader.decompression_cap);
      if (!decoded) {
        record_failure();
        return std::unexpected(decoded.error());
      }
      stream = std::make_shared<const ObjectStream>(std::move(*decoded));
      std::lock_guard g(reader.cache_lock);
      // emplace keeps an entry that another thread may have stored meanwhile; this call goes on
      // with its own decoded copy.
      reader.object_stream_cache.emplace(container, stream);
    }
    auto mi = stream->objects.find(id);
    if (mi == stream->objects.end()) return std::unexpected(Error::missing_xref_entry());
    // The member is copied, as the cached stream is shared. It is not decrypted here: a container
    // read at an offset went through decrypt_fetched in its own fetch.
    result.emplace(id, mi->second);
  } else if (auto n = std::get_if<XrefNormal>(&entry)) {
    // A reference with another generation than the entry's counts as missing.
    if (n->generation != id.generation) return std::unexpected(Error::missing_xref_entry());
    auto o = parse_at(reader, n->offset, id, visited);
    if (!o) return std::unexpected(o.error());
    result.emplace(id, std::move(o->object));
    if (auto d = decrypt_fetched(reader, id, result->second); !d) return std::unexpected(d.error());
  } else {
    return std::unexpected(Error::missing_xref_entry());
  }
  return std::move(*result);
}

// Works in three steps: read every entry, store the results, then fill in streams that came back
// empty. An object that cannot be read is skipped without an error, so callers must check
// completeness themselves.
void load_objects(Reader& reader) {
  Document& doc = reader.document;
  // Maps each compressed object number to the container its entry names, for
  // keep_object_stream_member to judge the members by.
  std::map<std::uint32_t, std::uint32_t> compressed;
  for (auto& [n, e] : doc.reference_table.entries)
    if (auto c = std::get_if<XrefCompressed>(&e)) compressed.emplace(n, c->container);

  std::vector<std::pair<ObjectId, Object>> collected;
  std::vector<std::pair<ObjectId, Object>> members;
  std::vector<ObjectId> empty_streams;
  for (auto& [n, e] : doc.reference_table.entries) {
    auto loaded = load_entry(reader, n, e);
    if (!loaded) continue;
    auto& [id, obj] = *loaded;
    if (const Stream* st = obj.if_stream(); st && dictionary::has_type(st->dict, "ObjStm")) {
      auto decoded = object_stream::decode(*st, reader.decompression_cap);
      // A container that fails to decode is dropped altogether; one that decodes is itself stored
      // along with its members.
      if (!decoded) continue;
      for (auto& [mid, mobj] : decoded->objects)
        if (keep_object_stream_member(compressed, id.number, mid.number))
          members.emplace_back(mid, std::move(mobj));
    } else if (st && st->content.empty()) {
      empty_streams.push_back(id);
    }
    // st points into obj, so this move has to come after its last use.
    collected.emplace_back(id, std::move(obj));
  }
  // Objects read at their own offset go in first and replace what is there. Members follow with
  // try_emplace, so they never displace such an object, and of two members with one id the first
  // stays.
  for (auto& [id, obj] : collected) doc.objects.insert_or_assign(id, std::move(obj));
  for (auto& [id, obj] : members) doc.objects.try_emplace(id, std::move(obj));

  // Runs after all objects are stored, because Length may be a reference to an object read later.
  // Whenever a step fails, the stream stays as it was, with empty content.
  for (ObjectId id : empty_streams) {
    auto target = document::get_object_mut(doc, id);
    if (!target) continue;
    Stream* st = (*target)->if_stream();
    if (!st) continue;
    const Object* length = st->dict.find("Length");
    if (!length) continue;
    auto resolved = document::dereference(doc, *length);
    if (!resolved) continue;
    const std::int64_t* len = resolved->second->if_integer();
    if (!len) continue;
    if (!st->start_position) continue;  // "missing start position"
    if (*len < 0) continue;             // "negative stream length."
    std::uint64_t start = *st->start_position;
    // Copied out because len may point at the Length inside this very dictionary, which
    // set_content replaces.
    std::uint64_t size = static_cast<std::uint64_t>(*len);
    // Comparing against the remaining bytes avoids a sum that could overflow. With 1000 bytes of
    // input and a start of 950, a Length of 50 fits and 60 is refused.
    if (start > reader.input.size() || size > reader.input.size() - start)
      continue;  // "stream extends after document end."
    std::string data(reader.input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size)));
    object::set_content(*st, std::move(data));
    st->start_position.reset();
  }
}

}  // namespace folivar::reader
