// Times the precompensation filter chain and one PID optimizer evaluation for
// precomp_pid.py, which times scipy on the same problems. Not a google-benchmark program:
//
//   bench_precomp_pid_driver < case.json > result.json
//
// Input: {"lengths"} of step signals to filter at {"fs"} with every filter stage on, the
// stages' settings {"exponentials": [[tau, amplitude], ...], "highpass", "bounce": [delay,
// amplitude], "fir"}. Output per length: the seconds of the forward and the backward chain, the
// peak resident memory in kB afterwards and the first 2000 backward samples with the last one;
// the linear models of every stage; and for the default PID advisor on a "VRXLI" the seconds of
// one optimizer evaluation at the advised gains with the closed loop it simulates and its
// time span.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "modules/pid-advisor/optimizer.hpp"
#include "modules/pid-advisor/pid_model.hpp"
#include "modules/pid-advisor/simplex.hpp"
#include "modules/precompensation-advisor/precomp_filters.hpp"
#include "qvControlSystems/transfer_fn.hpp"

namespace json = boost::json;
using namespace vornak;

namespace {

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

json::array toJson(const std::vector<double>& v) {
  json::array a;
  for (const double x : v) {
    a.push_back(x);
  }
  return a;
}

json::object model(const detail::FilterCoefficients& c) {
  return {{"b", toJson(c.numerator)}, {"a", toJson(c.denominator)}};
}

}  // namespace

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const json::object c = json::parse(input).as_object();
  const double fs = c.at("fs").to_number<double>();
  std::vector<std::pair<double, double>> exponentials;
  for (const auto& e : c.at("exponentials").as_array()) {
    exponentials.emplace_back(e.as_array()[0].to_number<double>(), e.as_array()[1].to_number<double>());
  }
  const double highpass = c.at("highpass").to_number<double>();
  const double bounceDelay = c.at("bounce").as_array()[0].to_number<double>();
  const double bounceAmplitude = c.at("bounce").as_array()[1].to_number<double>();
  std::vector<double> fir;
  for (const auto& v : c.at("fir").as_array()) {
    fir.push_back(v.to_number<double>());
  }

  std::vector<detail::FilterCoefficients> backwardModels;
  for (const auto& [tau, amplitude] : exponentials) {
    backwardModels.push_back(detail::expFilterLinCoeff(tau, amplitude, fs));
  }
  backwardModels.push_back(detail::highPassLinCoeff(highpass, fs));
  backwardModels.push_back(detail::bounceLinCoeff(bounceDelay, bounceAmplitude, fs));
  const auto firModel = detail::firLinCoeff(fir);
  backwardModels.push_back(firModel);

  json::array runs;
  for (const auto& length : c.at("lengths").as_array()) {
    const auto n = length.to_number<std::size_t>();
    std::vector<double> step(n, 1.0);
    std::fill(step.begin(), step.begin() + std::min<std::size_t>(97, n), 0.0);
    std::vector<double> forward = step;
    const double forwardSeconds = seconds([&] {
      detail::applyHPCFilter(forward, highpass, fs);
      detail::applyBounceFilter(forward, bounceDelay, bounceAmplitude, fs);
      for (const auto& [tau, amplitude] : exponentials) {
        detail::applyExpFilter(forward, tau, amplitude, fs);
      }
      detail::applyLinearFilter(firModel.denominator, firModel.numerator, forward);
    });
    std::vector<double> backward = step;
    const double backwardSeconds = seconds([&] {
      for (const auto& m : backwardModels) {
        detail::applyLinearFilter(m.numerator, m.denominator, backward);
      }
    });
    json::array head;
    for (std::size_t i = 0; i < std::min<std::size_t>(2000, n); ++i) {
      head.push_back(backward[i]);
    }
    runs.push_back(json::object{{"n", n},
                                {"forward_s", forwardSeconds},
                                {"backward_s", backwardSeconds},
                                {"peak_rss_kb", peakKilobytes()},
                                {"head", head},
                                {"last", backward.back()}});
  }
  json::array models;
  for (const auto& m : backwardModels) {
    models.push_back(model(m));
  }

  detail::DeviceParams device;
  device.setDeviceType("VRXLI");
  detail::PidAdvisorParams params;
  const std::atomic<bool> stop{false};
  detail::Optimizer optimizer(device, params, stop, true);
  optimizer.guessInitVector();
  // Timed at the advised gains, where the loop is stable as a user sees it.
  const auto x = Simplex(detail::Optimizer(optimizer), optimizer.getInitVector(), 2.220446049250313e-8, {},
                         100000, std::function<void(double)>());
  double cost = 0.0;
  const double costSeconds = seconds([&] { cost = optimizer(x); });
  const detail::PidModel loop(device, optimizer.parameters());
  const auto closed =
      control::feedback(control::pade(loop.openPathTf(true)), control::pade(loop.feedbackPathTf(true)));

  const json::object result{{"runs", runs},
                            {"models", models},
                            {"cost_s", costSeconds},
                            {"cost", cost},
                            {"closed", model({closed.denominator, closed.numerator})},
                            {"start", optimizer.start()},
                            {"stop", optimizer.stop()}};
  std::cout << json::serialize(result) << "\n";
}
