// Times the control-system integration and the PLL advisor's loop response for
// control_advisors.py, which times scipy on the same problems. Not a google-benchmark program:
//
//   bench_control_advisors_driver < case.json > result.json
//
// Input: {"num", "den", "t1", "points"} of a transfer function to integrate from 0 to t1, and
// {"kp", "ki", "order", "demodbw", "rate_exponent", "f"} of a PLL loop to evaluate. Output: the
// seconds of each, the step response, the closed loop's coefficients and its response.
#include <atomic>
#include <chrono>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "modules/pll-advisor/pll_loop_maths.hpp"
#include "qvControlSystems/state_space.hpp"

namespace json = boost::json;

namespace {

std::vector<double> numbers(const json::value& v) {
  std::vector<double> out;
  for (const auto& x : v.as_array()) {
    out.push_back(x.to_number<double>());
  }
  return out;
}

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const json::value doc = json::parse(input);
  const auto& c = doc.as_object();

  using namespace vornak;
  const control::StateSpace ss(
      control::TransferFn(numbers(c.at("num")), numbers(c.at("den")), control::TFProperties{}));
  const std::atomic<bool> stop{false};
  std::vector<std::pair<double, double>> step;
  const double integration = seconds([&] {
    step = control::integrateStateSpace(ss, 0.0, c.at("t1").to_number<double>(),
                                        c.at("points").to_number<std::uint64_t>(), 0.0, stop);
  });

  const detail::PllModel model(c.at("kp").to_number<double>(), c.at("ki").to_number<double>(), 0,
                               c.at("order").to_number<unsigned long>(),
                               c.at("demodbw").to_number<double>(),
                               c.at("rate_exponent").to_number<unsigned long>());
  const auto f = numbers(c.at("f"));
  std::vector<std::complex<double>> response;
  const double pll = seconds([&] { response = detail::responseAtHz(model.closedLoop, f); });

  json::array values;
  for (const auto& [t, v] : step) {
    values.push_back(v);
  }
  json::array re;
  json::array im;
  for (const auto& h : response) {
    re.push_back(h.real());
    im.push_back(h.imag());
  }
  const auto& num = model.closedLoop.numerator;
  const auto& den = model.closedLoop.denominator;
  std::cout << json::serialize(json::object{{"integration_s", integration},
                                            {"step", std::move(values)},
                                            {"pll_s", pll},
                                            {"fs", model.sampleRate},
                                            {"num", json::array(num.begin(), num.end())},
                                            {"den", json::array(den.begin(), den.end())},
                                            {"re", std::move(re)},
                                            {"im", std::move(im)}})
            << '\n';
  return 0;
}
