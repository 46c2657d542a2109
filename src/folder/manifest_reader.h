// The manifest's text read through nlohmann-json's SAX parser, keeping only what the
// manifest's own objects say. Each object (the document, input, every entry and picture,
// end, trailing) has its table of keys; the value of any other key is read past and
// dropped as it is read, so that it costs no memory however large it is. Two passes: the
// first takes the whole text's syntax and the document's fields, the second hands over the
// entries one by one, so that only one entry's fields are held at a time.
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

// The first pass. False with the problem when the text is no JSON (text after the
// document included), its top is no object, or a key appears twice in one of the objects
// read; a syntax error anywhere comes before any other fault.
bool readDocumentFields(std::string_view text, DocumentFields& fields, ManifestProblem& problem);

// Takes the entries of the second pass.
class EntrySink {
 public:
  // Picture `picture` of entry `entry`, before the entry itself; false (with the problem)
  // stops the reading.
  virtual bool picture(int entry, int picture, const ObjectFields& fields, ManifestProblem& problem) = 0;
  virtual bool entry(int entry, const ObjectFields& fields, ManifestProblem& problem) = 0;

 protected:
  ~EntrySink() = default;
};

// The second pass, over a text the first passed: every entry in order. False with the
// problem when an entry or a picture is no object, a key appears twice in one, or the sink
// stopped.
bool readEntryFields(std::string_view text, EntrySink& sink, ManifestProblem& problem);

}  // namespace torvex::pack
