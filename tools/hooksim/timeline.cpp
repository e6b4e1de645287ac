/*
 * Draws the outcomes of a scenario's boots as one SVG picture, bare or wrapped in an HTML page.
 * TimelineSvg works in two passes: the first collects the events, calls and decisions of the boots
 * that ran, from which come the one shared scale and the width of the label column; the second has
 * each boot append its section to a common stream and return its height, which places the next.
 * Within a section the waits are sorted into rows before anything is drawn, because the axis lies
 * below them. Text taken from a scenario or a trace goes through Escape before it reaches the
 * markup.
 */
#include "timeline.h"

#include <algorithm>
#include <array>
#include <map>
#include <cstdio>
#include <sstream>

#include "outcome.h"
#include "report.h"
#include "sim/devices/device_events.h"
#include "sim/report/hook_handlers.h"
#include "sim/trace/printable_text.h"
#include "stories.h"
#include "summary.h"

namespace hooksim {
namespace {

// Pixels. A bar sits in the middle of its lane: (24 - 14) / 2 = 5 above and below it.
constexpr double kPlotWidth = 730, kLane = 24, kBar = 14;
// The lane labels' monospace face at 11.5 px is 6.9 px a character; the headings' sans face at
// 12 px under 7 px on average.
constexpr double kLabelChar = 7.0, kTextChar = 7.0;

// Where things go: the label column is as wide as the longest label, so that none is cut; the
// plot keeps its width.
struct Layout {
  // The defaults agree with what TimelineSvg computes for labels of up to 60 characters: 20 + 7 *
  // 60 = 440, and 440 + 730 + 30 = 1200.
  double Width = 1200, PlotLeft = 440;
};

// The one scale of every boot: simulated time up to the longest boot, or, when no boot took
// any, the events' order up to the boot with the most.
struct Scale {
  bool ByTime = false;
  // A divisor in Boot's X, so it must stay above zero.
  double Extent = 1;
};

// Replaces character by character in one pass, so the ampersand of an entity just written is not
// escaped again. The double quote is covered too, which makes the result fit for a double-quoted
// attribute as well as for element text.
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

// Coordinates keep one decimal: 622.54 becomes "622.5".
std::string Num(double V) {
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%.1f", V);
  return Buf;
}

std::string Op(const sim::TraceEvent &E) { return E.Data.value("op", std::string()); }

// A round step (1, 2 or 5 times a power of ten) that puts at most 8 ticks on Extent.
double TickStep(double Extent) {
  // Starting at 1 means no step is finer than one microsecond or one event.
  double Step = 1;
  while (Extent / Step > 8) {
    // The factors lead from 1 to 2, 5 and 10, and the outer loop repeats them for the next decade.
    // Extent 100 passes 2, 5 and 10 (still 10 intervals) and stops at 20, which gives 5. The break
    // leaves only the inner loop; the same test then ends the outer one.
    for (const double Factor : {2.0, 2.5, 2.0}) {
      Step *= Factor;
      if (Extent / Step <= 8) break;
    }
  }
  return Step;
}

// "0", "250 us", "1.5 ms", "0.5 s", "2 s": a tick in the unit its step is counted in.
std::string TickLabel(double Us, double Step) {
  if (Us == 0) return "0";
  // The unit follows the step, not the value, so that all ticks of an axis share it: with a step
  // of 500000, the ticks read "0.5 s", "1 s", "1.5 s".
  const double Scale = Step >= 100000 ? 1e6 : Step >= 100 ? 1e3 : 1;
  char Buf[32];
  std::snprintf(Buf, sizeof(Buf), "%g %s", Us / Scale, Scale == 1e6 ? "s" : Scale == 1e3 ? "ms" : "us");
  return Buf;
}

// Text in lines of at most Width characters, broken at spaces.
std::vector<std::string> Wrapped(const std::string &Text, size_t Width) {
  std::vector<std::string> Out;
  std::string Line;
  size_t From = 0;
  while (From < Text.size()) {
    const size_t Space = Text.find(' ', From);
    const std::string Word = Text.substr(From, Space == std::string::npos ? std::string::npos : Space - From);
    // The 1 is the space that would join the word. With Width 5, "aa bb cc" gives "aa bb" and
    // "cc". A word longer than Width still gets a line, uncut, and the test for an empty Line
    // keeps a blank one from being pushed before it.
    if (!Line.empty() && Line.size() + 1 + Word.size() > Width) {
      Out.push_back(Line);
      Line.clear();
    }
    Line += (Line.empty() ? "" : " ") + Word;
    From = Space == std::string::npos ? Text.size() : Space + 1;
  }
  if (!Line.empty()) Out.push_back(Line);
  return Out;
}

// The lane's label: the call and its handlers (a notification is named by its function).
std::string LaneLabel(const CallSpan &C, const std::vector<DecisionRow> &Rows) {
  std::string Label = C.Call;
  size_t Shown = 0;
  for (const DecisionRow &R : Rows) {
    // A row belongs to the call when its event is the call's first. The search runs over the label
    // built so far, so a handler with several decisions is named once, and one whose name is
    // already part of the label is left out. Handlers Alpha and Beta give the call's name, two
    // spaces, then "Alpha, Beta".
    if (R.Event != C.Begin || R.Handler.empty() || Label.find(R.Handler) != std::string::npos) continue;
    Label += (Shown++ == 0 ? "  " : ", ") + R.Handler;
  }
  return Label;
}

// A wait to be drawn as a bar. Its ends are microseconds or event indexes, depending on the scale,
// and become pixels only when drawn.
struct Span {
  double From, To;  // on the axis
  std::string Title;
};

// A boot as the picture needs it, worked out once: the label column's width and the scale
// depend on every boot.
struct BootPicture {
  // Borrowed from the vector passed to TimelineSvg, which must outlive the picture.
  const sim::BootOutcome *Outcome = nullptr;
  // Counted from 0; the headings add 1.
  size_t Index = 0;
  uint32_t BootMode = 0;
  // The events as WithStories returns them. Calls and Rows hold indexes into this vector, not into
  // Outcome->Events, so the three have to be computed together.
  std::vector<sim::TraceEvent> Events;
  std::vector<CallSpan> Calls;
  std::vector<DecisionRow> Rows;
};

// The heading says how the boot ended as the summary's verdict does ("capsule refused",
// "misuse", "crashed: ..."), and the verdict's facts follow it in lines of their own.
double Heading(std::ostringstream &Out, const sim::Scenario &S, const BootPicture &P, const Scale &Sc, const Layout &L, double Top) {
  const sim::BootOutcome &B = *P.Outcome;
  const std::string Verdict = VerdictLine(P.Index + 1, B, P.BootMode);
  const size_t Dash = Verdict.find(" — ");
  // Takes what stands between the first ": " and the dash, and so relies on the verdict line
  // having that shape. In "Boot 1: misuse — facts" the colon is at 6 and the dash at 14, so 14 - 6
  // - 2 = 6 characters from position 8 give "misuse".
  const std::string Outcome = Verdict.substr(Verdict.find(": ") + 2, Dash == std::string::npos ? std::string::npos : Dash - Verdict.find(": ") - 2);
  // The dash is more than one byte in UTF-8, hence the size of the string and not a fixed 3.
  const std::string Facts = Dash == std::string::npos ? "" : Verdict.substr(Dash + std::string(" — ").size());
  // A boot without time is remarked on only when another boot had some; when none had, the whole
  // picture is in event order.
  std::string Time = B.TimeUs != 0 ? ", " + sim::DurationText(B.TimeUs) : Sc.ByTime ? ", no simulated time passed" : "";
  const std::string Text = "Boot " + std::to_string(P.Index + 1) + " of " + std::to_string(S.Boots.size()) + ": " +
                           BootModeName(P.BootMode) + " — " + Outcome + Time;
  const bool Bad = BootStatus(B, P.BootMode) != kAllCompleted;
  Out << "<text class=\"boot" << (Bad ? " ended-badly" : "") << "\" x=\"10\" y=\"" << Num(Top + 18) << "\">" << Escape(Text) << "</text>\n";
  double Y = Top + 18;
  // At the default width a line holds (1200 - 20) / 7 = 168 characters. The count is in bytes, so
  // text outside ASCII wraps a little earlier.
  for (const std::string &Line : Wrapped(Facts, static_cast<size_t>((L.Width - 20) / kTextChar))) {
    Y += 16;
    Out << "<text class=\"verdict\" x=\"10\" y=\"" << Num(Y) << "\">" << Escape(Line) << "</text>\n";
  }
  // The height used: 18 for the heading, 16 for each line of facts and 12 of space, so 62 with two
  // lines.
  return Y + 12 - Top;
}

// One boot's section of the picture, from Top; returns its height.
double Boot(std::ostringstream &Out, const sim::Scenario &S, const BootPicture &P, const Scale &Sc, const Layout &L, double Top) {
  const sim::BootOutcome &B = *P.Outcome;
  const std::vector<sim::TraceEvent> &Events = P.Events;
  const std::vector<CallSpan> &Calls = P.Calls;
  const std::vector<DecisionRow> &Rows = P.Rows;
  const bool ByTime = Sc.ByTime;
  const double Extent = Sc.Extent;
  // An event's place on the axis. The clamp to the last event needs at least one, so Pos may be
  // called only after the return for an empty boot below.
  const auto Pos = [&](size_t EventIndex) {
    return ByTime ? static_cast<double>(Events[std::min(EventIndex, Events.size() - 1)].TimeUs) : static_cast<double>(EventIndex);
  };
  // With Extent 2000 and the plot at 440, 500 us lands at 440 + 730 * 0.25 = 622.5. The clamp
  // keeps a wait that would run past the longest boot inside the plot.
  const auto X = [&](double V) { return L.PlotLeft + kPlotWidth * std::clamp(V / Extent, 0.0, 1.0); };

  double Y = Top + Heading(Out, S, P, Sc, L, Top);
  if (Events.empty()) {
    // A boot whose process ended without sending its events back (a crash does that).
    Out << "<text class=\"sublane\" x=\"26\" y=\"" << Num(Y + 12) << "\">"
        << Escape(B.Crashed ? "the boot's process ended before it sent its events back: nothing to draw" : "no events")
        << "</text>\n";
    return Y + 24 - Top;
  }
  // Waits of each call by kind, neighbours merged: a wait of a thousand stalls is one bar.
  static const char *const kWaitKinds[] = {"stalls", "PM-timer waits", "mailbox polls"};
  // Indexed by call and then by kind, in the order of kWaitKinds; the Kind values set below must
  // match it.
  std::vector<std::array<std::vector<Span>, 3>> Waits(Calls.size());
  // Counts the extra rows that waits take. The axis and the tick lines need the total before the
  // first lane is drawn.
  size_t Rows3 = 0;
  for (size_t C = 0; C < Calls.size(); ++C) {
    // Starts afresh for each call, so a command is paired only with an answer inside the same
    // call. A later command on the same bus replaces the earlier start.
    std::map<uint64_t, double> Mailbox;  // bus -> command start
    for (size_t I = Calls[C].Begin; I < Calls[C].End; ++I) {
      const sim::TraceEvent &E = Events[I];
      const std::string O = Op(E);
      int Kind = -1;
      Span W{0, 0, ""};
      if (E.Kind == "time" && O == "stall") {
        Kind = 0;
        // The event's time is taken as the start of the wait and its "us" as the length: 300 us at
        // 1000 spans 1000 to 1300.
        W = {static_cast<double>(E.TimeUs), static_cast<double>(E.TimeUs + E.Data.value("us", uint64_t{0})), "Stall"};
      } else if (E.Kind == "device" && O == "pm_timer_wait") {
        Kind = 1;
        W = {static_cast<double>(E.TimeUs), static_cast<double>(E.TimeUs + E.Data.value("us", uint64_t{0})), "PM-timer wait"};
      } else if (E.Kind == "device" && O == "mailbox_command") {
        Mailbox[E.Data.value("bus", uint64_t{0})] = static_cast<double>(E.TimeUs);
      } else if (E.Kind == "device" && (O == "mailbox_done" || O == "mailbox_unanswered")) {
        const auto It = Mailbox.find(E.Data.value("bus", uint64_t{0}));
        // An answer with no command before it in this call has no start, and draws nothing.
        if (It != Mailbox.end()) {
          Kind = 2;
          W = {It->second, static_cast<double>(E.TimeUs), E.Text};
        }
      }
      if (Kind < 0) continue;
      // In event order a wait fills just the slot of its own event, whatever its length; for a
      // mailbox that is the slot of the answer.
      if (!ByTime) W = {static_cast<double>(I), static_cast<double>(I + 1), W.Title};
      std::vector<Span> &List = Waits[C][static_cast<size_t>(Kind)];
      // Gaps up to a thousandth of the axis, 0.73 px, are closed. In event order, waits at events
      // 4 and 5 touch and merge as well. Mailbox waits stay apart, since each carries its own
      // event's text.
      if (Kind != 2 && !List.empty() && W.From <= List.back().To + Extent / 1000) {
        List.back().To = std::max(List.back().To, W.To);
        // The plural is built from the new wait's title, not from the merged one, which would gain
        // an "s" with every merge.
        List.back().Title = W.Title + "s";
      } else {
        List.push_back(W);
      }
    }
    for (const auto &K : Waits[C]) Rows3 += K.empty() ? 0 : 1;
  }
  // Five calls with three wait rows put the axis 8 * 24 + 6 = 198 below the first lane.
  const double AxisY = Y + static_cast<double>(Calls.size() + Rows3) * kLane + 6;
  Out << "<line class=\"axis\" x1=\"" << Num(L.PlotLeft) << "\" y1=\"" << Num(AxisY) << "\" x2=\"" << Num(L.PlotLeft + kPlotWidth)
      << "\" y2=\"" << Num(AxisY) << "\"/>\n";
  // Ticks at round values of the one scale.
  const double Step = TickStep(Extent);
  // Extent 100 with step 20 draws six ticks, 0 to 100. The slack admits the last one even if the
  // sum came out a hair above Extent.
  for (double V = 0; V <= Extent * (1 + 1e-9); V += Step) {
    const double TX = X(V);
    const std::string Label = ByTime ? TickLabel(V, Step) : "event " + std::to_string(static_cast<size_t>(V));
    Out << "<line class=\"tick\" x1=\"" << Num(TX) << "\" y1=\"" << Num(Y - 4) << "\" x2=\"" << Num(TX) << "\" y2=\"" << Num(AxisY + 4)
        << "\"/><text class=\"ticklabel\" x=\"" << Num(TX) << "\" y=\"" << Num(AxisY + 16) << "\">" << Escape(Label) << "</text>\n";
  }
  // Counts the rows drawn so far, calls and waits alike. It must advance exactly as Rows3 was
  // counted, or the lanes would not end at the axis.
  size_t Row = 0;
  for (size_t C = 0; C < Calls.size(); ++C) {
    const CallSpan &Call = Calls[C];
    const double LaneY = Y + static_cast<double>(Row) * kLane;
    // The lane's label: the call and its handlers, with their decisions in full in the tooltip.
    bool Refused = false;
    std::string Tip = Call.Call;
    for (const DecisionRow &R : Rows) {
      if (R.Event != Call.Begin) continue;
      Tip += "\n" + (R.Handler.empty() ? "" : R.Handler + ": ") + R.Decision + (R.Reason.empty() ? "" : " — " + R.Reason);
      // One refusal among the call's decisions is enough to colour its bar.
      Refused |= R.Refusal;
    }
    // Every second call gets a background that also covers its wait rows. SVG paints in document
    // order, so it has to be written before the label and the bars.
    if (C % 2 == 1) {
      size_t Height = 1;
      for (const auto &K : Waits[C]) Height += K.empty() ? 0 : 1;
      Out << "<rect class=\"stripe\" x=\"0\" y=\"" << Num(LaneY) << "\" width=\"" << Num(L.Width) << "\" height=\""
          << Num(kLane * static_cast<double>(Height)) << "\"/>\n";
    }
    Out << "<text class=\"lane\" x=\"10\" y=\"" << Num(LaneY + 16) << "\"><title>" << Escape(Tip) << "</title>"
        << Escape(LaneLabel(Call, Rows)) << "</text>\n";
    // End is one past the last event, and a call without events falls back to Begin. In event
    // order, events 3 to 5 (Begin 3, End 6) span 3 to 6, the added 1 covering the last event's
    // slot.
    const double From = Pos(Call.Begin), To = Pos(Call.End > Call.Begin ? Call.End - 1 : Call.Begin) + (ByTime ? 0 : 1);
    // A call that took no time still gets 3 px, enough to see and to point at.
    const double BX = X(From), BW = std::max(3.0, X(To) - BX);
    Out << "<rect class=\"call" << (Refused ? " refused" : "") << "\" x=\"" << Num(BX) << "\" y=\"" << Num(LaneY + (kLane - kBar) / 2)
        << "\" width=\"" << Num(BW) << "\" height=\"" << Num(kBar) << "\" rx=\"2\"><title>" << Escape(Tip) << "</title></rect>\n";
    // Variables written and misuse, on the call's own row.
    for (size_t I = Call.Begin; I < Call.End; ++I) {
      const sim::TraceEvent &E = Events[I];
      // In event order the mark sits in the middle of its event's slot.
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
      if (Waits[C][K].empty()) continue;
      const double WaitY = Y + static_cast<double>(Row) * kLane;
      // The number in brackets counts bars after merging, not single waits: a thousand stalls in a
      // row show as 1.
      Out << "<text class=\"sublane\" x=\"26\" y=\"" << Num(WaitY + 16) << "\">" << kWaitKinds[K] << " (" << Waits[C][K].size()
          << ")</text>\n";
      for (const Span &W : Waits[C][K]) {
        const double WX = X(W.From), WW = std::max(2.0, X(W.To) - WX);
        const std::string Title = W.Title + (ByTime ? ", " + sim::DurationText(static_cast<uint64_t>(W.To - W.From)) : "");
        Out << "<rect class=\"wait\" x=\"" << Num(WX) << "\" y=\"" << Num(WaitY + (kLane - kBar) / 2 + 2) << "\" width=\"" << Num(WW)
            << "\" height=\"" << Num(kBar - 4) << "\"><title>" << Escape(Title) << "</title></rect>\n";
      }
      ++Row;
    }
  }
  // Scans all of the boot's events, not only those inside calls, and comes after the lanes so that
  // the line lies on top of them.
  for (size_t I = 0; I < Events.size(); ++I) {
    if (Events[I].Kind != "reset") continue;
    const double RX = X(Pos(I) + (ByTime ? 0 : 0.5));
    // The label beside the line, on its left where the right edge is near.
    const double LabelWidth = static_cast<double>(Events[I].Text.size()) * 6.5;
    // With Width 1200 and 20 characters of text (130 px), the label moves to the left once the
    // line is beyond 1056.
    const bool Left = RX + 4 + LabelWidth > L.Width - 10;
    Out << "<line class=\"reset\" x1=\"" << Num(RX) << "\" y1=\"" << Num(Y - 6) << "\" x2=\"" << Num(RX) << "\" y2=\"" << Num(AxisY)
        << "\"><title>" << Escape(Events[I].Text) << "</title></line>\n<text class=\"resetlabel\" x=\"" << Num(Left ? RX - 4 : RX + 4)
        << "\" y=\"" << Num(Y + 4) << "\"" << (Left ? " text-anchor=\"end\"" : "") << ">" << Escape(Events[I].Text) << "</text>\n";
  }
  // Leaves room under the axis for the tick labels, whose baseline is 16 below it.
  return (AxisY + 30) - Top;
}

}  // namespace

// The match is case-sensitive and wants something before the extension: "a.svg" passes, while
// ".svg" and "a.SVG" do not.
bool TimelineFormatKnown(const std::string &Name) {
  const auto Ends = [&](const std::string &Tail) {
    return Name.size() > Tail.size() && Name.compare(Name.size() - Tail.size(), Tail.size(), Tail) == 0;
  };
  return Ends(".svg") || Ends(".html");
}

std::string TimelineSvg(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots) {
  std::vector<BootPicture> Pictures(Boots.size());
  Scale Sc;
  size_t Widest = 0;
  // Starting at 1 keeps Extent above zero when no boot has any events.
  double LongestUs = 0, MostEvents = 1;
  for (size_t I = 0; I < Boots.size(); ++I) {
    BootPicture &P = Pictures[I];
    P.Outcome = &Boots[I];
    P.Index = I;
    // Outcomes and scenario boots are matched by position, so S.Boots must have at least as many
    // entries as Boots.
    P.BootMode = S.Boots[I].BootMode;
    P.Events = WithStories(Boots[I].Events);
    P.Calls = TopLevelCalls(P.Events);
    P.Rows = BootDecisions(P.Events, P.BootMode);
    // Measured before escaping: an escaped ampersand is five characters in the markup but one on
    // the screen.
    for (const CallSpan &C : P.Calls) Widest = std::max(Widest, sim::PrintableLine(LaneLabel(C, P.Rows)).size());
    LongestUs = std::max(LongestUs, static_cast<double>(Boots[I].TimeUs));
    MostEvents = std::max(MostEvents, static_cast<double>(P.Events.size()));
  }
  // A single boot with simulated time puts all of them on the time scale.
  Sc.ByTime = LongestUs > 0;
  Sc.Extent = Sc.ByTime ? LongestUs : MostEvents;
  Layout L;
  // A label of 70 characters gives 20 + 490 = 510 and a total width of 510 + 730 + 30 = 1270.
  L.PlotLeft = std::max(440.0, 20 + kLabelChar * static_cast<double>(Widest));
  L.Width = L.PlotLeft + kPlotWidth + 30;

  // Collected apart from the final output, because the height in the SVG's opening element is
  // known only once everything has been laid out.
  std::ostringstream Body;
  double Y = 40;
  for (const BootPicture &P : Pictures) Y += Boot(Body, S, P, Sc, L, Y) + 10;
  // The boots a crash kept from running, as the verdict lines say it.
  if (Boots.size() < S.Boots.size()) {
    std::string Text = VerdictText(S, Boots);
    Text.pop_back();  // its last line, without the newline
    // Only the last line is wanted; without another newline the whole text is that line.
    const size_t Last = Text.rfind('\n');
    Body << "<text class=\"boot ended-badly\" x=\"10\" y=\"" << Num(Y + 18) << "\">"
         << Escape(Text.substr(Last == std::string::npos ? 0 : Last + 1)) << "</text>\n";
    Y += 30;
  }
  const double Legend = Y + 6;
  // The samples use the same classes as the drawing, so a change of colour in the style sheet
  // reaches both.
  Body << "<g class=\"legend\" transform=\"translate(10," << Num(Legend) << ")\">"
       << "<rect class=\"call\" x=\"0\" y=\"0\" width=\"24\" height=\"12\" rx=\"2\"/><text x=\"30\" y=\"11\">call into the driver</text>"
       << "<rect class=\"call refused\" x=\"170\" y=\"0\" width=\"24\" height=\"12\" rx=\"2\"/><text x=\"200\" y=\"11\">refused or failed</text>"
       << "<rect class=\"wait\" x=\"330\" y=\"3\" width=\"24\" height=\"8\"/><text x=\"360\" y=\"11\">wait (stall, PM timer, mailbox)</text>"
       << "<path class=\"write\" d=\"M575 0 l5 6 l-5 6 l-5 -6 z\"/><text x=\"586\" y=\"11\">variable written</text>"
       << "<line class=\"reset\" x1=\"720\" y1=\"-2\" x2=\"720\" y2=\"14\"/><text x=\"728\" y=\"11\">reset</text>"
       << "<circle class=\"misuse\" cx=\"790\" cy=\"6\" r=\"4\"/><text x=\"800\" y=\"11\">misuse</text></g>\n";
  const double Height = Legend + 30;
  std::ostringstream Out;
  // The viewBox repeats the size in pixels, so one unit in the drawing is one pixel. The white
  // background has to precede the body, or it would cover it.
  Out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(L.Width) << "\" height=\"" << Num(Height) << "\" viewBox=\"0 0 "
      << Num(L.Width) << " " << Num(Height) << "\" font-family=\"sans-serif\" data-plot-left=\"" << Num(L.PlotLeft) << "\">\n"
      << "<style>\n"
         "text { font-size: 12px; fill: #222; }\n"
         ".title { font-size: 16px; font-weight: bold; }\n"
         ".boot { font-size: 14px; font-weight: bold; }\n"
         ".boot.ended-badly { fill: #b00000; }\n"
         ".verdict { font-size: 12px; fill: #333; }\n"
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
      << "<rect x=\"0\" y=\"0\" width=\"" << Num(L.Width) << "\" height=\"" << Num(Height) << "\" fill=\"#ffffff\"/>\n"
      << "<text class=\"title\" x=\"10\" y=\"24\">" << Escape("hooksim: " + (S.Name.empty() ? std::string("(unnamed)") : S.Name))
      << "</text>\n"
      << Body.str() << "</svg>\n";
  return Out.str();
}

std::string TimelineDocument(const sim::Scenario &S, const std::vector<sim::BootOutcome> &Boots, const std::string &FileName) {
  const std::string Svg = TimelineSvg(S, Boots);
  // Any name that does not end in .svg gets the HTML page; TimelineFormatKnown is the check for
  // other endings. The XML declaration goes only with the bare SVG, since inside the page it would
  // not stand at the start of the document.
  if (FileName.size() > 4 && FileName.compare(FileName.size() - 4, 4, ".svg") == 0) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Svg;
  }
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         Escape("hooksim timeline: " + S.Name) +
         "</title>\n<style>body { margin: 16px; font-family: sans-serif; } p { color: #444; }</style>\n</head>\n<body>\n<p>" +
         Escape(S.Description) + "</p>\n" + Svg + "<p>Hover over a lane, a bar or a mark for its details.</p>\n</body>\n</html>\n";
}

}  // namespace hooksim
