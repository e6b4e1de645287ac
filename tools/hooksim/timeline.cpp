#include "timeline.h"

#include <algorithm>
#include <array>
#include <map>
#include <cstdio>
#include <sstream>

#include "report.h"
#include "sim/devices/device_events.h"
#include "sim/report/hook_handlers.h"
#include "sim/trace/printable_text.h"
#include "stories.h"
#include "summary.h"

namespace hooksim {
namespace {

constexpr double kWidth = 1200, kLabelWidth = 430, kPlotLeft = kLabelWidth + 10, kPlotWidth = kWidth - kPlotLeft - 30;
constexpr double kLane = 24, kBar = 14;

std::string Escape(const std::string &Text) {
  std::string Out;
  for (char C : sim::PrintableLine(Text)) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string Num(double V) {
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%.1f", V);
  return Buf;
}

std::string Short(const std::string &Text, size_t Max) {
  if (Text.size() <= Max) return Text;
  size_t Cut = Max - 3;
  while (Cut > 0 && (static_cast<unsigned char>(Text[Cut]) & 0xC0) == 0x80) --Cut;
  return Text.substr(0, Cut) + "...";
}

std::string Op(const sim::TraceEvent &E) { return E.Data.value("op", std::string()); }

struct Span {
  double From, To;  // on the axis
  std::string Title;
};

// One boot's section of the picture, from Top; returns its height.
double Boot(std::ostringstream &Out, const sim::Scenario &S, const sim::BootOutcome &B, size_t Index, double Top) {
  const std::vector<sim::TraceEvent> Events = WithStories(B.Events);
  const std::vector<CallSpan> Calls = TopLevelCalls(Events);
  const std::vector<DecisionRow> Rows = BootDecisions(Events, S.Boots[Index].BootMode);
  // The axis: simulated time, or the events' order when no time passed.
  const bool ByTime = B.TimeUs != 0;
  const double Extent = ByTime ? static_cast<double>(B.TimeUs) : std::max<double>(1, static_cast<double>(Events.size()));
  const auto Pos = [&](size_t EventIndex) {
    return ByTime ? static_cast<double>(Events[std::min(EventIndex, Events.size() - 1)].TimeUs) : static_cast<double>(EventIndex);
  };
  const auto X = [&](double V) { return kPlotLeft + kPlotWidth * std::clamp(V / Extent, 0.0, 1.0); };

  std::string Heading = "Boot " + std::to_string(Index + 1) + " of " + std::to_string(S.Boots.size()) + ": " +
                        BootModeName(S.Boots[Index].BootMode) + " — " + B.End + (ByTime ? ", " + sim::DurationText(B.TimeUs) : "");
  Out << "<text class=\"boot\" x=\"10\" y=\"" << Num(Top + 18) << "\">" << Escape(Heading) << "</text>\n";
  double Y = Top + 30;
  // Waits of each call by kind, neighbours merged: a wait of a thousand stalls is one bar.
  static const char *const kWaitKinds[] = {"stalls", "PM-timer waits", "mailbox polls"};
  std::vector<std::array<std::vector<Span>, 3>> Waits(Calls.size());
  size_t Rows3 = 0;
  for (size_t L = 0; L < Calls.size(); ++L) {
    std::map<uint64_t, double> Mailbox;  // bus -> command start
    for (size_t I = Calls[L].Begin; I < Calls[L].End; ++I) {
      const sim::TraceEvent &E = Events[I];
      const std::string O = Op(E);
      int Kind = -1;
      Span W{0, 0, ""};
      if (E.Kind == "time" && O == "stall") {
        Kind = 0;
        W = {static_cast<double>(E.TimeUs), static_cast<double>(E.TimeUs + E.Data.value("us", uint64_t{0})), "Stall"};
      } else if (E.Kind == "device" && O == "pm_timer_wait") {
        Kind = 1;
        W = {static_cast<double>(E.TimeUs), static_cast<double>(E.TimeUs + E.Data.value("us", uint64_t{0})), "PM-timer wait"};
      } else if (E.Kind == "device" && O == "mailbox_command") {
        Mailbox[E.Data.value("bus", uint64_t{0})] = static_cast<double>(E.TimeUs);
      } else if (E.Kind == "device" && (O == "mailbox_done" || O == "mailbox_unanswered")) {
        const auto It = Mailbox.find(E.Data.value("bus", uint64_t{0}));
        if (It != Mailbox.end()) {
          Kind = 2;
          W = {It->second, static_cast<double>(E.TimeUs), E.Text};
        }
      }
      if (Kind < 0) continue;
      if (!ByTime) W = {static_cast<double>(I), static_cast<double>(I + 1), W.Title};
      std::vector<Span> &List = Waits[L][static_cast<size_t>(Kind)];
      if (Kind != 2 && !List.empty() && W.From <= List.back().To + Extent / 1000) {
        List.back().To = std::max(List.back().To, W.To);
        List.back().Title = W.Title + "s";
      } else {
        List.push_back(W);
      }
    }
    for (const auto &K : Waits[L]) Rows3 += K.empty() ? 0 : 1;
  }
  const double AxisY = Y + (Calls.size() + Rows3) * kLane + 6;
  Out << "<line class=\"axis\" x1=\"" << Num(kPlotLeft) << "\" y1=\"" << Num(AxisY) << "\" x2=\"" << Num(kPlotLeft + kPlotWidth)
      << "\" y2=\"" << Num(AxisY) << "\"/>\n";
  for (int T = 0; T <= 4; ++T) {
    const double V = Extent * T / 4;
    const double TX = X(V);
    const std::string Label = ByTime ? sim::DurationText(static_cast<uint64_t>(V)) : "event " + std::to_string(static_cast<size_t>(V));
    Out << "<line class=\"tick\" x1=\"" << Num(TX) << "\" y1=\"" << Num(Y - 4) << "\" x2=\"" << Num(TX) << "\" y2=\"" << Num(AxisY + 4)
        << "\"/><text class=\"ticklabel\" x=\"" << Num(TX) << "\" y=\"" << Num(AxisY + 16) << "\">" << Escape(Label) << "</text>\n";
  }
  size_t Row = 0;
  for (size_t L = 0; L < Calls.size(); ++L) {
    const CallSpan &C = Calls[L];
    const double LaneY = Y + Row * kLane;
    // The lane's label: the call and its handlers with their decisions, in full in the tooltip.
    std::vector<std::string> Handlers, Decisions;
    bool Refused = false;
    for (const DecisionRow &R : Rows) {
      if (R.Event != C.Begin) continue;
      if (!R.Handler.empty()) Handlers.push_back(R.Handler);
      Decisions.push_back((R.Handler.empty() ? "" : R.Handler + ": ") + R.Decision + (R.Reason.empty() ? "" : " — " + R.Reason));
      Refused |= R.Refusal;
    }
    std::string Label = C.Call;
    for (size_t H = 0, Shown = 0; H < Handlers.size(); ++H) {
      if (Label.find(Handlers[H]) != std::string::npos) continue;  // a notification is named by its function
      Label += (Shown++ == 0 ? "  " : ", ") + Handlers[H];
    }
    std::string Tip = C.Call;
    for (const std::string &D : Decisions) Tip += "\n" + D;
    if (L % 2 == 1) {
      size_t Height = 1;
      for (const auto &K : Waits[L]) Height += K.empty() ? 0 : 1;
      Out << "<rect class=\"stripe\" x=\"0\" y=\"" << Num(LaneY) << "\" width=\"" << Num(kWidth) << "\" height=\"" << Num(kLane * Height)
          << "\"/>\n";
    }
    Out << "<text class=\"lane\" x=\"10\" y=\"" << Num(LaneY + 16) << "\"><title>" << Escape(Tip) << "</title>" << Escape(Short(Label, 64))
        << "</text>\n";
    const double From = Pos(C.Begin), To = Pos(C.End > C.Begin ? C.End - 1 : C.Begin) + (ByTime ? 0 : 1);
    const double BX = X(From), BW = std::max(3.0, X(To) - BX);
    Out << "<rect class=\"call" << (Refused ? " refused" : "") << "\" x=\"" << Num(BX) << "\" y=\"" << Num(LaneY + (kLane - kBar) / 2)
        << "\" width=\"" << Num(BW) << "\" height=\"" << Num(kBar) << "\" rx=\"2\"><title>" << Escape(Tip) << "</title></rect>\n";
    // Variables written and misuse, on the call's own row.
    for (size_t I = C.Begin; I < C.End; ++I) {
      const sim::TraceEvent &E = Events[I];
      const double MX = X(Pos(I) + (ByTime ? 0 : 0.5));
      if (E.Kind == "variable" && (Op(E) == "set" || Op(E) == "delete")) {
        const double MY = LaneY + kLane / 2;
        Out << "<path class=\"write\" d=\"M" << Num(MX) << " " << Num(MY - 6) << " l5 6 l-5 6 l-5 -6 z\"><title>"
            << Escape(E.Text.substr(0, E.Text.find('\n'))) << "</title></path>\n";
      }
      if (E.Kind == "misuse") {
        Out << "<circle class=\"misuse\" cx=\"" << Num(MX) << "\" cy=\"" << Num(LaneY + kLane / 2) << "\" r=\"4\"><title>"
            << Escape(E.Text) << "</title></circle>\n";
      }
    }
    ++Row;
    // Its waits, one row for each kind it has.
    for (size_t K = 0; K < 3; ++K) {
      if (Waits[L][K].empty()) continue;
      const double WaitY = Y + Row * kLane;
      Out << "<text class=\"sublane\" x=\"26\" y=\"" << Num(WaitY + 16) << "\">" << kWaitKinds[K] << " (" << Waits[L][K].size()
          << ")</text>\n";
      for (const Span &W : Waits[L][K]) {
        const double WX = X(W.From), WW = std::max(2.0, X(W.To) - WX);
        const std::string Title = W.Title + (ByTime ? ", " + sim::DurationText(static_cast<uint64_t>(W.To - W.From)) : "");
        Out << "<rect class=\"wait\" x=\"" << Num(WX) << "\" y=\"" << Num(WaitY + (kLane - kBar) / 2 + 2) << "\" width=\"" << Num(WW)
            << "\" height=\"" << Num(kBar - 4) << "\"><title>" << Escape(Title) << "</title></rect>\n";
      }
      ++Row;
    }
  }
  for (size_t I = 0; I < Events.size(); ++I) {
    if (Events[I].Kind != "reset") continue;
    const double RX = X(Pos(I) + (ByTime ? 0 : 0.5));
    Out << "<line class=\"reset\" x1=\"" << Num(RX) << "\" y1=\"" << Num(Top + 24) << "\" x2=\"" << Num(RX) << "\" y2=\"" << Num(AxisY)
        << "\"><title>" << Escape(Events[I].Text) << "</title></line>\n<text class=\"resetlabel\" x=\"" << Num(std::min(RX + 4, kWidth - 140))
        << "\" y=\"" << Num(Top + 34) << "\">" << Escape(Events[I].Text) << "</text>\n";
  }
  return (AxisY + 30) - Top;
}

}  // namespace

bool TimelineFormatKnown(const std::string &Name) {
  const auto Ends = [&](const std::string &Tail) {
    return Name.size() > Tail.size() && Name.compare(Name.size() - Tail.size(), Tail.size(), Tail) == 0;
  };
  return Ends(".svg") || Ends(".html");
}

std::string TimelineSvg(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots) {
  std::ostringstream Body;
  double Y = 40;
  for (size_t I = 0; I < Boots.size(); ++I) Y += Boot(Body, S, Boots[I], I, Y) + 10;
  const double Legend = Y + 6;
  Body << "<g class=\"legend\" transform=\"translate(10," << Num(Legend) << ")\">"
       << "<rect class=\"call\" x=\"0\" y=\"0\" width=\"24\" height=\"12\" rx=\"2\"/><text x=\"30\" y=\"11\">call into the driver</text>"
       << "<rect class=\"call refused\" x=\"170\" y=\"0\" width=\"24\" height=\"12\" rx=\"2\"/><text x=\"200\" y=\"11\">refused or failed</text>"
       << "<rect class=\"wait\" x=\"330\" y=\"3\" width=\"24\" height=\"8\"/><text x=\"360\" y=\"11\">wait (stall, PM timer, mailbox)</text>"
       << "<path class=\"write\" d=\"M575 0 l5 6 l-5 6 l-5 -6 z\"/><text x=\"586\" y=\"11\">variable written</text>"
       << "<line class=\"reset\" x1=\"720\" y1=\"-2\" x2=\"720\" y2=\"14\"/><text x=\"728\" y=\"11\">reset</text>"
       << "<circle class=\"misuse\" cx=\"790\" cy=\"6\" r=\"4\"/><text x=\"800\" y=\"11\">misuse</text></g>\n";
  const double Height = Legend + 30;
  std::ostringstream Out;
  Out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(kWidth) << "\" height=\"" << Num(Height) << "\" viewBox=\"0 0 "
      << Num(kWidth) << " " << Num(Height) << "\" font-family=\"sans-serif\">\n"
      << "<style>\n"
         "text { font-size: 12px; fill: #222; }\n"
         ".title { font-size: 16px; font-weight: bold; }\n"
         ".boot { font-size: 14px; font-weight: bold; }\n"
         ".lane { font-family: monospace; font-size: 11.5px; }\n"
         ".sublane { font-size: 11px; fill: #7a5a10; }\n"
         ".ticklabel { font-size: 10px; fill: #555; text-anchor: middle; }\n"
         ".axis { stroke: #444; stroke-width: 1; }\n"
         ".tick { stroke: #ccc; stroke-width: 1; stroke-dasharray: 2 3; }\n"
         ".stripe { fill: #f4f6f8; }\n"
         ".call { fill: #4a7bd0; }\n"
         ".call.refused { fill: #d04a4a; }\n"
         ".wait { fill: #f0b030; }\n"
         ".write { fill: #2a9d5a; stroke: #145030; stroke-width: 0.5; }\n"
         ".reset { stroke: #c00000; stroke-width: 2; }\n"
         ".resetlabel { fill: #c00000; font-size: 11px; }\n"
         ".misuse { fill: #b020b0; }\n"
         "</style>\n"
      << "<rect x=\"0\" y=\"0\" width=\"" << Num(kWidth) << "\" height=\"" << Num(Height) << "\" fill=\"#ffffff\"/>\n"
      << "<text class=\"title\" x=\"10\" y=\"24\">" << Escape("hooksim: " + (S.Name.empty() ? std::string("(unnamed)") : S.Name))
      << "</text>\n"
      << Body.str() << "</svg>\n";
  return Out.str();
}

std::string TimelineDocument(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots, const std::string &FileName) {
  const std::string Svg = TimelineSvg(S, Boots);
  if (FileName.size() > 4 && FileName.compare(FileName.size() - 4, 4, ".svg") == 0) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Svg;
  }
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         Escape("hooksim timeline: " + S.Name) +
         "</title>\n<style>body { margin: 16px; font-family: sans-serif; } p { color: #444; }</style>\n</head>\n<body>\n<p>" +
         Escape(S.Description) + "</p>\n" + Svg + "<p>Hover over a lane, a bar or a mark for its details.</p>\n</body>\n</html>\n";
}

}  // namespace hooksim
