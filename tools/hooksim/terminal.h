// How hooksim writes for a person: colour on a terminal (decisions, refusals, misuse), none when
// the output is piped or NO_COLOR is set, and long lines wrapped under their indent to the
// terminal's width. Files and pipes get the text as it is, so that it can be stored and diffed.
#pragma once

#include <string>

namespace hooksim {

enum class Tone { Plain, Decision, Refusal, Misuse, Dim, Heading };

struct Terminal {
  bool Colour = false;
  size_t Width = 0;  // 0: no wrapping

  // A terminal on standard output: colour unless NO_COLOR is set (or NoColour), its width.
  static Terminal ForStdout(bool NoColour);

  std::string Paint(const std::string &Text, Tone T) const;
  // Text (lines separated by '\n') with every line longer than Width broken at spaces, the
  // continuation indented under the line's own text plus Hang columns.
  std::string Wrap(const std::string &Text, size_t Hang = 2) const;
};

}  // namespace hooksim
