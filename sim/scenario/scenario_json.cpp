// Reading a scenario document: JSON, with two rules JSON itself leaves open. A key given twice
// in one object is an error (JSON readers keep one of the two silently, so a scenario could say
// two things and mean one), and nesting deeper than kScenarioMaxDepth is refused before it can
// exhaust the stack of whatever walks the document afterwards.
#include <unistd.h>

#include <set>

#include "host/files/bounded_file.h"
#include "sim/scenario/scenario.h"
#include "sim/trace/printable_text.h"

namespace sim {
namespace {

using Json = nlohmann::json;

struct Frame {
  bool Array = false;
  size_t Index = 0;  // the next element, in an array
  std::string Key;   // the last key, in an object
  std::set<std::string> Keys;
  std::string Path;
};

std::string Join(const std::string &Path, const std::string &Key) { return Path.empty() ? Key : Path + "." + Key; }

// "line 3, column 7: syntax error ..." from nlohmann's "[json.exception.parse_error.101] parse
// error at line 3, column 7: syntax error ...".
std::string SyntaxError(const Json::parse_error &E) {
  std::string Text = E.what();
  const std::string At = "parse error at ";
  const size_t P = Text.find(At);
  if (P != std::string::npos) Text = Text.substr(P + At.size());
  const size_t Colon = Text.find(": ");
  if (Colon != std::string::npos) return Text.substr(0, Colon) + ": not valid JSON: " + Text.substr(Colon + 2);
  return "not valid JSON: " + Text;
}

// The checks, as a reader of the document's events that builds nothing: nlohmann's own
// parser callback looks through the whole enclosing array at the end of every object in it,
// which made a scenario of many boots take time in the square of their number. The document
// is then parsed plainly, once it is known to pass.
class Checker {
 public:
  explicit Checker(const std::string &Origin) : Origin_(Origin) {}

  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(Json::number_integer_t) { return Value(); }
  bool number_unsigned(Json::number_unsigned_t) { return Value(); }
  bool number_float(Json::number_float_t, const Json::string_t &) { return Value(); }
  bool string(Json::string_t &) { return Value(); }
  bool binary(Json::binary_t &) { return Value(); }
  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t &Key) {
    Frame &F = Stack_.back();
    if (!F.Keys.insert(Key).second) Fail(Join(F.Path, PrintableLine(Key)), "given twice in one object");
    F.Key = PrintableLine(Key);
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string &, const Exception &E) {
    throw E;
  }

  // The field being read now, for an error the reader reports without a position.
  std::string Here() const {
    if (Stack_.empty()) return "";
    const Frame &F = Stack_.back();
    return F.Array ? F.Path + "[" + std::to_string(F.Index) + "]" : Join(F.Path, F.Key);
  }
  [[noreturn]] void Fail(const std::string &Path, const std::string &What) const {
    throw ScenarioError(Origin_ + ": " + (Path.empty() ? "(top)" : Path) + ": " + What);
  }

 private:
  bool Value() {
    if (!Stack_.empty() && Stack_.back().Array) ++Stack_.back().Index;
    return true;
  }
  bool Open(bool Array) {
    Frame F;
    F.Array = Array;
    if (!Stack_.empty()) F.Path = Here();
    if (Stack_.size() >= static_cast<size_t>(kScenarioMaxDepth)) {
      Fail(F.Path, "nested more than " + std::to_string(kScenarioMaxDepth) + " levels deep");
    }
    Stack_.push_back(std::move(F));
    return true;
  }
  bool Close() {
    Stack_.pop_back();
    return Value();
  }

  const std::string &Origin_;
  std::vector<Frame> Stack_;
};

}  // namespace

Json ReadScenarioJson(std::string_view Text, const std::string &Origin) {
  Checker Check(Origin);
  try {
    Json::sax_parse(Text.begin(), Text.end(), &Check);
    return Json::parse(Text.begin(), Text.end());
  } catch (const Json::parse_error &E) {
    throw ScenarioError(Origin + ": " + PrintableLine(SyntaxError(E)));
  } catch (const Json::out_of_range &E) {
    // A number beyond a double (1e999): the reader says so without a position, so the field
    // is the one being read when it stopped.
    const std::string What = E.what();
    const size_t Detail = What.find("] ");
    Check.Fail(Check.Here(), "not valid JSON: " + PrintableLine(Detail == std::string::npos ? What : What.substr(Detail + 2)));
  }
}

std::string ReadScenarioFileText(const std::string &Path) {
  if (Path.empty()) throw ScenarioError("(no file name): expected the path of a scenario file");
  try {
    if (Path == "-") return files::ReadBoundedDescriptor(STDIN_FILENO, kStandardInputName, kScenarioMaxFileBytes, "a scenario file");
    return files::ReadBoundedFile(Path, kScenarioMaxFileBytes, "a scenario file");
  } catch (const files::FileError &E) {
    throw ScenarioError(E.what());
  }
}

}  // namespace sim
