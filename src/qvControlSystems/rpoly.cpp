// Jenkins-Traub three-stage root finder for polynomials with real coefficients: a stage of
// shifts at zero, a stage of fixed quadratic shifts, then variable-shift iterations for a
// quadratic factor or a real zero, with deflation after every factor found.
#include <cfloat>
#include <cmath>

#include "logging/log_record.hpp"
#include "qvControlSystems/transfer_fn.hpp"

namespace vornak::control {

namespace {

constexpr double kEta = DBL_EPSILON;
// A polynomial of degree MAXDEGREE has one coefficient more than its degree.
constexpr int kSize = MAXDEGREE + 1;

// The quantities one division of K by the current quadratic yields, shared by the stages.
struct Scalars {
  // a and b come from dividing p and must be set before calcSC_ak1, which fills c and d from K and
  // derives the rest. They go stale as soon as u, v or K changes.
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
  double a1 = 0, a3 = 0, a7 = 0;
};

}  // namespace

// Solves a x^2 + b x + c = 0, with sr, si for the zero of smaller modulus and lr, li for the
// larger. For x^2 - 3 x + 2, h is -1.5, e is 0.125 and d is 0.5, so the larger zero is 2 and the
// smaller is (2 / 2) / 1 = 1.
void Quad_ak1(double a, double b, double c, double* sr, double* si, double* lr, double* li) {
  *sr = *si = *lr = *li = 0.0;
  if (a == 0.0) {
    if (b != 0.0) {
      *sr = -c / b;
    }
    return;
  }
  if (c == 0.0) {
    *lr = -b / a;
    return;
  }
  // The discriminant is formed so that it cannot overflow.
  const double h = b / 2.0;
  double e;
  double d;
  // The larger of |h| and |c| is factored out, so neither h * h nor a * c is ever formed. The sign
  // of e tells real zeros from a complex pair.
  if (std::fabs(h) < std::fabs(c)) {
    e = h * (h / std::fabs(c)) - (c >= 0.0 ? a : -a);
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(c));
  } else {
    e = 1.0 - (a / h) * (c / h);
    d = std::sqrt(std::fabs(e)) * std::fabs(h);
  }
  if (e >= 0.0) {
    // d takes the sign opposite to h, so -h + d adds two numbers of equal sign and loses no
    // digits. The smaller zero then follows from the product of the zeros, c / a.
    if (h >= 0.0) {
      d = -d;
    }
    *lr = (-h + d) / a;
    if (*lr != 0.0) {
      *sr = (c / *lr) / a;
    }
  } else {
    *sr = *lr = -h / a;
    *si = std::fabs(d / a);
    *li = -*si;
  }
}

// Divides the NN coefficients of p by x^2 + u x + v. The quotient fills q up to index NN - 3, and
// the remainder is b (x + u) + a. For x^3 - 6 x^2 + 11 x - 6 with u = -3 and v = 2, q is {1, -3,
// 0, 0}: quotient x - 3 and no remainder.
void QuadSD_ak1(int NN, double u, double v, const double* p, double* q, double* a, double* b) {
  *b = q[0] = p[0];
  *a = q[1] = -(*b * u) + p[1];
  for (int i = 2; i < NN; ++i) {
    q[i] = -(*a * u + *b * v) + p[i];
    *b = *a;
    *a = q[i];
  }
}

namespace {

// Divides K by the quadratic and prepares the scalars for nextK_ak1 and newest_ak1. The returned
// type tells both which scaling was used, so it must always travel with the same Scalars.
int calcSC_ak1(int N, Scalars& s, const double* K, double u, double v, double* qk) {
  QuadSD_ak1(N, u, v, K, qk, &s.c, &s.d);
  // The quadratic divides K almost exactly. Dividing by c or d would only amplify noise, so the
  // scalars stay unset and type 3 tells the callers not to use them.
  if (std::fabs(s.c) <= 100.0 * kEta * std::fabs(K[N - 1]) &&
      std::fabs(s.d) <= 100.0 * kEta * std::fabs(K[N - 2])) {
    return 3;
  }
  // Dividing by the larger of c and d keeps the ratio f at most 1 in magnitude.
  if (std::fabs(s.d) >= std::fabs(s.c)) {
    s.e = s.a / s.d;
    s.f = s.c / s.d;
    s.g = u * s.b;
    s.h = v * s.b;
    s.a3 = (s.a + s.g) * s.e + s.h * (s.b / s.d);
    s.a1 = s.b * s.f - s.a;
    s.a7 = (s.f + u) * s.a + s.h;
    return 2;
  }
  s.e = s.a / s.c;
  s.f = s.d / s.c;
  s.g = u * s.e;
  s.h = v * s.b;
  s.a3 = s.a * s.e + (s.h / s.c + s.g) * s.b;
  s.a1 = s.b - s.a * (s.d / s.c);
  s.a7 = s.a + s.g * s.d + s.h * s.f;
  return 1;
}

// Replaces K by its successor, built from the quotients qk of K and qp of p. Both must belong to
// the current u and v.
void nextK_ak1(int N, int type, Scalars& s, double* K, const double* qk, const double* qp) {
  if (type == 3) {
    K[0] = K[1] = 0.0;
    for (int i = 2; i < N; ++i) {
      K[i] = qk[i - 2];
    }
    return;
  }
  const double temp = type == 1 ? s.b : s.a;
  if (std::fabs(s.a1) > 10.0 * kEta * std::fabs(temp)) {
    // Changes a7 and a3 in place, so calcSC_ak1 has to run again before newest_ak1 may read them.
    s.a7 /= s.a1;
    s.a3 /= s.a1;
    K[0] = qp[0];
    K[1] = qp[1] - s.a7 * qp[0];
    for (int i = 2; i < N; ++i) {
      K[i] = s.a3 * qk[i - 2] - s.a7 * qp[i - 1] + qp[i];
    }
  } else {
    // a1 nearly zero: the special form of the recurrence.
    K[0] = 0.0;
    K[1] = -s.a7 * qp[0];
    for (int i = 2; i < N; ++i) {
      K[i] = s.a3 * qk[i - 2] - s.a7 * qp[i - 1];
    }
  }
}

// Estimates new quadratic coefficients from K and the scalars. A result of zero for both means
// that no estimate exists; QuadIT_ak1 gives up on it, and Fxshfr_ak1 counts it as no convergence.
void newest_ak1(int type, double* uu, double* vv, const Scalars& s, double u, double v,
                const double* K, int N, const double* p) {
  if (type == 3) {
    *uu = *vv = 0.0;
    return;
  }
  double a4;
  double a5;
  if (type == 2) {
    a4 = (s.a + s.g) * s.f + s.h;
    a5 = (s.f + u) * s.c + v * s.d;
  } else {
    a4 = s.a + u * s.b + s.h * s.f;
    a5 = s.c + (u + v * s.f) * s.d;
  }
  // p[N] must not be zero, which is why rpoly strips the zeros at the origin before any iteration.
  const double b1 = -K[N - 1] / p[N];
  const double b2 = -(K[N - 2] + b1 * p[N - 1]) / p[N];
  const double c1 = v * b2 * s.a1;
  const double c2 = b1 * s.a7;
  const double c3 = b1 * b1 * s.a3;
  const double c4 = c1 - c2 - c3;
  const double temp = a5 + b1 * a4 - c4;
  if (temp == 0.0) {
    *uu = *vv = 0.0;
    return;
  }
  *uu = u - (u * (c3 + c2) + v * (b1 * s.a1 + b2 * s.a7)) / temp;
  *vv = v * (1.0 + c4 / temp);
}

// Variable-shift iteration for a quadratic factor; 2 on success.
int QuadIT_ak1(int N, double uu, double vv, double* szr, double* szi, double* lzr, double* lzi,
               double* qp, int NN, Scalars& s, const double* p, double* qk, double* K) {
  // Works on copies, so the starting estimate of the caller survives a failed attempt. The
  // polynomial quotient is left in qp, where rpoly picks it up after success.
  double u = uu;
  double v = vv;
  bool tried = false;
  double omp = 0.0;
  double relstp = 0.0;
  int j = 0;
  for (;;) {
    Quad_ak1(1.0, u, v, szr, szi, lzr, lzi);
    // Real zeros of clearly different moduli are no quadratic factor worth iterating on.
    if (std::fabs(std::fabs(*szr) - std::fabs(*lzr)) > 0.01 * std::fabs(*lzr)) {
      return 0;
    }
    QuadSD_ak1(NN, u, v, p, qp, &s.a, &s.b);
    // For a complex pair, z + u equals minus the conjugate of z, so the remainder at z is a - b
    // conj(z). This sum bounds its modulus and thus |p(z)|.
    const double mp = std::fabs(s.a - *szr * s.b) + std::fabs(*szi * s.b);
    const double zm = std::sqrt(std::fabs(v));
    // ee accumulates a bound on the rounding error of the division. Once |p(z)| is within 20 times
    // that bound, further steps could not improve the zero.
    double ee = 2.0 * std::fabs(qp[0]);
    const double t = -*szr * s.b;
    for (int i = 1; i < N; ++i) {
      ee = ee * zm + std::fabs(qp[i]);
    }
    ee = ee * zm + std::fabs(s.a + t);
    ee = (9.0 * ee + 2.0 * std::fabs(t) - 7.0 * (std::fabs(s.a + t) + std::fabs(s.b) * zm)) * kEta;
    if (mp <= 20.0 * ee) {
      return 2;
    }
    ++j;
    if (j > 20) {
      return 0;
    }
    if (j >= 2 && relstp <= 0.01 && mp >= omp && !tried) {
      // A cluster stalls the convergence: a few fixed shifts close to it.
      relstp = relstp < kEta ? std::sqrt(kEta) : std::sqrt(relstp);
      u -= u * relstp;
      v += v * relstp;
      QuadSD_ak1(NN, u, v, p, qp, &s.a, &s.b);
      for (int i = 0; i < 5; ++i) {
        const int type = calcSC_ak1(N, s, K, u, v, qk);
        nextK_ak1(N, type, s, K, qk, qp);
      }
      tried = true;
      // The step count restarts after the fixed shifts, but the flag allows this detour only once,
      // so the loop still ends.
      j = 0;
    }
    omp = mp;
    int type = calcSC_ak1(N, s, K, u, v, qk);
    nextK_ak1(N, type, s, K, qk, qp);
    // The scalars are recomputed because K has just changed and newest_ak1 needs them for the new
    // K.
    type = calcSC_ak1(N, s, K, u, v, qk);
    double ui;
    double vi;
    newest_ak1(type, &ui, &vi, s, u, v, K, N, p);
    // Also reached for type 3, and it guards the division by vi below.
    if (vi == 0.0) {
      return 0;
    }
    relstp = std::fabs((vi - v) / vi);
    u = ui;
    v = vi;
  }
}

// Variable-shift iteration for a real zero; 1 on success. Sets `cluster` when a cluster of
// zeros near the real axis calls for a quadratic iteration from the final s.
int RealIT_ak1(bool* cluster, double* sss, int N, const double* p, int NN, double* qp,
               double* szr, double* szi, double* K, double* qk) {
  *cluster = false;
  // Evaluates p by Horner's rule, which leaves the quotient by x - s in qp and p(s) as its last
  // entry. K is treated the same way with qk, and each step is s - p(s) / K(s).
  double s = *sss;
  double omp = 0.0;
  double t = 0.0;
  int j = 0;
  for (;;) {
    double pv = p[0];
    qp[0] = pv;
    for (int i = 1; i < NN; ++i) {
      pv = pv * s + p[i];
      qp[i] = pv;
    }
    const double mp = std::fabs(pv);
    const double ms = std::fabs(s);
    double ee = 0.5 * std::fabs(qp[0]);
    for (int i = 1; i < NN; ++i) {
      ee = ee * ms + std::fabs(qp[i]);
    }
    // Accepts s once |p(s)| is no larger than the rounding error bound of its own evaluation.
    if (mp <= 20.0 * kEta * (2.0 * ee - mp)) {
      *szr = s;
      *szi = 0.0;
      return 1;
    }
    ++j;
    if (j > 10) {
      return 0;
    }
    // The steps have become tiny compared with s while |p(s)| grew, which is typical of zeros
    // lying close together. The caller continues from this s with a quadratic.
    if (j >= 2 && std::fabs(t) <= 0.001 * std::fabs(s - t) && mp > omp) {
      *cluster = true;
      *sss = s;
      return 0;
    }
    omp = mp;
    double kv = K[0];
    qk[0] = kv;
    for (int i = 1; i < N; ++i) {
      kv = kv * s + K[i];
      qk[i] = kv;
    }
    // K(s) counts as zero when it is lost in rounding against the last coefficient of K. Then the
    // unscaled form is used, which avoids the division.
    if (std::fabs(kv) > std::fabs(K[N - 1]) * 10.0 * kEta) {
      const double tt = -pv / kv;
      K[0] = qp[0];
      for (int i = 1; i < N; ++i) {
        K[i] = tt * qk[i - 1] + qp[i];
      }
    } else {
      K[0] = 0.0;
      for (int i = 1; i < N; ++i) {
        K[i] = qk[i - 1];
      }
    }
    kv = K[0];
    for (int i = 1; i < N; ++i) {
      kv = kv * s + K[i];
    }
    t = std::fabs(kv) > std::fabs(K[N - 1]) * 10.0 * kEta ? -pv / kv : 0.0;
    s += t;
  }
}

// Second stage: L2 fixed-shift steps, handing over to an iteration once the shifted
// estimates settle. Returns the number of zeros found (0, 1 or 2).
int Fxshfr_ak1(int L2, double* sr, double v, double* K, int N, const double* p, int NN,
               double* qp, double* u, double* lzi, double* lzr, double* szi, double* szr) {
  double qk[kSize];
  double svk[kSize];
  Scalars s;
  double betav = 0.25;
  double betas = 0.25;
  double oss = *sr;
  double ovv = v;
  double otv = 0.0;
  double ots = 0.0;
  bool realAllowed = true;
  // The first division of p by the fixed quadratic. As u and v stay fixed in this stage, qp is
  // only recomputed after an iteration has overwritten it.
  QuadSD_ak1(NN, *u, v, p, qp, &s.a, &s.b);
  int type = calcSC_ak1(N, s, K, *u, v, qk);
  for (int j = 0; j < L2; ++j) {
    nextK_ak1(N, type, s, K, qk, qp);
    type = calcSC_ak1(N, s, K, *u, v, qk);
    double ui;
    double vi;
    newest_ak1(type, &ui, &vi, s, *u, v, K, N, p);
    const double vv = vi;
    // Estimate of a real zero from the constant terms of p and K, kept beside the quadratic
    // estimate ui, vi.
    const double ss = K[N - 1] != 0.0 ? -p[N] / K[N - 1] : 0.0;
    double tv = 1.0;
    double ts = 1.0;
    // The first step has no earlier estimate to compare with, and type 3 yields none, so both
    // changes then stay at 1.
    if (j != 0 && type != 3) {
      if (vv != 0.0) {
        tv = std::fabs((vv - ovv) / vv);
      }
      if (ss != 0.0) {
        ts = std::fabs((ss - oss) / ss);
      }
      // Two shrinking changes in a row are required, and their product must fall below the
      // threshold: 0.5 followed by 0.4 gives 0.2, which passes 0.25.
      const double tvv = tv < otv ? tv * otv : 1.0;
      const double tss = ts < ots ? ts * ots : 1.0;
      const bool vpass = tvv < betav;
      const bool spass = tss < betas;
      if (spass || vpass) {
        // The iterations overwrite K, so it is saved for the second attempt and for resuming the
        // fixed shifts.
        for (int i = 0; i < N; ++i) {
          svk[i] = K[i];
        }
        double sIter = ss;
        bool vtry = false;
        bool stry = false;
        bool firstPass = true;
        for (;;) {
          // The real iteration goes first only if its estimate alone has settled or has settled
          // better than the quadratic one.
          const bool realFirst = firstPass && spass && (!vpass || tss < tvv);
          firstPass = false;
          if (!realFirst) {
            if (QuadIT_ak1(N, ui, vi, szr, szi, lzr, lzi, qp, NN, s, p, qk, K) > 0) {
              return 2;
            }
            vtry = true;
            // Each failure tightens the threshold, so a later attempt needs a better settled
            // estimate.
            betav *= 0.25;
            realAllowed = true;
            // The real iteration is pointless if it has already been tried or if its estimate has
            // not settled.
            if (stry || !spass) {
              realAllowed = false;
            } else {
              for (int i = 0; i < N; ++i) {
                K[i] = svk[i];
              }
            }
          }
          if (realAllowed) {
            bool cluster = false;
            if (RealIT_ak1(&cluster, &sIter, N, p, NN, qp, szr, szi, K, qk) > 0) {
              return 1;
            }
            realAllowed = cluster;
            stry = true;
            betas *= 0.25;
            if (cluster) {
              // Starts the quadratic iteration from a double zero at s, since (x - s)^2 has u = -2
              // s and v = s^2: s = 3 gives -6 and 9.
              ui = -(sIter + sIter);
              vi = sIter * sIter;
              continue;
            }
          }
          for (int i = 0; i < N; ++i) {
            K[i] = svk[i];
          }
          // Leaves unless the quadratic estimate had settled and has not been tried yet.
          if (!vpass || vtry) {
            break;
          }
        }
        // The failed iterations left qp and the scalars for other values of u and v, so they are
        // rebuilt before the next fixed shift.
        QuadSD_ak1(NN, *u, v, p, qp, &s.a, &s.b);
        type = calcSC_ak1(N, s, K, *u, v, qk);
      }
    }
    ovv = vv;
    oss = ss;
    otv = tv;
    ots = ts;
  }
  return 0;
}

}  // namespace

// op holds *degree + 1 coefficients, highest power first, and zeror and zeroi need room for
// *degree values. On return *degree counts the zeros stored at the front of both arrays: fewer
// after a failed search, 0 for a zero leading coefficient, -1 for too high a degree.
void rpoly(const double* op, int* degree, double* zeror, double* zeroi) {
  const int Degree = *degree;
  // Checked first because the work arrays below have a fixed size.
  if (Degree > MAXDEGREE) {
    logging::error()
        << "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE.";
    *degree = -1;
    return;
  }
  if (op[0] == 0.0) {
    logging::warning() << "Polynom root finding terminated. The leading coefficient is zero. No "
                          "further action taken.";
    *degree = 0;
    return;
  }
  double p[kSize];
  double pt[kSize];
  double K[kSize];
  double temp[kSize];
  double qp[kSize];

  int N = Degree;
  // The loop ends at op[0] at the latest, which is nonzero here. For {1, -3, 0, 0} two zeros are
  // stored, N drops to 1, and the remaining zero 3 goes to index 2.
  int stored = 0;
  // Zeros at the origin come first.
  while (op[N] == 0.0) {
    zeror[stored] = 0.0;
    zeroi[stored] = 0.0;
    ++stored;
    --N;
  }
  for (int i = 0; i <= N; ++i) {
    p[i] = op[i];
  }

  // Shift point rotated by 94 degrees from one trial to the next.
  constexpr double kCos = -0.06975647374412534;
  constexpr double kSin = 0.9975640502598242;
  // Starts at -45 degrees, so the first trial lies at 49. The angle is carried on from one factor
  // to the next and not reset after a deflation.
  double xx = 0.7071067811865476;
  double yy = -xx;

  while (N >= 1) {
    if (N == 1) {
      zeror[Degree - 1] = -p[1] / p[0];
      zeroi[Degree - 1] = 0.0;
      return;
    }
    // The last one or two zeros are solved directly and fill the end of the arrays, with *degree
    // left as it was.
    if (N == 2) {
      Quad_ak1(p[0], p[1], p[2], &zeror[Degree - 2], &zeroi[Degree - 2], &zeror[Degree - 1],
               &zeroi[Degree - 1]);
      return;
    }

    // Scale the coefficients by a power of two so that neither over- nor underflow looms.
    double largest = 0.0;
    double smallest = DBL_MAX;
    for (int i = 0; i <= N; ++i) {
      const double x = std::fabs(p[i]);
      if (x > largest) {
        largest = x;
      }
      if (x != 0.0 && x < smallest) {
        smallest = x;
      }
    }
    // With a smallest magnitude of 1, sc is 2^-970. Scaling down happens only if the largest is at
    // least 10, scaling up only if the largest stays within DBL_MAX.
    double sc = (DBL_MIN / DBL_EPSILON) / smallest;
    if ((sc <= 1.0 && largest >= 10.0) || (sc > 1.0 && DBL_MAX / sc >= largest)) {
      // The quotient can underflow to zero, and its logarithm would not be finite.
      if (sc == 0.0) {
        sc = DBL_MIN;
      }
      const int l = static_cast<int>(std::log(sc) / 0.6931471805599453 + 0.5);
      const double factor = std::pow(2.0, l);
      if (factor != 1.0) {
        // A common factor leaves the zeros unchanged, and a power of two changes only exponents as
        // long as nothing underflows.
        for (int i = 0; i <= N; ++i) {
          p[i] *= factor;
        }
      }
    }

    // A lower bound on the moduli of the zeros, by Newton's method on the Cauchy polynomial.
    for (int i = 0; i <= N; ++i) {
      pt[i] = std::fabs(p[i]);
    }
    // With this single negative term the polynomial has exactly one positive zero, and no zero of
    // p has a smaller modulus.
    pt[N] = -pt[N];
    double x = std::exp((std::log(-pt[N]) - std::log(pt[0])) / N);
    if (pt[N - 1] != 0.0) {
      x = std::fmin(x, -pt[N] / pt[N - 1]);
    }
    double trial = x;
    for (;;) {
      x = trial;
      // Shrinks x tenfold until the value at a tenth of it is no longer positive, which puts
      // Newton's method within a factor of ten of the zero.
      trial = 0.1 * x;
      double ff = pt[0];
      for (int i = 1; i <= N; ++i) {
        ff = ff * trial + pt[i];
      }
      if (!(ff > 0.0)) {
        break;
      }
    }
    // Makes the first ratio 1, so at least one Newton step runs. A relative change of 0.005 is
    // enough, as the bound only sizes the shifts.
    double dx = x;
    while (std::fabs(dx / x) > 0.005) {
      double ff = pt[0];
      double df = ff;
      for (int i = 1; i < N; ++i) {
        ff = x * ff + pt[i];
        df = x * df + ff;
      }
      ff = x * ff + pt[N];
      dx = ff / df;
      x -= dx;
    }
    const double bnd = x;

    // K starts as the scaled derivative.
    K[0] = p[0];
    for (int i = 1; i < N; ++i) {
      // Dividing by the degree keeps K[0] equal to p[0]: for {1, -6, 11, -6}, K is {1, -4, 11/3}.
      K[i] = (N - i) * p[i] / N;
    }

    // First stage: shifts at zero separate the small zeros.
    const double aa = p[N];
    const double bb = p[N - 1];
    bool zerok = K[N - 1] == 0.0;
    for (int step = 0; step < 5; ++step) {
      if (zerok) {
        // K(0) is zero, so K is simply divided by x, which moves the coefficients up by one place.
        for (int j = N - 1; j > 0; --j) {
          K[j] = K[j - 1];
        }
        K[0] = 0.0;
        zerok = K[N - 1] == 0.0;
      } else {
        // t makes the constant term of p + t K vanish, so the sum can be divided by x. The loop
        // runs downward because K[j] needs the old K[j - 1].
        const double t = -aa / K[N - 1];
        for (int j = N - 1; j > 0; --j) {
          K[j] = t * K[j - 1] + p[j];
        }
        K[0] = p[0];
        zerok = std::fabs(K[N - 1]) <= std::fabs(bb) * kEta * 10.0;
      }
    }
    // Every trial below starts from this K, as Fxshfr_ak1 changes it.
    for (int i = 0; i < N; ++i) {
      temp[i] = K[i];
    }

    int found = 0;
    for (int jj = 1; jj <= 20; ++jj) {
      const double rotated = kCos * xx - kSin * yy;
      yy = kSin * xx + kCos * yy;
      xx = rotated;
      double sr = bnd * xx;
      double u = -2.0 * sr;
      double lzi = 0, lzr = 0, szi = 0, szr = 0;
      const int NN = N + 1;
      // The limit on fixed shifts grows with each trial, from 20 up to 400.
      found = Fxshfr_ak1(20 * jj, &sr, bnd, K, N, p, NN, qp, &u, &lzi, &lzr, &szi, &szr);
      if (found > 0) {
        const int j = Degree - N;
        zeror[j] = szr;
        zeroi[j] = szi;
        if (found == 2) {
          zeror[j + 1] = lzr;
          zeroi[j + 1] = lzi;
        }
        N -= found;
        // The successful iteration left the quotient in qp. It becomes the polynomial for the next
        // round, and its remainder terms are not copied.
        for (int i = 0; i <= N; ++i) {
          p[i] = qp[i];
        }
        break;
      }
      for (int i = 0; i < N; ++i) {
        K[i] = temp[i];
      }
    }
    // The zeros found so far occupy the first Degree - N places, and this is the count the caller
    // receives.
    if (found == 0) {
      logging::warning() << "Polynom root finding terminated. No convergence after 20 shifts.";
      *degree -= N;
      return;
    }
  }
}

}  // namespace vornak::control
