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

}  // namespace

Json ReadScenarioJson(std::string_view Text, const std::string &Origin) {
  std::vector<Frame> Stack;
  const auto Fail = [&](const std::string &Path, const std::string &What) {
    throw ScenarioError(Origin + ": " + (Path.empty() ? "(top)" : Path) + ": " + What);
  };
  const Json::parser_callback_t Check = [&](int, Json::parse_event_t Event, Json &Parsed) {
    switch (Event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Frame F;
        F.Array = Event == Json::parse_event_t::array_start;
        if (!Stack.empty()) {
          const Frame &Parent = Stack.back();
          F.Path = Parent.Array ? Parent.Path + "[" + std::to_string(Parent.Index) + "]" : Join(Parent.Path, Parent.Key);
        }
        if (Stack.size() >= static_cast<size_t>(kScenarioMaxDepth)) {
          Fail(F.Path, "nested more than " + std::to_string(kScenarioMaxDepth) + " levels deep");
        }
        Stack.push_back(std::move(F));
        break;
      }
      case Json::parse_event_t::key: {
        Frame &F = Stack.back();
        const std::string Key = Parsed.get<std::string>();
        if (!F.Keys.insert(Key).second) Fail(Join(F.Path, PrintableLine(Key)), "given twice in one object");
        F.Key = PrintableLine(Key);
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        Stack.pop_back();
        if (!Stack.empty() && Stack.back().Array) ++Stack.back().Index;
        break;
      case Json::parse_event_t::value:
        if (!Stack.empty() && Stack.back().Array) ++Stack.back().Index;
        break;
    }
    return true;
  };
  try {
    return Json::parse(Text.begin(), Text.end(), Check);
  } catch (const Json::parse_error &E) {
    throw ScenarioError(Origin + ": " + PrintableLine(SyntaxError(E)));
  } catch (const Json::out_of_range &E) {
    // A number beyond a double (1e999): the reader says so without a position, so the field
    // is the one being read when it stopped.
    std::string Path;
    if (!Stack.empty()) {
      const Frame &F = Stack.back();
      Path = F.Array ? F.Path + "[" + std::to_string(F.Index) + "]" : Join(F.Path, F.Key);
    }
    const std::string What = E.what();
    const size_t Detail = What.find("] ");
    Fail(Path, "not valid JSON: " + PrintableLine(Detail == std::string::npos ? What : What.substr(Detail + 2)));
  }
  throw ScenarioError(Origin + ": not valid JSON");  // not reached: Fail throws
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
