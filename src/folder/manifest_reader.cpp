#include "folder/manifest_reader.h"

#include <algorithm>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace torvex::pack {

namespace {

constexpr std::string_view DOCUMENT_KEYS[] = {"format", "version", "input", "kind",    "pictureFormat",
                                              "hash",   "entries", "end",   "trailing"};
constexpr std::string_view INPUT_KEYS[] = {"name", "nameBytes", "size", "hash"};
constexpr std::string_view ENTRY_KEYS[] = {"index", "offset", "packedSize", "reserved", "decodedSize",
                                           "kind",  "data",   "dataBytes",  "dataHash", "pictures"};
constexpr std::string_view PICTURE_KEYS[] = {"picture", "file",   "fileBytes", "hash",
                                             "width",   "height", "depth",     "note"};
constexpr std::string_view END_KEYS[] = {"reason", "offset"};
constexpr std::string_view TRAILING_KEYS[] = {"size", "file", "fileBytes", "hash"};

// The keys whose values are objects of the manifest's own, or arrays of them.
struct Child {
  ManifestObject parent;
  std::string_view key;
  bool array;
  ManifestObject object;  // the object, or each element of the array
};
constexpr Child CHILDREN[] = {
    {ManifestObject::document, "input", false, ManifestObject::input},
    {ManifestObject::document, "end", false, ManifestObject::end},
    {ManifestObject::document, "trailing", false, ManifestObject::trailing},
    {ManifestObject::document, "entries", true, ManifestObject::entry},
    {ManifestObject::entry, "pictures", true, ManifestObject::picture},
};

int keyIndex(ManifestObject object, std::string_view key) {
  const std::span<const std::string_view> keys = knownKeys(object);
  const auto at = std::find(keys.begin(), keys.end(), key);
  return at == keys.end() ? -1 : static_cast<int>(at - keys.begin());
}

const Child* childOf(ManifestObject parent, int key) {
  for (const Child& child : CHILDREN) {
    if (child.parent == parent && keyIndex(parent, child.key) == key) return &child;
  }
  return nullptr;
}

// A number literal of digits alone (and a sign): a whole number too large for 64 bits.
bool isWholeLiteral(const std::string& literal) {
  const std::size_t from = !literal.empty() && literal[0] == '-' ? 1 : 0;
  return literal.size() > from && literal.find_first_not_of("0123456789", from) == std::string::npos;
}

// nlohmann-json's text of a syntax error without its own prefixes: "line 3, column 7: ...".
std::string syntaxText(const char* what) {
  std::string text = what;
  if (text.rfind("[json.exception.", 0) == 0 && text.find("] ") != std::string::npos) {
    text.erase(0, text.find("] ") + 2);
  }
  if (text.rfind("parse error ", 0) == 0) text.erase(0, 12);
  if (text.rfind("at ", 0) == 0) text.erase(0, 3);
  constexpr std::size_t SHOWN = 200;
  if (text.size() > SHOWN) {
    std::size_t cut = SHOWN;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

FieldValue valueOf(FieldValue::Type type, int64_t integer = 0, std::string text = {}) {
  return FieldValue{.type = type, .integer = integer, .text = std::move(text)};
}

// One object or array being read. A skipped value has no frame: the reader only counts
// how deep inside it stands.
struct Frame {
  bool array = false;
  ManifestObject object = ManifestObject::document;  // the object's, or the array's elements'
  ObjectFields fields;
  int key = -1;                        // the known key whose value comes next; -1: a value to drop
  uint32_t seen = 0;                   // the known keys met, a bit each
  std::vector<std::size_t> otherKeys;  // the hashes of the other keys met
  int elements = 0;                    // an array's elements so far
  int place = -1;                      // an entry's or picture's place in its array
};

// The SAX handler of both passes.
class FieldReader {
 public:
  // The first pass fills document; the second (document null) reads only the entries.
  FieldReader(DocumentFields* document, EntrySink& sink, ManifestProblem& problem)
      : document_(document), sink_(sink), problem_(problem) {}

  bool null() { return put(valueOf(FieldValue::Type::null)); }
  bool boolean(bool) { return put(valueOf(FieldValue::Type::boolean)); }
  bool number_integer(int64_t value) { return put(valueOf(FieldValue::Type::integer, value)); }
  bool number_unsigned(uint64_t value) {
    if (value <= static_cast<uint64_t>(INT64_MAX)) {
      return put(valueOf(FieldValue::Type::integer, static_cast<int64_t>(value)));
    }
    return put(valueOf(FieldValue::Type::tooLarge, 0, std::to_string(value)));
  }
  bool number_float(double, const std::string& literal) {
    if (skip_ > 0) return true;
    return put(valueOf(isWholeLiteral(literal) ? FieldValue::Type::tooLarge : FieldValue::Type::fraction, 0, literal));
  }
  bool string(std::string& text) {
    if (skip_ > 0) return true;
    return put(valueOf(FieldValue::Type::string, 0, std::move(text)));
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // JSON text has none
  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }
  bool key(std::string& key);
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    problem_ = ManifestProblem{};
    problem_.fault = ManifestFault::notJson;
    problem_.value = syntaxText(error.what());
    return false;
  }

 private:
  bool firstPass() const { return document_ != nullptr; }
  bool put(FieldValue value);
  bool start(bool array);
  bool end();
  // Whether the entries are read in this pass, when their array begins.
  bool readsEntries();
  // The fault where the frame at `at` stands (an element at frames_.size()). One among the
  // entries goes to the sink; the first pass then reads past the rest of them, the second
  // stops. Any other is the reader's own: the first pass goes on to the end of the text, so
  // that a syntax error is told first.
  bool fault(ManifestFault fault, std::size_t at, std::string field = {});
  bool sinkSaid(bool goOn);
  ManifestProblem problemAt(ManifestFault fault, std::size_t at, std::string field) const;

  DocumentFields* document_;
  EntrySink& sink_;
  ManifestProblem& problem_;
  std::vector<Frame> frames_;
  std::size_t skip_ = 0;  // depth inside a value that is dropped
};

bool FieldReader::put(FieldValue value) {
  if (skip_ > 0) return true;
  if (frames_.empty()) return fault(ManifestFault::notAnObject, 0);
  Frame& top = frames_.back();
  if (top.array) return fault(ManifestFault::notAnObject, frames_.size());
  if (top.key >= 0) top.fields.values[static_cast<std::size_t>(top.key)] = std::move(value);
  return true;
}

bool FieldReader::readsEntries() {
  if (!firstPass()) return true;
  return sink_.entriesBegin(frames_.front().fields, document_->input);
}

bool FieldReader::start(bool array) {
  if (skip_ > 0) {
    ++skip_;
    return true;
  }
  if (frames_.empty() || frames_.back().array) {
    // The document, or an element of entries or pictures: an object of the manifest's own.
    if (array) {
      skip_ = 1;
      return fault(ManifestFault::notAnObject, frames_.size());
    }
    Frame frame;
    frame.object = frames_.empty() ? ManifestObject::document : frames_.back().object;
    frame.fields.object = frame.object;
    if (!frames_.empty()) frame.place = frames_.back().elements++;
    frames_.push_back(std::move(frame));
    return true;
  }
  Frame& top = frames_.back();
  if (top.key < 0) {
    skip_ = 1;
    return true;
  }
  top.fields.values[static_cast<std::size_t>(top.key)].type =
      array ? FieldValue::Type::array : FieldValue::Type::object;
  const Child* child = childOf(top.object, top.key);
  // The first pass reads the document's objects, either pass the arrays of entries and
  // pictures when it reads the entries.
  const bool read = child != nullptr && child->array == array &&
                    (array ? child->object == ManifestObject::picture || readsEntries() : firstPass());
  if (!read) {
    skip_ = 1;
    return true;
  }
  Frame frame;
  frame.array = array;
  frame.object = child->object;
  frame.fields.object = child->object;
  frames_.push_back(std::move(frame));
  return true;
}

bool FieldReader::key(std::string& key) {
  if (skip_ > 0) return true;
  Frame& top = frames_.back();
  const int index = keyIndex(top.object, key);
  if (!firstPass() && top.object == ManifestObject::document) {
    // Only the entries are read again; the first pass read the rest.
    top.key = key == "entries" ? index : -1;
    return true;
  }
  top.key = index;
  if (index < 0) {
    top.otherKeys.push_back(std::hash<std::string>{}(key));
    return true;
  }
  const uint32_t bit = 1u << index;
  if ((top.seen & bit) != 0) {
    top.key = -1;  // the first value stands
    return fault(ManifestFault::duplicateKey, frames_.size() - 1, key);
  }
  top.seen |= bit;
  return true;
}

bool FieldReader::end() {
  if (skip_ > 0) {
    --skip_;
    return true;
  }
  // Keys an object does not know are told apart by their hashes: two that are equal are the
  // same key (two different keys that share one are refused too, which costs nothing but a
  // manifest of keys made to collide).
  Frame& top = frames_.back();
  std::sort(top.otherKeys.begin(), top.otherKeys.end());
  const bool twice = std::adjacent_find(top.otherKeys.begin(), top.otherKeys.end()) != top.otherKeys.end();
  ManifestProblem twiceProblem =
      twice ? problemAt(ManifestFault::duplicateOtherKey, frames_.size() - 1, {}) : ManifestProblem{};
  Frame frame = std::move(top);
  frames_.pop_back();
  if (twice) {
    if (twiceProblem.place == ManifestPlace::entry || twiceProblem.place == ManifestPlace::picture) {
      sink_.fault(twiceProblem);
      return sinkSaid(false);
    }
    if (problem_.fault == ManifestFault::none) problem_ = twiceProblem;
  }
  if (frame.array) return true;
  if (frames_.empty()) {
    if (document_ != nullptr) document_->document = std::move(frame.fields);
    return true;
  }
  if (frames_.back().array) {
    if (frame.object == ManifestObject::entry) return sinkSaid(sink_.entry(frame.place, frame.fields));
    return sinkSaid(sink_.picture(frames_[frames_.size() - 2].place, frame.place, frame.fields));
  }
  switch (frame.object) {
    case ManifestObject::input: document_->input = std::move(frame.fields); break;
    case ManifestObject::end: document_->end = std::move(frame.fields); break;
    case ManifestObject::trailing: document_->trailing = std::move(frame.fields); break;
    default: break;
  }
  return true;
}

bool FieldReader::sinkSaid(bool goOn) {
  if (goOn) return true;
  if (!firstPass()) return false;
  // The rest of the entries is read past: every structure still open inside them is
  // dropped, to its end.
  while (frames_.size() > 1) {
    frames_.pop_back();
    ++skip_;
  }
  return true;
}

ManifestProblem FieldReader::problemAt(ManifestFault fault, std::size_t at, std::string field) const {
  ManifestProblem problem;
  problem.fault = fault;
  problem.field = std::move(field);
  if (at >= frames_.size()) {
    // An element that is no object: the entry or picture that it would be.
    if (at == 0) return problem;
    const Frame& array = frames_[at - 1];
    problem.place = array.object == ManifestObject::entry ? ManifestPlace::entry : ManifestPlace::picture;
    problem.entry = array.object == ManifestObject::entry ? array.elements : frames_[at - 2].place;
    problem.picture = array.object == ManifestObject::picture ? array.elements : -1;
    return problem;
  }
  const Frame& frame = frames_[at];
  switch (frame.object) {
    case ManifestObject::document: problem.place = ManifestPlace::document; break;
    case ManifestObject::input: problem.place = ManifestPlace::input; break;
    case ManifestObject::end: problem.place = ManifestPlace::end; break;
    case ManifestObject::trailing: problem.place = ManifestPlace::trailing; break;
    case ManifestObject::entry:
      problem.place = ManifestPlace::entry;
      problem.entry = frame.place;
      break;
    case ManifestObject::picture:
      problem.place = ManifestPlace::picture;
      problem.entry = frames_[at - 2].place;
      problem.picture = frame.place;
      break;
  }
  return problem;
}

bool FieldReader::fault(ManifestFault fault, std::size_t at, std::string field) {
  ManifestProblem problem = problemAt(fault, at, std::move(field));
  if (problem.place == ManifestPlace::entry || problem.place == ManifestPlace::picture) {
    sink_.fault(problem);
    return sinkSaid(false);
  }
  if (problem_.fault == ManifestFault::none) problem_ = std::move(problem);
  return true;
}

// Runs one pass; false when it ended at a fault of the text or of memory (in problem).
bool readPass(std::string_view text, FieldReader& reader, ManifestProblem& problem) {
  try {
    if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader) &&
        problem.fault == ManifestFault::none) {
      problem.fault = ManifestFault::notJson;
    }
  } catch (const std::bad_alloc&) {
    problem = ManifestProblem{};
    problem.fault = ManifestFault::noMemory;
  } catch (const std::exception& error) {
    problem = ManifestProblem{};
    problem.fault = ManifestFault::notJson;
    problem.value = syntaxText(error.what());
  }
  return problem.fault == ManifestFault::none;
}

}  // namespace

std::span<const std::string_view> knownKeys(ManifestObject object) {
  switch (object) {
    case ManifestObject::document: return DOCUMENT_KEYS;
    case ManifestObject::input: return INPUT_KEYS;
    case ManifestObject::entry: return ENTRY_KEYS;
    case ManifestObject::picture: return PICTURE_KEYS;
    case ManifestObject::end: return END_KEYS;
    case ManifestObject::trailing: break;
  }
  return TRAILING_KEYS;
}

const FieldValue& ObjectFields::operator[](std::string_view key) const {
  static const FieldValue ABSENT;
  const int index = keyIndex(object, key);
  return index < 0 ? ABSENT : values[static_cast<std::size_t>(index)];
}

bool readDocumentFields(std::string_view text, DocumentFields& fields, EntrySink& sink, ManifestProblem& problem) {
  problem = ManifestProblem{};
  fields = DocumentFields{};
  FieldReader reader(&fields, sink, problem);
  return readPass(text, reader, problem);
}

void readEntryFields(std::string_view text, EntrySink& sink) {
  ManifestProblem problem;
  FieldReader reader(nullptr, sink, problem);
  // The first pass read this text whole; only memory can fail here, and that the sink is told.
  if (!readPass(text, reader, problem) && problem.fault == ManifestFault::noMemory) sink.fault(problem);
}

}  // namespace torvex::pack
