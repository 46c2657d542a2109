// The manifest's text read through nlohmann-json's SAX parser, keeping only what the
// manifest's own objects say. Each object (the document, input, every entry and picture,
// end, trailing) has its table of keys; the value of any other key is read past and
// dropped as it is read, so that it costs no memory however large it is. The entries are
// handed over one by one, so that only one entry's fields are held at a time: in the one
// pass over the text where the document's own fields come first, else in a second one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "folder/manifest_fault.h"

namespace torvex::pack {

enum class ManifestObject { document, input, entry, picture, end, trailing };

// The keys each object knows, in the order the manifest's writer puts them.
std::span<const std::string_view> knownKeys(ManifestObject object);

inline constexpr std::size_t MAX_OBJECT_KEYS = 10;

// One value of a known key, as far as the checks look at it.
struct FieldValue {
  enum class Type : uint8_t { absent, null, boolean, integer, tooLarge, fraction, string, array, object };
  Type type = Type::absent;
  int64_t integer = 0;
  // A string's text; the literal of a number that is tooLarge for 64 bits or a fraction.
  std::string text;
};

// The values of one object's known keys.
struct ObjectFields {
  ManifestObject object = ManifestObject::document;
  std::array<FieldValue, MAX_OBJECT_KEYS> values{};
  // The value of key; absent for a key the object does not know.
  const FieldValue& operator[](std::string_view key) const;
};

// The document's own fields and those of its input, end and trailing objects ("entries"
// only as the type of its value).
struct DocumentFields {
  ObjectFields document{.object = ManifestObject::document, .values = {}};
  ObjectFields input{.object = ManifestObject::input, .values = {}};
  ObjectFields end{.object = ManifestObject::end, .values = {}};
  ObjectFields trailing{.object = ManifestObject::trailing, .values = {}};
};

// Takes the entries as the reader meets them, and keeps the first fault met among them.
class EntrySink {
 public:
  // The document's "entries" begin, its own fields so far in document and input: true when
  // the entries are to be handed over in this pass (the fields they are checked against came
  // first, as the manifest's writer puts them), false to be handed them in a second pass.
  virtual bool entriesBegin(const ObjectFields& document, const ObjectFields& input) = 0;
  // Picture `picture` of entry `entry`, before the entry itself. False: no more entries are
  // wanted (the sink keeps its fault).
  virtual bool picture(int entry, int picture, const ObjectFields& fields) = 0;
  virtual bool entry(int entry, const ObjectFields& fields) = 0;
  // A fault of the text inside the entries (a key twice, an element that is no object); no
  // more entries are handed over.
  virtual void fault(const ManifestProblem& problem) = 0;

 protected:
  ~EntrySink() = default;
};

// The whole text once: its syntax, the fields of the document, input, end and trailing
// ("entries" only as the type of its value), and the entries where the sink takes them
// now. False with the problem when the text is no JSON (text after the document included),
// its top is no object, or a key appears twice in one of the document's objects; a syntax
// error anywhere comes before any other fault. A fault among the entries goes to the sink,
// and the reading goes on past them.
bool readDocumentFields(std::string_view text, DocumentFields& fields, EntrySink& sink, ManifestProblem& problem);

// The entries again, for a sink that did not take them in the first pass, over a text that
// passed it: every entry in order, until the sink wants no more.
void readEntryFields(std::string_view text, EntrySink& sink);

}  // namespace torvex::pack
