/*
 * Keeps a graph of program elements joined by links that carry measured delays, and writes it as
 * JSON. While the graph is built, openLink stacks a link leaving an element and closeLink gives
 * the newest one its target; measuring then merges delays through updateLink. Elements and closed
 * links sit in slots that become empty on removal, so the slot numbers held by the id maps and the
 * source and target indexes stay valid. Slots and indexes have to change together, which the small
 * erase, set and close helpers take care of. While locked() holds, adding, replacing, opening,
 * closing and removing by id do nothing, but delays and labels can still be updated.
 */
#include "qvAWG/qvAWGCompilerLib/timing/TimingReport.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <unordered_set>

#include <boost/property_tree/json_parser.hpp>

#include "logging/log_record.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

namespace {

const char* typeName(Element::Type type) {
  switch (type) {
    case Element::inst:
      return "inst";
    case Element::cond:
      return "cond";
    case Element::func:
      return "func";
    case Element::start:
      return "start";
    case Element::end:
      return "end";
    case Element::join:
      return "join";
  }
  return "none";
}

// Merges one measured delay into a link; false from the fifth merge on.
bool merge(Link& link, const Delay& d) {
  Delay& current = link.delay;
  // A minimum of -1 marks a link without a measurement, so the first delay is taken over as it is.
  if (current.min == -1) {
    current.kind = d.kind;
    current.min = d.min;
    current.max = d.max;
    current.count = 1;
    return true;
  }
  // An equal delay just raises the count. Among differing ones atLeast wins, and other mixtures
  // become a range: exact 14 followed by exact 10 gives 10..14.
  if (current.kind != d.kind || current.min != d.min || current.max != d.max) {
    if (current.kind == Delay::atLeast || d.kind == Delay::atLeast) {
      current.kind = Delay::atLeast;
    } else {
      current.kind = Delay::range;
      // Has to run before min is lowered: in that example current.min is the sole place that still
      // holds the 14.
      current.max = std::max({current.min, d.min, current.max, d.max});
    }
    current.min = std::min(current.min, d.min);
  }
  // The first merge set the count to 1, so merges two to four return true. The fifth returns
  // false, though its delay has already been merged.
  return current.count++ < 4;
}

}  // namespace

// Ids come from the current thread's compile state; links draw theirs from a separate call.
Element::Element(Type type, const std::string& code, const std::string& scope,
                 std::int32_t lineNr)
    : id(CompileThreadState::current().takeTimingElementId()),
      type(type),
      code(code),
      scope(scope),
      lineNr(lineNr) {}

Link::Link(std::int32_t source, std::int32_t target, const std::string& label, long long delay)
    : id(CompileThreadState::current().takeTimingLinkId()),
      source(source),
      target(target),
      label(label) {
  // The parameter hides the member of the same name, hence the explicit this.
  this->delay.min = delay;
}

// Returns copies in the order of insertion, so a caller may change the report while going through
// them.
std::vector<Element> TimingReport::elements() const {
  std::vector<Element> live;
  live.reserve(elementSlots_.size());
  for (const auto& slot : elements_) {
    if (slot) {
      live.push_back(*slot);
    }
  }
  return live;
}

std::vector<Link> TimingReport::links() const {
  std::vector<Link> live;
  live.reserve(linkSlots_.size());
  for (const auto& slot : links_) {
    if (slot) {
      live.push_back(*slot);
    }
  }
  return live;
}

// The pointer leads into the element vector and is good until elements are added or removed.
const Element* TimingReport::lastElement() const {
  // Trailing empty slots are trimmed on every removal.
  return elements_.empty() ? nullptr : &*elements_.back();
}

// Empties the slot instead of shifting later ones, which would break the positions in
// elementSlots_. Links are left to the caller, and an unknown id is ignored.
void TimingReport::eraseElement(std::int32_t id) {
  const auto found = elementSlots_.find(id);
  if (found == elementSlots_.end()) {
    return;
  }
  elements_[found->second].reset();
  elementSlots_.erase(found);
  while (!elements_.empty() && !elements_.back()) {
    elements_.pop_back();
  }
}

// Slots are ordered, so iteration follows list order. The reference points into the index and can
// dangle once a link is erased or redirected; callers that change links while iterating copy the
// set first.
const TimingReport::Slots& TimingReport::linksFrom(std::int32_t id) const {
  static const Slots none;
  const auto found = linksFrom_.find(id);
  return found == linksFrom_.end() ? none : found->second;
}

const TimingReport::Slots& TimingReport::linksTo(std::int32_t id) const {
  static const Slots none;
  const auto found = linksTo_.find(id);
  return found == linksTo_.end() ? none : found->second;
}

// The slot number is taken before the append, making it the position of the new link.
void TimingReport::closeIntoLinks(const Link& link) {
  const std::size_t slot = links_.size();
  links_.emplace_back(link);
  linkSlots_[link.id] = slot;
  linksFrom_[link.source].insert(slot);
  linksTo_[link.target].insert(slot);
}

namespace {

// Drops a key whose last slot goes, so the index holds no empty sets.
void unindex(std::unordered_map<std::int32_t, std::set<std::size_t>>& index, std::int32_t key,
             std::size_t slot) {
  const auto found = index.find(key);
  if (found == index.end()) {
    return;
  }
  found->second.erase(slot);
  if (found->second.empty()) {
    index.erase(found);
  }
}

}  // namespace

// The link's ends and id are needed to clean the indexes, so the slot is reset last.
void TimingReport::eraseLink(std::size_t slot) {
  const Link& link = *links_[slot];
  unindex(linksFrom_, link.source, slot);
  unindex(linksTo_, link.target, slot);
  linkSlots_.erase(link.id);
  links_[slot].reset();
  while (!links_.empty() && !links_.back()) {
    links_.pop_back();
  }
}

// The old source is the index key, so the slot must leave the index before the field changes. The
// link keeps its slot and with it its place in the list order.
void TimingReport::setSource(std::size_t slot, std::int32_t source) {
  Link& link = *links_[slot];
  if (link.source == source) {
    return;
  }
  unindex(linksFrom_, link.source, slot);
  link.source = source;
  linksFrom_[source].insert(slot);
}

void TimingReport::setTarget(std::size_t slot, std::int32_t target) {
  Link& link = *links_[slot];
  if (link.target == target) {
    return;
  }
  unindex(linksTo_, link.target, slot);
  link.target = target;
  linksTo_[target].insert(slot);
}

// A second element with the same id is ignored, and the first one stays.
void TimingReport::addElement(const Element& e) {
  if (locked() || elementSlots_.count(e.id) != 0) {
    return;
  }
  elementSlots_.emplace(e.id, elements_.size());
  elements_.emplace_back(e);
}

// Takes out one element, drops the open links that leave it and reopens the closed links that led
// to it, so that a later closeLink can give them a new target. An id above that of the last
// element is ignored.
void TimingReport::removeElement(std::int32_t id) {
  const Element* last = lastElement();
  if (locked() || last == nullptr || last->id < id) {
    return;
  }
  eraseElement(id);
  openLinks_.erase(std::remove_if(openLinks_.begin(), openLinks_.end(),
                                  [id](const Link& link) { return link.source == id; }),
                   openLinks_.end());
  const Slots incoming = linksTo(id);
  // Going from the highest slot down leaves the oldest link on top of the stack, so the next
  // closeLink takes that one first.
  for (auto slot = incoming.rbegin(); slot != incoming.rend(); ++slot) {
    Link reopened = *links_[*slot];
    reopened.target = 0;
    openLinks_.push_back(reopened);
    eraseLink(*slot);
  }
}

void TimingReport::removeElements(const std::string& text) {
  // Removing an element changes no other element's scope, so one pass in order meets the
  // matches in the order a scan restarted after every removal would.
  for (std::size_t e = 0; e < elements_.size(); ++e) {
    if (!elements_[e] || elements_[e]->scope.find(text) == std::string::npos) {
      continue;
    }
    const std::int32_t id = elements_[e]->id;
    // A copy, because eraseLink below changes the set in the index.
    const Slots outgoing = linksFrom(id);
    for (const std::size_t r : outgoing) {
      // Looked up again for each outgoing link, since setTarget moves a link out of this set and
      // may remove the set itself.
      const Slots& incoming = linksTo(id);
      if (incoming.empty()) {
        continue;
      }
      // Bridges the gap: with links 1 to 2 and 2 to 3, removing 2 turns the first into 1 to 3 and
      // erases the second. Each outgoing link uses up one incoming link, and its target is read
      // before it is erased.
      setTarget(*incoming.begin(), links_[r]->target);
      eraseLink(r);
    }
    eraseElement(id);
  }
}

// Adds the new element at the end of the list, moves the open and closed links of the old id over
// to it, and erases the old element last.
void TimingReport::replaceElement(std::int32_t id, const Element& e) {
  if (locked()) {
    return;
  }
  addElement(e);
  const Element* last = lastElement();
  if (last == nullptr || last->id < id) {
    return;
  }
  for (auto& link : openLinks_) {
    if (link.source == id) {
      link.source = e.id;
    }
  }
  // Iterates over a copy because setSource takes slots out of the set being read; the same holds
  // for the targets below.
  for (const std::size_t slot : Slots(linksFrom(id))) {
    setSource(slot, e.id);
  }
  for (const std::size_t slot : Slots(linksTo(id))) {
    setTarget(slot, e.id);
  }
  eraseElement(id);
}

// The returned id lets the caller set the label later, whether the link is still open or already
// closed. While locked it is 0, which the label update ignores.
std::int32_t TimingReport::openLink(const Element& e, const std::string& label, bool never) {
  if (locked()) {
    return 0;
  }
  Link link(e.id, 0, label, -1);
  link.never = never;
  openLinks_.push_back(link);
  return link.id;
}

// Open links form a stack, so the newest is closed first. The never flag sticks if either end sets
// it.
void TimingReport::closeLink(const Element& e, bool never) {
  if (locked() || openLinks_.empty()) {
    return;
  }
  Link link = openLinks_.back();
  openLinks_.pop_back();
  link.target = e.id;
  link.never = link.never || never;
  closeIntoLinks(link);
}

void TimingReport::updateLink(std::int32_t linkId, const std::string& label) {
  if (linkId <= 0) {
    return;
  }
  const auto closed = linkSlots_.find(linkId);
  if (closed != linkSlots_.end()) {
    links_[closed->second]->label = label;
  }
  // Open links are searched too, because removeElement can turn a closed link back into an open
  // one with the same id.
  for (auto& link : openLinks_) {
    if (link.id == linkId) {
      link.label = label;
    }
  }
}

// Follows a single chain without backtracking, taking the first usable link at each element in the
// given direction. Returns true when a link to the target was found, with merge's answer in
// result; otherwise path keeps the elements passed.
bool TimingReport::searchChain(std::int32_t source, std::int32_t target, const Delay& delay,
                               bool forward, std::vector<std::int32_t>& path, bool& result) {
  path.assign(1, source);
  std::unordered_set<std::int32_t> onPath{source};
  std::int32_t current = source;
  for (;;) {
    // The links leaving `current` in list order are the ones that a scan of the whole list
    // from its start (or its end) would meet.
    const Slots& outgoing = linksFrom(current);
    std::optional<std::int32_t> next;
    const auto visit = [&](std::size_t slot) {
      Link& link = *links_[slot];
      if (link.never) {
        return false;
      }
      if (link.target == target) {
        result = merge(link, delay);
        return true;
      }
      // Skipping elements already on the path makes a cycle end the search instead of repeating
      // it.
      if (onPath.count(link.target) != 0) {
        return false;
      }
      // The whole delay goes to the chain's last link, so the ones before it are reset. For 12
      // cycles from 1 to 3 by way of 2, the link 1 to 2 is cleared and 2 to 3 receives the 12.
      link.delay = Delay{};
      next = link.target;
      return true;
    };
    const bool stopped = forward ? std::any_of(outgoing.begin(), outgoing.end(), visit)
                                 : std::any_of(outgoing.rbegin(), outgoing.rend(), visit);
    if (!stopped) {
      return false;
    }
    if (!next) {
      return true;
    }
    path.push_back(*next);
    onPath.insert(*next);
    current = *next;
  }
}

// Tries a direct link first, then a chain that prefers the earliest links, then one that prefers
// the latest. The false for an unreachable target looks the same to run as a link merged often
// enough: both end the walk.
bool TimingReport::updateLink(std::int32_t source, std::int32_t target, const Delay& delay) {
  for (const std::size_t slot : linksFrom(source)) {
    Link& link = *links_[slot];
    if (link.target == target) {
      return merge(link, delay);
    }
  }
  std::vector<std::int32_t> path;
  bool result = false;
  if (searchChain(source, target, delay, true, path, result)) {
    return result;
  }
  if (path.size() > 1) {
    const std::vector<std::int32_t> walked = path;
    for (std::size_t i = 1; i < walked.size(); ++i) {
      // Each pair on the path has a direct link, so this recursion ends in the first loop. The -1
      // is the minimum that merge takes as not yet measured.
      updateLink(walked[i - 1], walked[i], Delay{-1, 0, Delay::exact, 0});
    }
  }
  if (searchChain(source, target, delay, false, path, result)) {
    return result;
  }
  return false;
}

// Nested locks need as many calls to release; surplus calls have no effect.
void TimingReport::Unlock() {
  if (lockDepth_ > 0) {
    --lockDepth_;
  }
}

// Needs constants_ to be set. The classic locale fixes the decimal point, and from 1000 ps on
// three significant digits are kept: 1234567 ps becomes "1.23 us". Negative values come out in ps.
std::string TimingReport::TimeToStr(long long cycles) const {
  const long long p = cycles * static_cast<long long>(constants_->cyclePicoseconds);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  if (p <= 999) {
    out << p << " ps";
    return out.str();
  }
  out.precision(3);
  const double ps = static_cast<double>(p);
  if (p <= 999999) {
    out << ps / 1e3 << " ns";
  } else if (p <= 999999999LL) {
    out << ps / 1e6 << " us";
  } else if (p <= 999999999999LL) {
    out << ps / 1e9 << " ms";
  } else {
    out << ps / 1e12 << " s";
  }
  return out.str();
}

boost::property_tree::ptree TimingReport::GenerateJson() const {
  using boost::property_tree::ptree;
  // Every leaf is put as text: numbers are written here, not by the global locale.
  ptree root;
  if (elementSlots_.empty()) {
    root.put("elements", "");
  } else {
    ptree list;
    for (const auto& e : elements()) {
      ptree item;
      item.put("id", std::to_string(e.id));
      item.put("code", e.code);
      item.put("lineNr", std::to_string(e.lineNr));
      item.put("type", typeName(e.type));
      item.put("scope", e.scope);
      // An empty key makes the entry an item of a JSON array.
      list.push_back({"", item});
    }
    root.add_child("elements", list);
  }
  if (linkSlots_.empty()) {
    root.put("links", "");
  } else {
    ptree list;
    for (const auto& link : links()) {
      ptree item;
      item.put("source", std::to_string(link.source));
      item.put("target", std::to_string(link.target));
      // The kind shows in the text: a plain time, two times joined by "..", a leading "~" or a
      // leading ">=". Any other kind leaves the delay key out.
      switch (link.delay.kind) {
        case Delay::exact:
          item.put("delay", TimeToStr(link.delay.min));
          break;
        case Delay::range:
          item.put("delay", TimeToStr(link.delay.min) + ".." + TimeToStr(link.delay.max));
          break;
        case Delay::approximate:
          item.put("delay", "~" + TimeToStr(link.delay.min));
          break;
        case Delay::atLeast:
          item.put("delay", ">=" + TimeToStr(link.delay.min));
          break;
        default:
          break;
      }
      item.put("label", link.label);
      // A link that received no measurement still has a negative minimum and is reported like one
      // marked never.
      item.put("never", (link.never || link.delay.min < 0) ? "true" : "false");
      list.push_back({"", item});
    }
    root.add_child("links", list);
  }
  return root;
}

std::string TimingReport::JsonToCompactStr() const {
  std::ostringstream out;
  boost::property_tree::write_json(out, GenerateJson(), false);
  return out.str();
}

std::string TimingReport::JsonToBeautifulStr() const {
  std::ostringstream out;
  boost::property_tree::write_json(out, GenerateJson(), true);
  return out.str();
}

// Replaces an existing file. Binary mode avoids newline translation, and the flush brings out
// write errors before the stream state is returned.
bool TimingReport::WriteToJsonFile(const std::string& path) const {
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file) {
    return false;
  }
  file << JsonToCompactStr();
  file.flush();
  return static_cast<bool>(file);
}

// Logs the children of "elements" and leaves the report unchanged. Malformed text or a missing
// "elements" key raises a property tree exception.
void TimingReport::ReadFromJson(const std::string& text) const {
  std::istringstream in(text);
  boost::property_tree::ptree root;
  boost::property_tree::read_json(in, root);
  for (const auto& [key, value] : root.get_child("elements")) {
    logging::detail::LogRecord record(logging::Severity::debug);
    record << key << ": " << value.data() << "\n";
  }
}

// If the file cannot be opened the text stays empty, which the parser rejects with an exception.
void TimingReport::ReadFromJsonFile(const std::string& path) const {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  std::string text;
  if (file) {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  ReadFromJson(text);
}

}  // namespace vornak
