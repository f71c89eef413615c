// The PLL advisor's gain search: demodulator bandwidth and loop rate from the target, then Kp
// for a prescribed phase margin and the largest Ki that keeps the margin above a slightly
// smaller limit.
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "logging/log_record.hpp"
#include "modules/pll-advisor/pll_advisor.hpp"
#include "modules/pll-advisor/pll_loop_maths.hpp"

namespace vornak {

namespace detail {

// Rows: upper target bandwidth t (Hz), demodulator bandwidth at t (Hz), and a, b, c of the
// demodulator bandwidth a x^2 + b x + c for a target x inside the row. Fitted per filter order.
using DemodBandwidthRow = std::array<double, 5>;

constexpr DemodBandwidthRow demod_bw_lut_1[] = {
    {183.6999, 263.5917, 0, 1.421575, 0},
    {940.4364, 1417.387, 3.973522e-05, 1.462177, -2.136208},
    {6543.147, 10645.75, 3.268153e-05, 1.410311, 41.65317},
    {14786.27, 27049.14, 2.847526e-05, 1.389166, 288.0282},
    {37645.81, 106922.4, 7.034468e-05, -0.2434331, 15675.86},
    {51827.79, 236741.0, 0.0003156288, -19.1939, 382849.9},
    {60766.37, 471459.7, 0.001640168, -158.7185, 4057946.0},
    {65439.58, 804194.3, 0.005325029, -600.3738, 17290350.0},
};
constexpr DemodBandwidthRow demod_bw_lut_2[] = {
    {559.5925, 907.1196, 0, 1.629959, 0},
    {785.2381, 1308.37, -0.001046815, 3.108542, -485.6322},
    {21632.89, 45005.39, 2.563451e-05, 1.534464, 124.1615},
    {27917.47, 63069.69, 2.661814e-05, 1.48659, 845.1678},
    {52712.13, 206215.2, 0.000116673, -3.72884, 77126.45},
    {65085.82, 415397.3, 0.0006599811, -61.07746, 1592957.0},
    {73353.68, 820332.4, 0.002841668, -344.3729, 10790310.0},
};
constexpr DemodBandwidthRow demod_bw_lut_3[] = {
    {97.02669, 172.5277, 0, 1.763842, 0},
    {1892.343, 3419.477, 1.496898e-05, 1.774529, 2.246274},
    {19814.07, 44191.2, 2.45658e-05, 1.732308, 100.1325},
    {40666.35, 127279.0, 6.59961e-05, -0.03160975, 19226.06},
    {57121.05, 269019.4, 0.0002199271, -12.95668, 291045.4},
    {68008.85, 495114.6, 0.0008643345, -87.4384, 2443877.0},
    {74559.84, 815082.8, 0.002420797, -296.2948, 9449285.0},
};
constexpr DemodBandwidthRow demod_bw_lut_4[] = {
    {226.2468, 433.8571, 0, 1.908153, 0},
    {1973.597, 3829.597, 6.897579e-06, 1.923558, 2.547241},
    {15281.8, 34495.38, 2.402676e-05, 1.883812, 54.45345},
    {39584.14, 127882.1, 5.69247e-05, 0.6937186, 10887.96},
    {57318.62, 276464.6, 0.0001944767, -10.53299, 240582.2},
    {69978.92, 538135.7, 0.0007899987, -80.07643, 2271344.0},
    {75952.25, 808051.6, 0.001679754, -199.9417, 6304001.0},
};
constexpr DemodBandwidthRow demod_bw_lut_5[] = {
    {1696.669, 3419.528, 0, 2.005585, 0},
    {18879.82, 45647.31, 2.468903e-05, 1.942033, 91.73691},
    {41231.88, 137507.5, 5.674718e-05, 0.6692941, 13119.64},
    {60212.39, 298799.3, 0.0001825163, -10.06442, 242720.4},
    {72208.2, 533467.8, 0.0006900298, -71.97628, 2131652.0},
    {79137.99, 814829.3, 0.00134241, -162.5669, 5272774.0},
};
constexpr DemodBandwidthRow demod_bw_lut_6[] = {
    {1930.149, 4083.69, 0, 2.105883, 0},
    {13800.76, 32978.78, 2.367261e-05, 2.056056, 56.09572},
    {40679.55, 138590.4, 5.002668e-05, 1.179838, 7412.908},
    {59911.08, 295525.7, 0.000161467, -8.123347, 202313.7},
    {72366.77, 515334.9, 0.0005517691, -55.41653, 1635550.0},
    {80439.26, 812038.1, 0.001155136, -139.757, 4579706.0},
};
constexpr DemodBandwidthRow demod_bw_lut_7[] = {
    {149.4024, 326.9951, 0, 2.198296, 0},
    {1707.905, 3758.131, 4.241943e-05, 2.114814, 12.64076},
    {9030.626, 21348.88, 2.086162e-05, 2.182047, -53.04432},
    {24495.1, 69210.53, 4.023528e-05, 1.734058, 2508.004},
    {46656.89, 179126.4, 7.004392e-05, -0.04705043, 28641.8},
    {64131.89, 350753.7, 0.000206128, -13.06181, 340298.5},
    {81531.43, 813231.5, 0.0008695683, -100.6892, 3233496.0},
};
constexpr DemodBandwidthRow demod_bw_lut_8[] = {
    {31.41637, 72.61086, 0, 2.306793, 0},
    {44.80934, 102.1465, 0.007969232, 1.6297, 13.08514},
    {519.5234, 1182.301, -4.217902e-06, 2.264001, 1.477881},
    {3148.596, 7333.593, 4.930132e-05, 2.140065, 65.00194},
    {20203.77, 56006.84, 3.096084e-05, 2.115935, 462.6885},
    {39846.28, 141930.1, 5.44043e-05, 1.075488, 12484.92},
    {63551.0, 344626.5, 0.0001575708, -7.815966, 204044.2},
    {82224.89, 808476.2, 0.0007484286, -84.73421, 2708482.0},
};

}  // namespace detail

namespace {

constexpr double kPi = 3.141592653589793;

std::span<const detail::DemodBandwidthRow> demodTable(long long order) {
  switch (order) {
    case 2: return detail::demod_bw_lut_2;
    case 3: return detail::demod_bw_lut_3;
    case 4: return detail::demod_bw_lut_4;
    case 5: return detail::demod_bw_lut_5;
    case 6: return detail::demod_bw_lut_6;
    case 7: return detail::demod_bw_lut_7;
    case 8: return detail::demod_bw_lut_8;
    default: return detail::demod_bw_lut_1;
  }
}

double demodBandwidthFor(double target, long long order) {
  const auto table = demodTable(order);
  std::size_t row = 0;
  while (row < table.size() && table[row][0] < target) {
    ++row;
  }
  double x = target;
  if (row == table.size()) {
    row = table.size() - 1;
    x = table[row][0];
  }
  const auto& r = table[row];
  double u = r[2] * x * x + r[3] * x + r[4];
  if (u <= 0.0) {
    u = row == 0 ? 10.0 : table[row - 1][1];
  }
  return u * 1.02;
}

// The plant's response on a grid: magnitudes in dB and phases in degrees, not unwrapped.
void plantDbDeg(const detail::Chain& plant, const std::vector<double>& grid,
                std::vector<double>& magDb, std::vector<double>& phDeg) {
  detail::chainResponseAtHz(plant, grid, magDb, phDeg);
  for (std::size_t k = 0; k < magDb.size(); ++k) {
    magDb[k] = 20.0 * std::log10(magDb[k]);
    phDeg[k] = phDeg[k] / kPi * 180.0;
  }
}

void controllerDegDb(const detail::PllModel& model, const std::vector<double>& grid,
                     std::vector<double>& phDeg, std::vector<double>& gainDb) {
  const auto values = detail::responseAtHz(model.controller, grid);
  phDeg = detail::phaseDeg(values);
  gainDb = detail::gainDB(values);
}

detail::Chain plantChain(const detail::PllModel& model, long long order) {
  return {{model.oscillator, 1},
          {model.delay, 1},
          {model.demodulatorStage, static_cast<unsigned long>(order)}};
}

// The crossing candidate of a window: the first index, then the smallest positive gain;
// stops at the first negative one.
void crossingCandidate(const std::vector<double>& ctrlGain, std::size_t s,
                       const std::vector<double>& plantMag, std::size_t length, std::size_t& m,
                       double& h) {
  for (std::size_t k = 0; k + 1 < length; ++k) {
    const double g = ctrlGain[s + k] + plantMag[k];
    if (m == 0 || (g > 0 && h > g)) {
      m = k;
      h = g;
    }
    if (g < 0) {
      break;
    }
  }
}

// The phase margin at 0 dB, interpolated between the candidate and the next point.
double interpolatedMargin(const std::vector<double>& ctrlPh, const std::vector<double>& ctrlGain,
                          std::size_t s, const std::vector<double>& plantPh,
                          const std::vector<double>& plantMag, std::size_t m, double h) {
  auto phi = [&](std::size_t n) { return ctrlPh[s + n] + 180.0 + plantPh[n]; };
  const double g1 = ctrlGain[s + m + 1] + plantMag[m + 1];
  return (phi(m + 1) - phi(m)) * h / (h - g1) + phi(m);
}

}  // namespace

void PllAdvisor::advise() {
  const double x = targetBandwidth;
  const double U = demodBandwidthFor(x, order);
  demodBandwidth = U;
  kd = 0.0;

  static const double P_table[] = {65.3, 63.5, 63.1, 62.7, 61.95, 61.6, 61.3, 61.1};
  static const double Q_table[] = {0.15, 0.14, 0.13, 0.12, 0.11, 0.1, 0.09, 0.08};
  double P = 68.8;
  double Q = 0.0;
  if (order >= 1 && order <= 8) {
    P = P_table[order - 1];
    Q = Q_table[order - 1];
  } else {
    logging::warning() << "Illegal demodulator order " << order << ".";
    order = 1;
  }
  const double limit = P - Q;

  rateExponent = 7;
  for (long long n = 0; n <= 7; ++n) {
    if (detail::kPllBaseRate / std::pow(2.0, static_cast<double>(n)) <= 256.0 * U) {
      rateExponent = n;
      break;
    }
  }
  const auto n = static_cast<unsigned long>(rateExponent);
  const auto ord = static_cast<unsigned long>(order);
  const double fs = detail::kPllBaseRate / std::pow(2.0, static_cast<double>(n));
  sampleRate = fs;

  // Kp: the gain that puts the plant's phase crossing of P - 180 degrees at 0 dB.
  const detail::PllModel m1(1, 0, 0, ord, U, n);
  const auto plant = plantChain(m1, order);
  const auto G1 = detail::logGrid(std::log10(x / 100 / static_cast<double>(order)),
                                   std::log10(U * 10 / static_cast<double>(order)), 128);
  std::vector<double> mag;
  std::vector<double> ph;
  detail::chainResponseAtHz(plant, G1, mag, ph);
  std::size_t i = 128;
  for (std::size_t k = 0; k < ph.size(); ++k) {
    if (ph[k] / kPi * 180.0 < P - 180.0) {
      i = k;
      break;
    }
  }
  if (i < 2 || i > 124) {
    return;
  }
  const auto G2 = detail::linearGrid(G1[i - 2], G1[i + 1], 128);
  detail::chainResponseAtHz(plant, G2, mag, ph);
  std::size_t N = 0;
  for (std::size_t k = ph.size() - 1; k > 0; --k) {
    if (ph[k] / kPi * 180.0 > P - 180.0) {
      N = k;
      break;
    }
  }
  kp = 1.0 / mag[N];
  logging::debug() << "Kp search: " << kp << " at " << N;
  double kiTmp = 0.25 * (G2[N] * kPi * kp / fs);

  // Start value of Ki.
  const auto G3 = detail::logGrid(std::log10(G2[0]), std::log10(G2[127]), 32);
  const double delta3 = std::log10(G3[1]) - std::log10(G3[0]);
  std::vector<double> mag3;
  std::vector<double> ph3;
  plantDbDeg(plant, G3, mag3, ph3);
  const double magFirst = mag3.front();
  const double magLast = mag3.back();
  const double phFirst = ph3.front();
  const double phLast = ph3.back();
  {
    const detail::PllModel m2(kp, kiTmp, 0, ord, U, n);
    const auto G4 = detail::logGrid(std::log10(G3[0]),
                                     std::min(std::log10(0.5 * fs), std::log10(G3[31]) + 3), 64);
    std::vector<double> ctrlPh;
    std::vector<double> ctrlGain;
    controllerDegDb(m2, G4, ctrlPh, ctrlGain);
    std::size_t j = 64;
    for (std::size_t k = 0; k < 64; ++k) {
      if (limit >= phLast + ctrlPh[k] + 180 && ctrlPh[k] + phFirst + 180 >= limit &&
          0 >= magLast + ctrlGain[k] && ctrlGain[k] + magFirst >= 0) {
        j = k;
        logging::debug() << "Idx search: " << j;
        break;
      }
    }
    if (j != 0) {
      kiTmp /= std::sin(kPi * G4[j - 1] / fs) / std::sin(kPi * G4[0] / fs);
    }
  }

  // Ki: slide the controller's response over the plant's until the margin holds.
  constexpr std::size_t W = 32;
  bool refine = false;
  std::size_t crossing = 0;
  for (int pass = 0; pass < 15 && !refine; ++pass) {
    logging::debug() << "Start Ki loop " << pass << ", Kp " << kp << ", Kitmp " << kiTmp;
    const detail::PllModel m3(kp, kiTmp, 0, ord, U, n);
    const auto G5 = detail::logGrid(std::log10(G3[0]),
                                     std::log10(G3[0]) + static_cast<double>(8 * W - 1) * delta3,
                                     8 * W);
    std::vector<double> G5f;
    for (double f : G5) {
      if (f < fs / 2) {
        G5f.push_back(f);
      }
    }
    std::vector<double> ctrlPh;
    std::vector<double> ctrlGain;
    controllerDegDb(m3, G5f, ctrlPh, ctrlGain);
    bool nothingTried = true;
    double O = 0.0;
    for (std::size_t s = 0; s + W <= G5f.size(); ++s) {
      if (ctrlPh[s] + phLast + 180 > limit) {
        O = 0.0;
        continue;
      }
      nothingTried = false;
      if (limit > ctrlPh[s + W - 1] + phFirst + 180 || ctrlGain[s] + magLast > 0 ||
          0 > ctrlGain[s + W - 1] + magFirst) {
        O = 0.0;
        continue;
      }
      std::size_t m = 0;
      double h = 0.0;
      crossingCandidate(ctrlGain, s, mag3, W, m, h);
      O = interpolatedMargin(ctrlPh, ctrlGain, s, ph3, mag3, m, h);
      if (O > limit) {
        // At the first window the factor is 1 and Kitmp itself is the gain found.
        ki = kiTmp / (std::sin(kPi * G5f[s] / fs) / std::sin(kPi * G5f[0] / fs));
        crossing = m;
        break;
      }
    }
    if (nothingTried || O > limit) {
      refine = true;
    } else {
      kiTmp /= std::sin(kPi * G5f[G5f.size() - W] / fs) / std::sin(kPi * G5f[0] / fs);
    }
  }

  if (refine) {
    const double c = std::log10(G3[crossing]);
    const auto G7 = detail::logGrid(c - 3 * delta3, c + 4 * delta3, 128);
    std::vector<double> mag7;
    std::vector<double> ph7;
    plantDbDeg(plant, G7, mag7, ph7);
    const detail::PllModel m5(kp, ki, 0, ord, U, n);
    const double delta7 = std::log10(G7[1]) - std::log10(G7[0]);
    const double c7 = std::log10(G7[0]);
    const auto G8 = detail::logGrid(c7 - 256 * delta7, c7 + 127 * delta7, 384);
    std::vector<double> ctrlPh8;
    std::vector<double> ctrlGain8;
    controllerDegDb(m5, G8, ctrlPh8, ctrlGain8);
    std::size_t winner = 256;
    std::size_t m = 0;
    double h = 0.0;
    for (std::size_t s = 256; s-- > 0;) {
      if (!(ctrlPh8[s] + ph7.back() + 180 <= limit && ctrlPh8[s + 127] + ph7.front() + 180 >= limit &&
            ctrlGain8[s] + mag7.back() <= 0 && ctrlGain8[s + 127] + mag7.front() >= 0)) {
        continue;
      }
      crossingCandidate(ctrlGain8, s, mag7, 128, m, h);
      const double O = interpolatedMargin(ctrlPh8, ctrlGain8, s, ph7, mag7, m, h);
      if (O > limit) {
        winner = s;
        continue;
      }
      const double factor = std::sin(kPi * G8[winner] / fs) / std::sin(kPi * G8[256] / fs);
      char text[96];
      std::snprintf(text, sizeof(text), "Correcting the winning Ki by %0.4f on %d", factor,
                    static_cast<int>(winner));
      logging::debug() << text;
      ki /= factor;
      break;
    }
  }
  logging::debug() << "End of loops, Kp " << kp << ", Ki_i " << ki;
}

}  // namespace vornak
