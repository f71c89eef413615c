/*
 * Checks how TimingReport records program elements and the links between them, gives the links
 * delays and writes everything as JSON. A link is opened at its source, closed at its target, and
 * then takes measured delays through updateLink, which merges each new one into what the link
 * already holds. The first tests pin down these steps and the exact output one at a time.
 * ListReport then repeats the same operations on plain vectors, and the last test drives both with
 * one random sequence and compares them after each step. Element ids run on from test to test, so
 * expected values are built from the ids of the elements themselves.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/timing/TimingReport.hpp"

namespace vornak {
namespace {

struct Report {
  // Members are initialised in the order of their declaration, so the constants must stay declared
  // ahead of the report that is built from them.
  Report() : constants(getDeviceConstants(AWG_DEVICE_MORSK_SG)), report(constants) {}
  DeviceConstants constants;
  TimingReport report;
};

// An exact delay has its cycles in min and leaves max at 0. Merging has to allow for that zero
// when it widens two exact delays to a range.
Delay exact(long long cycles) {
  return Delay{cycles, 0, Delay::exact, 0};
}

// Checks a JSON text with Python's reader, which the report's consumers use.
void expectPythonReads(const std::string& json, const std::string& check) {
  // Tests run in parallel processes: each writes a file of its own.
  const std::string path = ::testing::TempDir() + "timing_report_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(::getpid()) + ".json";
  {
    // The block ends the stream's life, so the text is flushed and the file closed before Python
    // opens it.
    std::ofstream file(path, std::ios::binary);
    file << json;
  }
  // The check is pasted into a double-quoted shell word, so callers must escape double quotes and
  // backslashes once more for the shell. A failed assert or a parse error makes Python exit with a
  // nonzero status, which system() passes on.
  const std::string command = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); " +
                              check + "\" '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << json;
  std::remove(path.c_str());
}

TEST(MivoTimingReport, an_empty_report_writes_empty_strings_for_its_lists) {
  Report r;
  // A property tree has no form for an empty array: a node without children is written as an empty
  // string. Readers of the report must therefore accept a string where a filled report has a list.
  EXPECT_EQ(r.report.JsonToCompactStr(), "{\"elements\":\"\",\"links\":\"\"}\n");
  expectPythonReads(r.report.JsonToCompactStr(), "assert d == {'elements': '', 'links': ''}");
}

TEST(MivoTimingReport, elements_and_links_take_ascending_ids_from_one) {
  // A new thread is used so that elements made earlier on the main thread do not shift the ids,
  // which relies on the count being kept per thread. Elements and links are numbered separately,
  // so both sequences begin at 1.
  std::thread([] {
    DeviceConstants constants = getDeviceConstants(AWG_DEVICE_MORSK_SG);
    TimingReport report(constants);
    Element first(Element::start, "start", "global", 1);
    Element second(Element::inst, "playWave(w);", "global", 2);
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(second.id, 2);
    report.addElement(first);
    EXPECT_EQ(report.openLink(first, "", false), 1);
    EXPECT_EQ(report.openLink(second, "", false), 2);
  }).join();
}

TEST(MivoTimingReport, merged_delays_widen_to_ranges_and_stop_after_four_more) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element b(Element::inst, "x = 1;", "global", 2);
  r.report.addElement(a);
  r.report.openLink(a, "", false);
  r.report.addElement(b);
  r.report.closeLink(b, false);

  // The first measurement replaces the unmeasured delay, and the second turns 10 and 20 into the
  // range 10..20. At 3333 ps per cycle that prints as 33.3 ns..66.7 ns. The first four calls
  // return true and later ones false, which tells the caller that this link needs no more
  // measuring.
  EXPECT_TRUE(r.report.updateLink(a.id, b.id, exact(10)));
  EXPECT_TRUE(r.report.updateLink(a.id, b.id, exact(20)));
  EXPECT_EQ(r.report.links().at(0).delay.kind, Delay::range);
  const auto json = r.report.GenerateJson();
  EXPECT_EQ(json.get_child("links").front().second.get<std::string>("delay"),
            "33.3 ns..66.7 ns");
  EXPECT_TRUE(r.report.updateLink(a.id, b.id, exact(20)));
  EXPECT_TRUE(r.report.updateLink(a.id, b.id, exact(20)));
  EXPECT_FALSE(r.report.updateLink(a.id, b.id, exact(20)));
  EXPECT_FALSE(r.report.updateLink(a.id, b.id, exact(20)));

  // Merging an atLeast delay of 5 into the range 10..20 gives atLeast 5: the upper bound no longer
  // holds, and the lower one drops to the smaller value. The target was not added as an element
  // here; links can be made without it.
  Report atLeast;
  atLeast.report.addElement(a);
  atLeast.report.openLink(a, "", false);
  atLeast.report.closeLink(b, false);
  atLeast.report.updateLink(a.id, b.id, exact(10));
  atLeast.report.updateLink(a.id, b.id, exact(20));
  atLeast.report.updateLink(a.id, b.id, Delay{5, 0, Delay::atLeast, 0});
  EXPECT_EQ(atLeast.report.links().at(0).delay.kind, Delay::atLeast);
  EXPECT_EQ(atLeast.report.links().at(0).delay.min, 5);
}

TEST(MivoTimingReport, an_unmeasured_link_is_written_as_never_taken) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element b(Element::end, "end", "global", 9);
  r.report.addElement(a);
  r.report.addElement(b);
  // Both calls pass false for never, yet the output says never. A link that got no delay keeps its
  // starting value of -1 cycles, which prints as -3333 ps, and that is what marks it. Ids and line
  // numbers are quoted because a property tree writes every value as a string.
  r.report.openLink(a, "case 1", false);
  r.report.closeLink(b, false);
  const std::string compact = r.report.JsonToCompactStr();
  const std::string expected =
      "{\"elements\":[{\"id\":\"" + std::to_string(a.id) +
      "\",\"code\":\"start\",\"lineNr\":\"1\",\"type\":\"start\",\"scope\":\"global\"},"
      "{\"id\":\"" + std::to_string(b.id) +
      "\",\"code\":\"end\",\"lineNr\":\"9\",\"type\":\"end\",\"scope\":\"global\"}],"
      "\"links\":[{\"source\":\"" + std::to_string(a.id) + "\",\"target\":\"" +
      std::to_string(b.id) +
      "\",\"delay\":\"-3333 ps\",\"label\":\"case 1\",\"never\":\"true\"}]}\n";
  EXPECT_EQ(compact, expected);
  expectPythonReads(compact, "assert d['links'][0]['never'] == 'true'");
}

TEST(MivoTimingReport, text_is_escaped_for_json_readers) {
  Report r;
  Element a(Element::inst, "s = \"a/b\\c\";\t\xC3\xA9", "global:f(var)", 3);
  r.report.addElement(a);
  const std::string compact = r.report.JsonToCompactStr();
  // The writer escapes the forward slash as well, which JSON allows. Readers turn it back into a
  // plain slash.
  EXPECT_NE(compact.find("a\\/b"), std::string::npos);
  // The text passes through three readers. Eight backslashes in this literal are four in the
  // string, two after the shell and one in Python, which matches the single backslash in the
  // element's code.
  expectPythonReads(compact,
                    "assert d['elements'][0]['code'] == 's = \\\"a/b\\\\\\\\c\\\";\\t\\u00e9'");
  expectPythonReads(r.report.JsonToBeautifulStr(), "assert d['elements'][0]['lineNr'] == '3'");
  EXPECT_NE(r.report.JsonToBeautifulStr().find("\n    \"elements\": [\n"), std::string::npos);
}

TEST(MivoTimingReport, times_print_with_three_significant_digits) {
  Report r;
  struct Case {
    long long cycles;
    std::string text;
  };
  // 3333 ps per cycle on this device.
  const Case cases[] = {{0, "0 ps"},         {-1, "-3333 ps"},     {1, "3.33 ns"},
                        {300, "1e+03 ns"},   {301, "1 us"},        {30000, "100 us"},
                        {3000000, "10 ms"},  {3000000000LL, "10 s"}};
  for (const Case& c : cases) {
    EXPECT_EQ(r.report.TimeToStr(c.cycles), c.text) << c.cycles;
  }
}

TEST(MivoTimingReport, a_locked_report_records_nothing_but_still_relabels) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element b(Element::inst, "x;", "global", 2);
  r.report.addElement(a);
  const auto id = r.report.openLink(a, "", false);
  r.report.closeLink(b, false);
  // Locks nest, so two calls need two unlocks. The third Unlock below is one too many and must
  // leave the depth at 0; a negative depth would upset the next Lock.
  r.report.Lock();
  r.report.Lock();
  // The returned 0 is not a link id. The calls after it are ignored as well, so the single closed
  // link and the single element stay as they were.
  EXPECT_EQ(r.report.openLink(b, "", false), 0);
  r.report.closeLink(b, false);
  r.report.addElement(b);
  r.report.updateLink(id, "case 2");
  r.report.Unlock();
  r.report.Unlock();
  r.report.Unlock();
  EXPECT_EQ(r.report.lockDepth(), 0);
  EXPECT_EQ(r.report.elements().size(), 1u);
  ASSERT_EQ(r.report.links().size(), 1u);
  EXPECT_EQ(r.report.links()[0].label, "case 2");

  // An open link is relabelled too; ids of zero and below name nothing.
  const auto open = r.report.openLink(b, "old", false);
  r.report.updateLink(open, "new");
  EXPECT_EQ(r.report.openLinks().back().label, "new");
  // A locked openLink returns 0, and callers may hand that back here. It must not touch the link
  // that is open.
  r.report.updateLink(0, "none");
  r.report.updateLink(-1, "none");
  EXPECT_EQ(r.report.openLinks().back().label, "new");
}

TEST(MivoTimingReport, removing_elements_bridges_the_links_through_them) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element arg(Element::inst, "x", "global:f-args", 2);
  Element c(Element::inst, "f(x);", "global", 3);
  for (const auto* e : {&a, &arg, &c}) {
    r.report.addElement(*e);
  }
  r.report.openLink(a, "", false);
  r.report.closeLink(arg, false);
  r.report.openLink(arg, "", false);
  r.report.closeLink(c, false);
  // The text is matched anywhere in an element's scope name. The links a to arg and arg to c
  // become one link from a to c, so the path through the report is not broken when argument
  // elements are taken out.
  r.report.removeElements("-args");
  ASSERT_EQ(r.report.elements().size(), 2u);
  ASSERT_EQ(r.report.links().size(), 1u);
  EXPECT_EQ(r.report.links()[0].source, a.id);
  EXPECT_EQ(r.report.links()[0].target, c.id);

  // removeElement reopens the links that ended at it; an id past the last element is ignored.
  r.report.removeElement(c.id + 100);
  EXPECT_EQ(r.report.links().size(), 1u);
  // The link from a survives, but it goes back to the open list with target 0, ready to be closed
  // at another element.
  r.report.removeElement(c.id);
  EXPECT_TRUE(r.report.links().empty());
  ASSERT_EQ(r.report.openLinks().size(), 1u);
  EXPECT_EQ(r.report.openLinks()[0].target, 0);
}

TEST(MivoTimingReport, delays_follow_chains_of_links_when_there_is_no_direct_one) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  Element b(Element::inst, "b;", "global", 2);
  Element c(Element::inst, "c;", "global", 3);
  r.report.addElement(a);
  r.report.openLink(a, "", false);
  r.report.closeLink(b, false);
  r.report.openLink(b, "", false);
  r.report.closeLink(c, false);
  // There is no link from a to c, so the delay is put on the chain a, b, c. The last link takes
  // all 7 cycles and the one before it 0, so the sum along the chain is right. From c back to a
  // there is no path, and the call returns false.
  EXPECT_TRUE(r.report.updateLink(a.id, c.id, exact(7)));
  EXPECT_EQ(r.report.links()[0].delay.min, 0);
  EXPECT_EQ(r.report.links()[1].delay.min, 7);
  EXPECT_FALSE(r.report.updateLink(c.id, a.id, exact(7)));
}

TEST(MivoTimingReport, files_are_written_and_read_back) {
  Report r;
  Element a(Element::start, "start", "global", 1);
  r.report.addElement(a);
  const std::string path = ::testing::TempDir() + "timing_written.json";
  ASSERT_TRUE(r.report.WriteToJsonFile(path));
  // Binary mode keeps the bytes as written, so the comparison with the compact string is exact.
  std::ifstream file(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, r.report.JsonToCompactStr());
  EXPECT_NO_THROW(r.report.ReadFromJsonFile(path));
  // Writing reports failure through its return value, while reading throws. Valid JSON without the
  // elements entry is refused too.
  EXPECT_FALSE(r.report.WriteToJsonFile("/nonexistent-dir/timing.json"));
  EXPECT_THROW(r.report.ReadFromJsonFile("/nonexistent-dir/timing.json"),
               boost::property_tree::json_parser_error);
  EXPECT_THROW(r.report.ReadFromJson("{\"links\":\"\"}"), boost::property_tree::ptree_error);
}

// The report as plain lists, scanned from end to end on every operation: the model the indexed
// report must agree with, operation by operation.
class ListReport {
public:
  // Ids are unique in the list: adding an element whose id is present changes nothing. An element
  // that was removed can be added again and then stands at the end, so the list is not necessarily
  // sorted by id.
  void addElement(const Element& e) {
    if (locked > 0 || std::any_of(elements.begin(), elements.end(),
                                  [&](const Element& o) { return o.id == e.id; })) {
      return;
    }
    elements.push_back(e);
  }
  void removeElement(std::int32_t id) {
    // The id is compared with the last element only, not with the largest. With ids 5 and then 3
    // in the list, removing 5 stops here, and its links stay untouched too. The report has to give
    // the same result.
    if (locked > 0 || elements.empty() || elements.back().id < id) {
      return;
    }
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      if (it->id == id) {
        // A reverse iterator's base points one past its element, so it is stepped once first to
        // name the element itself for erase.
        elements.erase(std::next(it).base());
        break;
      }
    }
    // Open links from the removed element are dropped before closed ones are reopened. In the
    // other order a link from the element to itself would be reopened and then lost. Closed links
    // that leave the element stay in the list.
    std::erase_if(open, [id](const Link& l) { return l.source == id; });
    // Running from the end means that an erase does not shift the entries still to be visited. It
    // also fixes the order of the open list: if links 2 and 5 end here, 5 is pushed first and 2
    // last, so closeLink takes 2 next.
    for (std::size_t i = links.size(); i-- > 0;) {
      if (links[i].target == id) {
        Link reopened = links[i];
        reopened.target = 0;
        open.push_back(reopened);
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // Takes out one matching element at a time and searches again from the front, because the erase
  // makes the iterator invalid. This operation does not look at the lock.
  void removeElements(const std::string& text) {
    for (;;) {
      auto match = std::find_if(elements.begin(), elements.end(), [&](const Element& e) {
        return e.scope.find(text) != std::string::npos;
      });
      if (match == elements.end()) {
        return;
      }
      const std::int32_t id = match->id;
      // Each outgoing link is joined to the first link still coming in, which takes over its
      // target and keeps its own label and delay. An incoming link is used up by this, so with
      // a>x, x>b and x>c the result is a>b, and x>c stays. After an erase the index stands still,
      // since the next link has moved into its place.
      for (std::size_t r = 0; r < links.size();) {
        auto in = std::find_if(links.begin(), links.end(),
                               [id](const Link& l) { return l.target == id; });
        if (links[r].source != id || in == links.end()) {
          ++r;
          continue;
        }
        in->target = links[r].target;
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(r));
      }
      elements.erase(match);
    }
  }
  void replaceElement(std::int32_t id, const Element& e) {
    if (locked > 0) {
      return;
    }
    // The new element goes in first, at the end of the list, so the check below compares against
    // it. Being newer, it normally has the larger id, and the replacement goes through even if the
    // old element was already gone.
    addElement(e);
    if (elements.empty() || elements.back().id < id) {
      return;
    }
    // Only the source is changed, because an open link has no target yet.
    for (auto& l : open) {
      l.source = l.source == id ? e.id : l.source;
    }
    for (auto& l : links) {
      l.source = l.source == id ? e.id : l.source;
      l.target = l.target == id ? e.id : l.target;
    }
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      if (it->id == id) {
        elements.erase(std::next(it).base());
        break;
      }
    }
  }
  // The id comes from the caller and not from a counter of its own, so the test can number the
  // model's links and match them with the report's. Target 0 means that the link is still open.
  void openLink(std::int32_t source, std::int32_t id, const std::string& label, bool never) {
    if (locked == 0) {
      Link l(source, 0, label, -1);
      l.id = id;
      l.never = never;
      open.push_back(l);
    }
  }
  void closeLink(std::int32_t target, bool never) {
    if (locked > 0 || open.empty()) {
      return;
    }
    // Open links form a stack: the one opened last is closed first. The never flag sticks if it
    // was given at either end. With nothing open the call does nothing.
    Link l = open.back();
    open.pop_back();
    l.target = target;
    l.never = l.never || never;
    links.push_back(l);
  }
  // Works under a lock, as in the report, and goes through both lists because a link can be
  // relabelled before it is closed. An id that no link has changes nothing.
  void relabel(std::int32_t id, const std::string& label) {
    for (auto* list : {&links, &open}) {
      for (auto& l : *list) {
        l.label = l.id == id ? label : l.label;
      }
    }
  }
  bool updateLink(std::int32_t source, std::int32_t target, const Delay& d) {
    // A direct link wins over any chain, even one marked never. If several links join the same two
    // elements, the first in the list takes the delay.
    for (auto& l : links) {
      if (l.source == source && l.target == target) {
        return merge(l, d);
      }
    }
    std::vector<std::int32_t> path;
    bool result = false;
    if (chain(source, target, d, true, path, result)) {
      return result;
    }
    // The failed walk left zero delays on the links it passed. Merging -1 brings min back to -1,
    // so these links count as unmeasured again before the second walk tries from the other end of
    // the list. A path of one element means that no link was passed.
    for (std::size_t i = 1; path.size() > 1 && i < path.size(); ++i) {
      updateLink(path[i - 1], path[i], Delay{-1, 0, Delay::exact, 0});
    }
    return chain(source, target, d, false, path, result) && result;
  }

  std::vector<Element> elements;
  std::vector<Link> links;
  std::vector<Link> open;
  int locked = 0;

private:
  // A delay with min -1 is unmeasured and is replaced whole, with a count of 1. Later delays widen
  // it if they differ, and the result says whether more are wanted: the count is tested before it
  // grows, so three further calls return true and the next returns false. The merge itself is done
  // in either case.
  static bool merge(Link& l, const Delay& d) {
    Delay& c = l.delay;
    if (c.min == -1) {
      c = Delay{d.min, d.max, d.kind, 1};
      return true;
    }
    if (c.kind != d.kind || c.min != d.min || c.max != d.max) {
      if (c.kind == Delay::atLeast || d.kind == Delay::atLeast) {
        c.kind = Delay::atLeast;
      } else {
        c.kind = Delay::range;
        // Exact delays have max 0, so the largest of all four values is taken. For 10 and 20 that
        // is 20, while min becomes 10.
        c.max = std::max({c.min, d.min, c.max, d.max});
      }
      c.min = std::min(c.min, d.min);
    }
    return c.count++ < 4;
  }
  // Walks from source along the first usable link each time and merges the delay into the link
  // that reaches target. It does not turn back from a dead end. With links a>b, a>c, c>d and
  // target d, the forward walk goes to b and fails; the backward scan takes a>c first and then
  // finds c>d. This is why updateLink tries both directions.
  bool chain(std::int32_t source, std::int32_t target, const Delay& d, bool forward,
             std::vector<std::int32_t>& path, bool& result) {
    path.assign(1, source);
    std::int32_t current = source;
    // The scan starts over after each step, because the link that continues the path may stand
    // earlier in the list.
    for (bool restart = true; restart;) {
      restart = false;
      for (std::size_t k = 0; k < links.size(); ++k) {
        Link& l = links[forward ? k : links.size() - 1 - k];
        if (l.never || l.source != current) {
          continue;
        }
        if (l.target == target) {
          result = merge(l, d);
          return true;
        }
        // An element already on the path is skipped, so each step adds a new one and the walk ends
        // even when the links form a loop.
        if (std::find(path.begin(), path.end(), l.target) != path.end()) {
          continue;
        }
        // Links in the middle of the chain are set to a fresh delay, dropping what they had
        // measured, so that the whole time rests on the last link.
        l.delay = Delay{};
        path.push_back(l.target);
        current = l.target;
        restart = true;
        break;
      }
    }
    return false;
  }
};

// Turns links into text with every compared field, so that a mismatch shows both lists in full.
// Ids found in the map are translated and others are printed as they are, which is why the model
// passes an empty map.
std::string describe(const std::vector<Link>& links, const std::map<std::int32_t, std::int32_t>& ids) {
  std::string text;
  for (const auto& l : links) {
    const auto known = ids.find(l.id);
    text += std::to_string(known == ids.end() ? l.id : known->second) + ":" +
            std::to_string(l.source) + ">" + std::to_string(l.target) + " " + l.label +
            (l.never ? " never" : "") + " " + std::to_string(l.delay.min) + ".." +
            std::to_string(l.delay.max) + "/" + std::to_string(l.delay.kind) + "/" +
            std::to_string(l.delay.count) + "; ";
  }
  return text;
}

// The seeds are fixed, so a failure can be repeated with the same standard library, and the trace
// names the seed. Comparing after every step stops at the first operation that differs and not at
// its later effects.
TEST(MivoTimingReport, the_indexed_report_agrees_with_plain_lists_under_random_edits) {
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Gives a number from 0 to n - 1. The argument must be at least 1, because n - 1 would wrap
    // around at 0.
    const auto pick = [&](std::size_t n) {
      return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
    };
    Report r;
    ListReport model;
    std::vector<Element> made;
    // Link ids of the report, mapped to those the model gave the same link.
    std::map<std::int32_t, std::int32_t> linkIds;
    std::int32_t modelLinkId = 0;
    const auto element = [&] {
      // A few scopes of function arguments, which removeElements takes out at the end.
      made.emplace_back(pick(4) == 0 ? Element::cond : Element::inst, "s" + std::to_string(made.size()),
                        pick(5) == 0 ? "global:f-args" : "global", static_cast<std::int32_t>(made.size()));
      return made.back();
    };
    // One element is made before the loop so that picking from the made list has something to
    // choose. It is not added to either report.
    element();
    for (int step = 0; step < 1500; ++step) {
      // Of the 20 values 5 add a new element, 4 open and 4 close a link, 2 remove an element, and
      // the remaining operations get one each. While there is no link to relabel, that share falls
      // through to locking.
      const std::size_t op = pick(20);
      // A copy and not a reference, because making another element can move the vector's storage.
      // The pick covers all elements ever made, so operations on removed and unknown ids are tried
      // as well.
      const Element some = made[pick(made.size())];
      if (op < 5) {
        const Element e = element();
        r.report.addElement(e);
        model.addElement(e);
      } else if (op < 6) {
        r.report.addElement(some);
        model.addElement(some);
      } else if (op < 8) {
        r.report.removeElement(some.id);
        model.removeElement(some.id);
      } else if (op < 9) {
        const Element e = element();
        r.report.replaceElement(some.id, e);
        model.replaceElement(some.id, e);
      } else if (op < 13) {
        const std::string label = "l" + std::to_string(step);
        const bool never = pick(6) == 0;
        const std::int32_t id = r.report.openLink(some, label, never);
        // The model's number goes up even under a lock, where neither side stores a link. The gap
        // does no harm, since the map ties the two numberings together and the report's 0 is not
        // entered.
        model.openLink(some.id, ++modelLinkId, label, never);
        if (id != 0) {
          linkIds[id] = modelLinkId;
        }
      } else if (op < 17) {
        const bool never = pick(6) == 0;
        r.report.closeLink(some, never);
        model.closeLink(some.id, never);
      } else if (op < 18 && !linkIds.empty()) {
        auto it = linkIds.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(linkIds.size())));
        r.report.updateLink(it->first, "relabelled");
        model.relabel(it->second, "relabelled");
      } else if (op < 19) {
        // An unlock is tried just when the model holds a lock, and half the time then, while a new
        // lock is taken far less often. Locked stretches therefore stay short, and most steps
        // change something.
        if (model.locked > 0 && pick(2) == 0) {
          r.report.Unlock();
          --model.locked;
        } else if (pick(8) == 0) {
          r.report.Lock();
          ++model.locked;
        }
      } else {
        const Element other = made[pick(made.size())];
        // Cycles run from 0 to 8, a small range in which equal delays come up often, so both the
        // widening and the plain counting are reached. About one in seven is an atLeast delay.
        const Delay d{static_cast<long long>(pick(9)), 0, pick(7) == 0 ? Delay::atLeast : Delay::exact, 0};
        ASSERT_EQ(r.report.updateLink(some.id, other.id, d), model.updateLink(some.id, other.id, d))
            << "step " << step;
      }
      ASSERT_EQ(describe(r.report.links(), linkIds), describe(model.links, {})) << "step " << step;
      ASSERT_EQ(describe(r.report.openLinks(), linkIds), describe(model.open, {})) << "step " << step;
      // Only the number of elements is compared at each step. Their ids and order are compared
      // once, after the loop.
      ASSERT_EQ(r.report.elements().size(), model.elements.size()) << "step " << step;
    }
    // Runs whatever lock depth the random steps ended with, since the model ignores the lock here
    // and the report must agree.
    r.report.removeElements("-args");
    model.removeElements("-args");
    EXPECT_EQ(describe(r.report.links(), linkIds), describe(model.links, {}));
    std::vector<std::int32_t> ours;
    std::vector<std::int32_t> theirs;
    for (const auto& e : r.report.elements()) {
      ours.push_back(e.id);
    }
    for (const auto& e : model.elements) {
      theirs.push_back(e.id);
    }
    // Compares the order as well as the set of ids, so elements that were added again or replaced
    // must stand in the same place in both.
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
}  // namespace vornak
