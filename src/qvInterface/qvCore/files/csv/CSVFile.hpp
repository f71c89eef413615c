#pragma once

// The CSV files of one node path: data files of one line per value (header line first), a
// header file of chunk information beside each data file, and the bookkeeping that the
// structure file reports.

#include <cstdint>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "qvInterface/qvCore/files/common/SaveInterfaceCommons.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

namespace vornak {

class CoreScopeWave;
class CoreSweeperWave;
class CoreSpectrumWave;
class CoreAdvisorWave;
class CoreVectorData;

// Selects the structure entry of a value type.
template <class T>
struct CsvTypeTag {};

class CSVFile final : public SaveFileBase {
public:
  // `structureTree` belongs to the owning CSVInterface and must outlive this object.
  CSVFile(std::string fileBaseName, std::string directory, std::string subDirectoryBaseName,
          boost::property_tree::ptree& structureTree);
  ~CSVFile();

  // One value: rollover test, the header line before the first value of a file, the line(s).
  template <class T>
  void writeData(const T& value, bool layout);

  void writeFileHeader(const CoreDemodSample&);
  void writeFileHeader(const CoreImpedanceSample&);
  void writeFileHeader(const CoreDouble&);
  void writeFileHeader(const CoreInteger&);
  void writeFileHeader(const CoreComplex&);
  void writeFileHeader(const CoreString&);
  void writeFileHeader(const std::string&);
  void writeFileHeader(const std::uint64_t&);
  void writeFileHeader(const CoreAuxInSample&);
  void writeFileHeader(const CoreDioSample&);
  void writeFileHeader(const CoreTreeChange&);
  void writeFileHeader(const CoreAsyncReply&);
  void writeFileHeader(const CoreCounterSample&);
  void writeFileHeader(const CoreTriggerSample&);

  void write(const CoreDemodSample& v);
  void write(const CoreImpedanceSample& v);
  void write(const CoreDouble& v);
  void write(const CoreInteger& v);
  void write(const CoreComplex& v);
  void write(const CoreString& v);
  void write(const std::string& v);
  void write(const std::uint64_t& v);
  void write(const CoreAuxInSample& v);
  void write(const CoreDioSample& v);
  void write(const CoreTreeChange& v);
  void write(const CoreAsyncReply& v);
  void write(const CoreCounterSample& v);
  void write(const CoreTriggerSample& v);
  // The wave and vector types run the whole per-value sequence themselves.
  void write(const CorePwaWave& v);
  void write(const CoreScopeWave& v);
  void write(const CoreSweeperWave& v);
  void write(const CoreSpectrumWave& v);
  void write(const CoreAdvisorWave& v);
  void write(const CoreVectorData& v);
  void writeOld(const CoreScopeWave& v);

  template <class T>
  void writeVectorData(const std::vector<std::uint8_t>& payload, std::uint64_t timestamp);
  // A text field, quoted when it holds a separator character, CR, LF or '"'.
  void writeText(std::ostream& out, const std::string& text) const;
  void flush() { stream.flush(); }

  void incrementStreamOnLimit();
  void openHeader();
  void closeHeader();
  void addFilename();
  void addChunkSize(std::uint64_t n);
  void incrementChunkCount(std::uint64_t n) { chunkCount += n; }
  void resetChunks() override;
  std::string trimFilenames() const;
  std::string trimChunkSizes() const;
  void setLocale(const std::string& name);


  // The key line when due, then one row of chunk information; flushes the header file.
  void addChunkInfo(std::uint64_t chunkSize, const ContinuousTime& continuity,
                    const std::shared_ptr<ChunkHeader>& header);

  void writeStructure(CsvTypeTag<CoreDemodSample>);
  void writeStructure(CsvTypeTag<CoreAuxInSample>);
  void writeStructure(CsvTypeTag<CoreDioSample>);
  void writeStructure(CsvTypeTag<CoreDouble>);
  void writeStructure(CsvTypeTag<CoreComplex>);
  void writeStructure(CsvTypeTag<CoreInteger>);
  void writeStructure(CsvTypeTag<std::uint64_t>);
  void writeStructure(CsvTypeTag<CoreString>);
  void writeStructure(CsvTypeTag<std::string>);
  void writeStructure(CsvTypeTag<CoreTreeChange>);
  void writeStructure(CsvTypeTag<CoreAsyncReply>);
  void writeStructure(CsvTypeTag<CoreImpedanceSample>);
  void writeStructure(CsvTypeTag<CoreCounterSample>);
  void writeStructure(CsvTypeTag<CoreTriggerSample>);
  void writeStructure(CsvTypeTag<CoreScopeWave>, bool layout);
  template <class T>
  void writeStructure(CsvTypeTag<T>) {}  // waves and vectors add no element

  void WritePTreeHeader(boost::property_tree::ptree& element, const std::string& description);
  static void addSignalToPt(boost::property_tree::ptree& signals, const std::string& key,
                            const std::string& name, const std::string& datatype, const std::string& signal);

  std::ofstream headerStream;
  bool newFileStarted = true;
  boost::property_tree::ptree& structureTree;
  std::string separator = "; ";
  std::locale locale = std::locale::classic();
  bool writeHeaderLine = true;
  std::uint64_t maxLines = 1048576;
  std::uint64_t maxBytes = 209715200;
  std::uint64_t chunkCount = 0;
  std::uint64_t chunkCountAtReset = 0;
  std::string chunkSizes;
  std::string fileNames;
  std::string headerFileNames;

protected:
  // A failed save puts back the counts and lists it changed and closes the header file.
  void keepForRollBack(SaveTransaction& save) override;

private:
  struct Column {
    const char* name;
    const char* datatype;
    const char* signal;
  };
  void writeColumns(const std::string& description, const std::vector<Column>& columns);
  void writeHeaderFields(const std::vector<const char*>& fields, std::size_t trailingSeparators = 0);
  template <class Wave>
  void writeMultiSignal(const Wave& wave, bool withUint64, bool widePrecisionSignals);
  void beginValue();

  std::string openHeaderFile_;
};

template <class T>
void CSVFile::writeData(const T& value, bool layout) {
  if constexpr (std::is_same_v<T, CoreScopeWave>) {
    layout ? write(value) : writeOld(value);
  } else if constexpr (requires { writeFileHeader(value); }) {
    incrementStreamOnLimit();
    if (linesWritten == 0 && writeHeaderLine) {
      writeFileHeader(value);
      ++linesWritten;
    }
    write(value);
    ++linesWritten;
  } else {
    write(value);
  }
}

}  // namespace vornak
