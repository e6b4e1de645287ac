/*
 * Decides how output suits the terminal, then colours and wraps text to match. ForStdout probes
 * stdout once and stores the result in Colour and Width, which Paint and Wrap only read. Wrapping
 * can follow painting, because escape sequences are not counted as columns.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace hooksim {

Terminal Terminal::ForStdout(bool NoColour) {
  Terminal T;
  // Output to a pipe or file keeps the default Colour and Width.
  if (isatty(STDOUT_FILENO) == 0) return T;
  const char *NoColor = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  T.Colour = !NoColour && (NoColor == nullptr || NoColor[0] == '\0');
  winsize Size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col >= 40) T.Width = Size.ws_col;
  return T;
}

std::string Terminal::Paint(const std::string &Text, Tone T) const {
  if (!Colour || T == Tone::Plain || Text.empty()) return Text;
  const char *Code = T == Tone::Decision ? "\033[32m"    // green
                     : T == Tone::Refusal ? "\033[1;31m"  // bold red
                     : T == Tone::Misuse ? "\033[1;35m"   // bold magenta
                     : T == Tone::Dim ? "\033[2m"
                                      : "\033[1m";  // heading: bold
  return Code + Text + "\033[0m";
}

namespace {
// Columns a line takes on screen: escape sequences take none, a UTF-8 sequence one.
size_t Columns(const std::string &Text) {
  size_t N = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\033') {
      while (I < Text.size() && Text[I] != 'm') ++I;
      continue;
    }
    if ((static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80) ++N;
  }
  return N;
}
}  // namespace

std::string Terminal::Wrap(const std::string &Text, size_t Hang) const {
  if (Width == 0) return Text;
  std::string Out;
  std::istringstream Lines(Text);
  std::string Line;
  bool First = true;
  while (std::getline(Lines, Line)) {
    if (!First) Out += '\n';
    First = false;
    if (Columns(Line) <= Width) {
      Out += Line;
      continue;
    }
    const size_t Indent = Line.find_first_not_of(' ') == std::string::npos ? 0 : Line.find_first_not_of(' ');
    // Capped at half the width so deeply indented lines keep room for text: at width 80, indent 50
    // and hang 2 give 40 spaces, not 52.
    const std::string Continue(std::min(Indent + Hang, Width / 2), ' ');
    std::string Rest = Line;
    bool FirstPart = true;
    while (Columns(Rest) > Width - (FirstPart ? 0 : 0)) {
      // The last space that keeps the part within the width (counted without escapes).
      size_t Cut = std::string::npos, Seen = 0;
      for (size_t I = 0; I < Rest.size(); ++I) {
        if (Rest[I] == '\033') {
          while (I < Rest.size() && Rest[I] != 'm') ++I;
          continue;
        }
        if ((static_cast<unsigned char>(Rest[I]) & 0xC0) != 0x80) ++Seen;
        if (Seen > Width) break;
        // A cut must lie beyond the continuation indent; otherwise Rest would not shrink and the
        // loop might never end.
        if (Rest[I] == ' ' && I > Continue.size()) Cut = I;
      }
      // With no usable space, the remainder goes out whole, overlong.
      if (Cut == std::string::npos) break;
      Out += Rest.substr(0, Cut) + "\n";
      Rest = Continue + Rest.substr(Cut + 1);
      FirstPart = false;
    }
    Out += Rest;
  }
  // getline drops the final newline, so it is restored here.
  if (!Text.empty() && Text.back() == '\n') Out += '\n';
  return Out;
}

}  // namespace hooksim
