#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak {

// A delay in sequencer cycles.
struct Delay {
  enum Kind : std::int32_t { exact = 0, range = 1, approximate = 2, atLeast = 3 };

  // For a range its lower end; -1 in a link that was never measured.
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int32_t kind = exact;
  // In a link: how many delays have been merged into it.
  std::int32_t count = 0;
};

// One point of interest of the program: an instruction, condition, call, start, end or join.
struct Element {
  enum Type : std::int32_t { inst = 0, cond = 1, func = 2, start = 3, end = 4, join = 5 };

  // Takes the next element id of the compiling thread.
  Element(Type type, const std::string& code, const std::string& scope, std::int32_t lineNr);

  std::int32_t id;
  Type type;
  std::string code;
  std::string scope;
  std::int32_t lineNr;
};

// A directed edge between two elements carrying the measured delay.
struct Link {
  // Takes the next link id of the compiling thread.
  Link(std::int32_t source, std::int32_t target, const std::string& label, long long delay);

  std::int32_t id;
  std::int32_t source;
  // 0 while the link is open.
  std::int32_t target;
  std::string label;
  Delay delay;
  bool never = false;
};

// How long a compiled program takes between its elements. The evaluator builds the skeleton
// (elements, and links opened at one element and closed at the next), the timing analysis
// merges the measured delays into the links, and the compiler writes it as JSON.
class TimingReport {
public:
  // `constants` gives the cycle length and must outlive the report.
  explicit TimingReport(const DeviceConstants& constants) : constants_(&constants) {}

  void addElement(const Element& e);
  void removeElement(std::int32_t id);
  // Removes every element whose scope contains `text`, bridging the links through it.
  void removeElements(const std::string& text);
  void replaceElement(std::int32_t id, const Element& e);
  // The new link's id; 0 while the report is locked.
  std::int32_t openLink(const Element& e, const std::string& label, bool never);
  void closeLink(const Element& e, bool never);
  // Relabels the link with that id, open or closed; ids of 0 and below name no link.
  void updateLink(std::int32_t linkId, const std::string& label);
  // Merges a measured delay into the link from `source` to `target` (directly or along a
  // chain of links); false once that edge has been measured often enough, or when there is no
  // such path.
  bool updateLink(std::int32_t source, std::int32_t target, const Delay& delay);
  void Lock() { ++lockDepth_; }
  void Unlock();

  std::string TimeToStr(long long cycles) const;

  boost::property_tree::ptree GenerateJson() const;
  std::string JsonToCompactStr() const;
  std::string JsonToBeautifulStr() const;
  // False when the file cannot be opened for writing.
  bool WriteToJsonFile(const std::string& path) const;
  // Logs the elements of a report text at debug level; throws the JSON reader's exception for
  // a text it cannot read or one without elements.
  void ReadFromJson(const std::string& text) const;
  void ReadFromJsonFile(const std::string& path) const;

  // The elements in insertion order and the closed links in closing order.
  std::vector<Element> elements() const;
  std::vector<Link> links() const;
  const std::vector<Link>& openLinks() const { return openLinks_; }
  std::int32_t lockDepth() const { return lockDepth_; }

private:
  // Positions of closed links in `links_`, ascending, which is their closing order.
  using Slots = std::set<std::size_t>;

  bool locked() const { return lockDepth_ > 0; }
  const Element* lastElement() const;
  void eraseElement(std::int32_t id);
  void closeIntoLinks(const Link& link);
  void eraseLink(std::size_t slot);
  void setSource(std::size_t slot, std::int32_t source);
  void setTarget(std::size_t slot, std::int32_t target);
  // The closed links leaving (or entering) an element, in closing order; empty when none.
  const Slots& linksFrom(std::int32_t id) const;
  const Slots& linksTo(std::int32_t id) const;
  bool searchChain(std::int32_t source, std::int32_t target, const Delay& delay, bool forward,
                   std::vector<std::int32_t>& path, bool& result);

  // Removed elements and links leave an empty slot behind, so that the positions the indexes
  // hold never move: a program of n statements adds and removes in constant time instead of
  // scanning everything recorded so far.
  std::vector<std::optional<Element>> elements_;
  std::unordered_map<std::int32_t, std::size_t> elementSlots_;
  std::vector<std::optional<Link>> links_;
  std::unordered_map<std::int32_t, std::size_t> linkSlots_;
  std::unordered_map<std::int32_t, Slots> linksFrom_;
  std::unordered_map<std::int32_t, Slots> linksTo_;
  const DeviceConstants* constants_;
  std::vector<Link> openLinks_;
  std::int32_t lockDepth_ = 0;
};

}  // namespace vornak
