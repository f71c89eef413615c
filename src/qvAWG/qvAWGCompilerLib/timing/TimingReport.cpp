#include "qvAWG/qvAWGCompilerLib/timing/TimingReport.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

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
  if (current.min == -1) {
    current.kind = d.kind;
    current.min = d.min;
    current.max = d.max;
    current.count = 1;
    return true;
  }
  if (current.kind != d.kind || current.min != d.min || current.max != d.max) {
    if (current.kind == Delay::atLeast || d.kind == Delay::atLeast) {
      current.kind = Delay::atLeast;
    } else {
      current.kind = Delay::range;
      current.max = std::max({current.min, d.min, current.max, d.max});
    }
    current.min = std::min(current.min, d.min);
  }
  return current.count++ < 4;
}

}  // namespace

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
  this->delay.min = delay;
}

void TimingReport::addElement(const Element& e) {
  if (locked()) {
    return;
  }
  const bool known = std::any_of(elements_.begin(), elements_.end(),
                                 [&](const Element& other) { return other.id == e.id; });
  if (!known) {
    elements_.push_back(e);
  }
}

void TimingReport::removeElement(std::int32_t id) {
  if (locked() || elements_.empty() || elements_.back().id < id) {
    return;
  }
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
    if (it->id == id) {
      elements_.erase(std::next(it).base());
      break;
    }
  }
  openLinks_.erase(std::remove_if(openLinks_.begin(), openLinks_.end(),
                                  [id](const Link& link) { return link.source == id; }),
                   openLinks_.end());
  for (std::size_t i = links_.size(); i-- > 0;) {
    if (links_[i].target == id) {
      Link reopened = links_[i];
      reopened.target = 0;
      openLinks_.push_back(reopened);
      links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TimingReport::removeElements(const std::string& text) {
  for (;;) {
    auto match = std::find_if(elements_.begin(), elements_.end(), [&](const Element& e) {
      return e.scope.find(text) != std::string::npos;
    });
    if (match == elements_.end()) {
      return;
    }
    const std::int32_t id = match->id;
    for (std::size_t r = 0; r < links_.size();) {
      if (links_[r].source != id) {
        ++r;
        continue;
      }
      auto incoming = std::find_if(links_.begin(), links_.end(),
                                   [id](const Link& link) { return link.target == id; });
      if (incoming == links_.end()) {
        ++r;
        continue;
      }
      incoming->target = links_[r].target;
      links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(r));
    }
    elements_.erase(match);
  }
}

void TimingReport::replaceElement(std::int32_t id, const Element& e) {
  if (locked()) {
    return;
  }
  addElement(e);
  if (elements_.empty() || elements_.back().id < id) {
    return;
  }
  for (auto& link : openLinks_) {
    if (link.source == id) {
      link.source = e.id;
    }
  }
  for (auto& link : links_) {
    if (link.source == id) {
      link.source = e.id;
    }
    if (link.target == id) {
      link.target = e.id;
    }
  }
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
    if (it->id == id) {
      elements_.erase(std::next(it).base());
      break;
    }
  }
}

std::int32_t TimingReport::openLink(const Element& e, const std::string& label, bool never) {
  if (locked()) {
    return 0;
  }
  Link link(e.id, 0, label, -1);
  link.never = never;
  openLinks_.push_back(link);
  return link.id;
}

void TimingReport::closeLink(const Element& e, bool never) {
  if (locked() || openLinks_.empty()) {
    return;
  }
  Link link = openLinks_.back();
  openLinks_.pop_back();
  link.target = e.id;
  link.never = link.never || never;
  links_.push_back(link);
}

void TimingReport::updateLink(std::int32_t linkId, const std::string& label) {
  if (linkId <= 0) {
    return;
  }
  for (auto* list : {&links_, &openLinks_}) {
    for (auto& link : *list) {
      if (link.id == linkId) {
        link.label = label;
      }
    }
  }
}

bool TimingReport::searchChain(std::int32_t source, std::int32_t target, const Delay& delay,
                               bool forward, std::vector<std::int32_t>& path, bool& result) {
  path.assign(1, source);
  std::int32_t current = source;
  bool restarted = true;
  while (restarted) {
    restarted = false;
    const std::size_t n = links_.size();
    for (std::size_t k = 0; k < n; ++k) {
      Link& link = links_[forward ? k : n - 1 - k];
      if (link.never || link.source != current) {
        continue;
      }
      if (link.target == target) {
        result = merge(link, delay);
        return true;
      }
      if (std::find(path.begin(), path.end(), link.target) != path.end()) {
        continue;
      }
      link.delay = Delay{};
      path.push_back(link.target);
      current = link.target;
      restarted = true;
      break;
    }
  }
  return false;
}

bool TimingReport::updateLink(std::int32_t source, std::int32_t target, const Delay& delay) {
  for (auto& link : links_) {
    if (link.source == source && link.target == target) {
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
      updateLink(walked[i - 1], walked[i], Delay{-1, 0, Delay::exact, 0});
    }
  }
  if (searchChain(source, target, delay, false, path, result)) {
    return result;
  }
  return false;
}

void TimingReport::Unlock() {
  if (lockDepth_ > 0) {
    --lockDepth_;
  }
}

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
  if (elements_.empty()) {
    root.put("elements", "");
  } else {
    ptree list;
    for (const auto& e : elements_) {
      ptree item;
      item.put("id", std::to_string(e.id));
      item.put("code", e.code);
      item.put("lineNr", std::to_string(e.lineNr));
      item.put("type", typeName(e.type));
      item.put("scope", e.scope);
      list.push_back({"", item});
    }
    root.add_child("elements", list);
  }
  if (links_.empty()) {
    root.put("links", "");
  } else {
    ptree list;
    for (const auto& link : links_) {
      ptree item;
      item.put("source", std::to_string(link.source));
      item.put("target", std::to_string(link.target));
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

bool TimingReport::WriteToJsonFile(const std::string& path) const {
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file) {
    return false;
  }
  file << JsonToCompactStr();
  file.flush();
  return static_cast<bool>(file);
}

void TimingReport::ReadFromJson(const std::string& text) const {
  std::istringstream in(text);
  boost::property_tree::ptree root;
  boost::property_tree::read_json(in, root);
  for (const auto& [key, value] : root.get_child("elements")) {
    logging::detail::LogRecord record(logging::Severity::debug);
    record << key << ": " << value.data() << "\n";
  }
}

void TimingReport::ReadFromJsonFile(const std::string& path) const {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  std::string text;
  if (file) {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  ReadFromJson(text);
}

}  // namespace vornak
