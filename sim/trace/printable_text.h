// Text from outside (scenario strings, bytes the driver handed over, names it wrote) made safe
// to print and to put into JSON: valid UTF-8 stays as it is, every other byte and every control
// character but the new line is shown escaped as \xNN. Used when a report is printed, not when
// an event is recorded.
#pragma once

#include <string>
#include <string_view>

namespace sim {

std::string PrintableText(std::string_view Text);
// The same on one line: a new line is shown as \n too.
std::string PrintableLine(std::string_view Text);

}  // namespace sim
