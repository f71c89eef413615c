#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "device/common/device_serial.hpp"
#include "modules/sweeper/wqt/demodulator_frequencies.hpp"
#include "modules/sweeper/wqt/observable_parameter.hpp"
#include "modules/sweeper/wqt/relative_path.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"

namespace vornak {

class ClientSession;

namespace detail {

// The bandwidth modes of the parameter "bandwidthcontrol".
enum class Bandwidth : long long { manual = 0, fixed = 1, automatic = 2 };

// The bandwidth control of the WQT sweep: keeps the set of recorded demodulators and, by mode,
// reads or writes their filter order and time constant at the start of each sweep (and, in the
// automatic mode, at every grid point); after each pass it publishes the properties in force.
// Module thread only. The session and both parameter records must outlive it; the mode objects
// refer into it, so it never moves.
class DemodulatorsMastermind {
public:
  struct Parameters {
    double bandwidth;   // Hz, noise-equivalent (fixed mode)
    std::int64_t order;  // 0: keep the device's order
    double omegaSuppression;  // dB (automatic mode)
    double maxBandwidth;      // Hz (automatic mode)
    bool bandwidthOverlap;    // automatic mode
  };
  using DemodulatorSet = std::set<DemodulatorKey>;

  // The mode of one bandwidth setting. The setting hooks return whether the running sweep must
  // restart for the new value to take effect.
  class Impl {
  public:
    virtual ~Impl() = default;
    virtual void onChangeDemodulators() {}
    virtual void onChangeGridNode(std::uint64_t index) = 0;
    virtual bool onChangeBandwidth() { return false; }
    virtual bool onChangeOrder() { return false; }
    virtual bool onChangeOmegaSuppression() { return false; }
    virtual bool onChangeBandwidthOverlap() { return false; }
    virtual bool onChangeMaxBandwidth() { return false; }
  };

  // Reads time constant and order at the start of each sweep; writes nothing.
  class ManualModeImpl final : public Impl {
  public:
    ManualModeImpl(WqtSweeperParameters& mutables, const DemodulatorSet& demodulators, ClientSession& session);
    void onChangeGridNode(std::uint64_t index) override;

  private:
    void update();

    WqtSweeperParameters& mutables_;
    const DemodulatorSet& demodulators_;
    ClientSession& session_;
  };

  // Writes the order (unless 0) and the time constant of the bandwidth setting.
  class FixedModeImpl final : public Impl {
  public:
    // Runs its update at once.
    FixedModeImpl(WqtSweeperParameters& mutables, const Parameters& parameters, const DemodulatorSet& demodulators,
                  ClientSession& session);
    void onChangeDemodulators() override;
    void onChangeGridNode(std::uint64_t index) override;
    bool onChangeBandwidth() override;
    bool onChangeOrder() override;

  private:
    void update();

    WqtSweeperParameters& mutables_;
    const Parameters& parameters_;
    const DemodulatorSet& demodulators_;
    ClientSession& session_;
  };

  // Per grid point, the time constant that damps the oscillator frequency by the omega
  // suppression, capped by the maximum and (unless overlap is allowed) the non-overlapping
  // bandwidth, within the device's time-constant range.
  class AutoModeImpl final : public Impl {
  public:
    struct Limits {
      double minTimeConstant;  // s
      double maxTimeConstant;  // s
    };
    struct DemodulatorSettings {
      std::vector<DemodulatorFrequencies> frequencies;  // per grid point
      std::vector<double> maxBandwidths;                // per grid point, Hz
      std::uint64_t order;
      Limits limits;
    };

    AutoModeImpl(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables,
                 const Parameters& parameters, const DemodulatorSet& demodulators, ClientSession& session);
    void onChangeGridNode(std::uint64_t index) override;
    bool onChangeOrder() override { return true; }
    bool onChangeOmegaSuppression() override { return true; }
    bool onChangeBandwidthOverlap() override { return true; }
    bool onChangeMaxBandwidth() override { return true; }

    // Each value capped at the maximum bandwidth.
    std::vector<double> clampBandwidths(std::vector<double> bandwidths) const;
    // The time constant at which a filter of `order` damps `frequency` by `suppressionDb`.
    static double idealTimeConstant(double frequency, double suppressionDb, std::uint64_t order);

  private:
    void updateDemodulatorSettings();
    void updateDemodulators(std::uint64_t index);
    double setDemodulatorTimeConstant(const DemodulatorKey& key, const Limits& limits, double timeConstant);

    const ConstWqtSweeperParameters& immutables_;
    WqtSweeperParameters& mutables_;
    const Parameters& parameters_;
    const DemodulatorSet& demodulators_;
    ClientSession& session_;
    std::map<DemodulatorKey, DemodulatorSettings> settings_;
    std::map<DemodulatorKey, double> writtenTimeConstants_;
  };

  DemodulatorsMastermind(ClientSession& session, const ConstWqtSweeperParameters& immutables,
                         WqtSweeperParameters& mutables);
  DemodulatorsMastermind(const DemodulatorsMastermind&) = delete;
  DemodulatorsMastermind& operator=(const DemodulatorsMastermind&) = delete;
  ~DemodulatorsMastermind();

  // Exception "Unsupported bandwidth mode." for another value. The new mode is made (a fixed
  // mode updating at once) before it replaces the old one, which stays when that fails.
  void setMode(Bandwidth mode);
  // Each returns whether the running sweep must restart for the value to take effect.
  bool setBandwidth(double bandwidth);
  bool setOrder(long long order);
  bool setOmegaSupression(double omegaSuppression);
  bool setBandwidthOverlap(bool overlap);
  bool setMaxBandwidth(double maxBandwidth);

  // The mode hears of a change only when the set changed.
  void addDemodulator(const DeviceSerial& serial, DemodulatorIndex index);
  void removeDemodulator(const DeviceSerial& serial, DemodulatorIndex index);
  void clearDemodulators();

  Impl& impl() { return *impl_; }
  const DemodulatorSet& demodulators() const { return demodulators_; }
  const Parameters& parameters() const { return parameters_; }

private:
  ClientSession& session_;
  const ConstWqtSweeperParameters& immutables_;
  WqtSweeperParameters& mutables_;
  Parameters parameters_;
  DemodulatorSet demodulators_;
  std::unique_ptr<Impl> impl_;
  ScopedSubscription gridPointSubscription_;
};

}  // namespace detail
}  // namespace vornak
