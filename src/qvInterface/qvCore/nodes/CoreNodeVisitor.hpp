#pragma once

#include <cstdint>
#include <string>

namespace vornak {

class QvNodeNone;
template <class T>
class qvData;

struct CoreString;
struct CoreInteger;
struct CoreDemodSample;
struct CoreAuxInSample;
struct CoreDioSample;
struct CoreDouble;
struct CoreComplex;
struct CorePwaWave;
class CoreScopeWave;
struct CoreTreeChange;
class CoreSweeperWave;
class CoreSpectrumWave;
class CoreAdvisorWave;
struct CoreAsyncReply;
class CoreVectorData;
struct CoreImpedanceSample;
struct CoreCounterSample;
struct CoreTriggerSample;
class WqtWaveformVectorData;
class WqtResultLoggerVectorData;
class WqtScopeVectorData;
class WqtDemodulatorVectorData;

// Double dispatch over every node class: a node's `accept` calls the overload of its own
// class. Every overload does nothing, so a visitor overrides only the classes it handles.
class CoreNodeVisitor {
public:
  virtual void visit(const QvNodeNone&) {}
  virtual void visit(const qvData<CoreString>&) {}
  virtual void visit(const qvData<std::string>&) {}
  virtual void visit(const qvData<CoreInteger>&) {}
  virtual void visit(const qvData<std::uint64_t>&) {}
  virtual void visit(const qvData<CoreDemodSample>&) {}
  virtual void visit(const qvData<CoreAuxInSample>&) {}
  virtual void visit(const qvData<CoreDioSample>&) {}
  virtual void visit(const qvData<CoreDouble>&) {}
  virtual void visit(const qvData<CoreComplex>&) {}
  virtual void visit(const qvData<CorePwaWave>&) {}
  virtual void visit(const qvData<CoreScopeWave>&) {}
  virtual void visit(const qvData<CoreTreeChange>&) {}
  virtual void visit(const qvData<CoreSweeperWave>&) {}
  virtual void visit(const qvData<CoreSpectrumWave>&) {}
  virtual void visit(const qvData<CoreAdvisorWave>&) {}
  virtual void visit(const qvData<CoreAsyncReply>&) {}
  virtual void visit(const qvData<CoreVectorData>&) {}
  virtual void visit(const qvData<CoreImpedanceSample>&) {}
  virtual void visit(const qvData<CoreCounterSample>&) {}
  virtual void visit(const qvData<CoreTriggerSample>&) {}
  virtual void visit(const qvData<WqtWaveformVectorData>&) {}
  virtual void visit(const qvData<WqtResultLoggerVectorData>&) {}
  virtual void visit(const qvData<WqtScopeVectorData>&) {}
  virtual void visit(const qvData<WqtDemodulatorVectorData>&) {}

protected:
  // Visitors are never owned through this interface.
  ~CoreNodeVisitor() = default;
};

}  // namespace vornak
