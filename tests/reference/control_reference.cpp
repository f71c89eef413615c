// Reads control-system cases as a JSON array on standard input and writes one JSON result per
// case, so that Python tests can hold the library against independent implementations.
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <complex>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "io/protocol/session/main_client_connection_factory.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/pid-advisor/simplex.hpp"
#include "modules/pll-advisor/pll_loop_maths.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvControlSystems/state_space.hpp"
#include "qvControlSystems/transfer_fn.hpp"

namespace json = boost::json;
using namespace vornak::control;

namespace {

// to_number also accepts JSON integers, so [1, 2.5] works; as_double would reject the 1.
std::vector<double> numbers(const json::value& v) {
  std::vector<double> out;
  for (const auto& x : v.as_array()) {
    out.push_back(x.to_number<double>());
  }
  return out;
}

json::array toJson(const std::vector<double>& v) { return json::array(v.begin(), v.end()); }

// JSON has no complex type, so each value becomes a pair: 1 - 2i is written as [1, -2].
json::array toJson(const std::vector<std::complex<double>>& v) {
  json::array out;
  for (const auto& c : v) {
    out.push_back(json::array{c.real(), c.imag()});
  }
  return out;
}

// Writes one inner array per row. A matrix with two rows and no columns gives [[], []], so the row
// count is kept.
json::array toJson(const Matrix& m) {
  json::array rows;
  for (std::size_t i = 0; i < m.size1(); ++i) {
    json::array row;
    for (std::size_t j = 0; j < m.size2(); ++j) {
      row.push_back(m(i, j));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The prefix lets one case carry two systems: "f_" reads f_num, f_den and f_delay. The sampling
// time "ts" has no prefix and is shared by both. Without ts or delay the defaults of TFProperties
// apply, while num and den are required.
TransferFn transferFn(const json::object& c, const char* prefix = "") {
  const std::string p(prefix);
  TFProperties props;
  if (auto* ts = c.if_contains("ts")) {
    props.samplingTime = ts->to_number<double>();
  }
  if (auto* delay = c.if_contains(p + "delay")) {
    props.delay = delay->to_number<double>();
  }
  return TransferFn(numbers(c.at(p + "num")), numbers(c.at(p + "den")), props);
}

json::object marginJson(const MarginInfo& m) {
  return {{"stable", m.stable},
          {"gm", toJson(m.gainMargins)},
          {"pm", toJson(m.phaseMargins)},
          {"wg", toJson(m.gainMarginFrequencies)},
          {"wp", toJson(m.phaseMarginFrequencies)}};
}

json::object ssJson(const StateSpace& ss) {
  return {{"A", toJson(ss.A)}, {"B", toJson(ss.B)}, {"C", toJson(ss.C)}, {"D", toJson(ss.D)}};
}

// The "bode" wave that a PLL advisor publishes on its own after execute, read through the
// module interface.
json::value pllBode() {
  // The carrier and the session are declared before the module, so they are destroyed after it.
  vornak::threading::ExceptionCarrier carrier{1024};
  vornak::ClientSession session{"127.0.0.1", 1, vornak::makeClientConnection(vornak::DataServerKind::unknown),
                                QV_API_LEVEL6};
  auto module = vornak::makeModule(vornak::CoreModuleType::pllAdvisor, carrier, session, "", "");
  module->execute();
  // The result is polled for up to 60 seconds. The steady clock keeps that limit independent of
  // changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  vornak::CoreAdvisorWave wave;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto tree = module->getNodes("bode");
    wave = std::dynamic_pointer_cast<vornak::qvData<vornak::CoreAdvisorWave>>(tree.begin()->second)
               ->getLast();
    // A grid of 250 points marks the finished wave. If the deadline passes first, the last wave
    // read is still returned, so a caller can tell from the grid length.
    if (wave.doubleSignal("grid").size() == 250) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  json::object out{{"grid", toJson(wave.doubleSignal("grid"))},
                   {"x", toJson(wave.doubleSignal("x"))},
                   {"y", toJson(wave.doubleSignal("y"))}};
  module->stop();
  return out;
}

// Runs one case, selected by "op". A missing key or an unknown operation throws, and since main
// prints only after the last case, one such case means no output for the whole batch.
json::value run(const json::object& c) {
  const std::string op(c.at("op").as_string());
  if (op == "pade") {
    // The order n must be a whole number that is not negative; to_number throws for -1 or 2.5.
    auto [num, den] = pade(c.at("T").to_number<double>(), c.at("n").to_number<std::uint64_t>());
    return json::object{{"num", toJson(num)}, {"den", toJson(den)}};
  }
  if (op == "roots") {
    return toJson(roots(numbers(c.at("p"))));
  }
  if (op == "freqresp") {
    return toJson(freqresp(transferFn(c), numbers(c.at("w")), false));
  }
  if (op == "freqz") {
    return toJson(freqz(transferFn(c), numbers(c.at("w")), false).values);
  }
  if (op == "allmargin") {
    return marginJson(allmargin(transferFn(c)));
  }
  if (op == "margin") {
    return marginJson(margin(transferFn(c)));
  }
  if (op == "bandwidth") {
    return bandwidth(transferFn(c), false);
  }
  if (op == "tf2ss") {
    return ssJson(StateSpace(transferFn(c)));
  }
  if (op == "ss_feedback") {
    // Both systems are converted to state space first and then joined, so this case exercises the
    // state-space feedback, not the one on polynomials.
    return ssJson(feedback(StateSpace(transferFn(c, "f_")), StateSpace(transferFn(c, "b_"))));
  }
  if (op == "step") {
    // The integrator takes a stop flag. It stays false here, so nothing cuts the integration
    // short.
    const std::atomic<bool> stop{false};
    const auto result =
        integrateStateSpace(StateSpace(transferFn(c)), c.at("t0").to_number<double>(),
                            c.at("t1").to_number<double>(),
                            c.at("points").to_number<std::uint64_t>(), 0.0, stop);
    std::vector<double> values;
    // Only the values are returned; the reader has to rebuild the times from t0, t1 and points.
    for (const auto& [t, v] : result) {
      values.push_back(v);
    }
    return toJson(values);
  }
  if (op == "pll_freqz") {
    // The case gives a sampling rate, while the transfer function takes the sampling time: fs =
    // 1000 becomes 0.001.
    const vornak::detail::TransferFunction tf(numbers(c.at("num")), numbers(c.at("den")),
                                              1.0 / c.at("fs").to_number<double>());
    return toJson(vornak::detail::responseAtHz(tf, numbers(c.at("f"))));
  }
  if (op == "pll_bode") {
    return pllBode();
  }
  if (op == "simplex") {
    // A fixed set of costs that Python can restate.
    const std::string cost(c.at("cost").as_string());
    auto costFn = [cost](const std::vector<double>& p) {
      // The bowl reads two parameters and has its minimum of 0 at (1, -2).
      if (cost == "bowl") {
        return (p[0] - 1) * (p[0] - 1) + 10 * (p[1] + 2) * (p[1] + 2);
      }
      double sum = 0;
      // Any other cost name selects the Rosenbrock sum, which is 0 where all parameters are 1.
      // Writing i + 1 < size() avoids the unsigned wrap of size() - 1 for an empty vector.
      for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        sum += 100 * std::pow(p[i + 1] - p[i] * p[i], 2) + std::pow(1 - p[i], 2);
      }
      return sum;
    };
    return toJson(vornak::Simplex<double>(costFn, numbers(c.at("start")),
                                          c.at("tol").to_number<double>(), {}, 100000, {}));
  }
  throw std::invalid_argument("unknown operation " + op);
}

}  // namespace

int main() {
  // Standard input is read to its end before parsing, so the writer must close it before any
  // result appears.
  const std::string input{std::istreambuf_iterator<char>(std::cin),
                          std::istreambuf_iterator<char>()};
  json::array out;
  const json::value cases = json::parse(input);
  for (const auto& c : cases.as_array()) {
    // Results keep the order of the cases, and a reader matches them by index.
    out.push_back(run(c.as_object()));
  }
  // Infinities come out as 1e99999 and NaN as null; the reader maps null back to NaN.
  std::cout << json::serialize(out) << '\n';
  return 0;
}
