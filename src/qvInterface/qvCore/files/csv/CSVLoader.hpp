#pragma once

#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

// The loader behind CSVInterface::load, apart from the writer whose structure tree it fills. Its
// reading part (structure file, data files, rows) builds no nodes, so that it stands alone.
namespace vornak::detail {

// The values of one node entry, in chunks; there is always one chunk at least.
template <class T>
struct CsvNodeRows {
  bool chunked = false;
  std::vector<std::vector<T>> chunks;
};

// Receives the node entries of a save, in document order.
class CsvNodeSink {
public:
  virtual ~CsvNodeSink() = default;
  virtual void take(const std::string& key, CsvNodeRows<CoreDemodSample> rows) = 0;
  virtual void take(const std::string& key, CsvNodeRows<std::string> rows) = 0;
  virtual void take(const std::string& key, CsvNodeRows<CoreInteger> rows) = 0;
  virtual void take(const std::string& key, CsvNodeRows<std::uint64_t> rows) = 0;
  virtual void take(const std::string& key, CsvNodeRows<CoreAuxInSample> rows) = 0;
  virtual void take(const std::string& key, CsvNodeRows<CoreDioSample> rows) = 0;
  virtual void take(const std::string& key, CsvNodeRows<CoreDouble> rows) = 0;
  virtual void take(const std::string& key, CsvNodeRows<CoreScopeWave> rows) = 0;
  virtual void take(const std::string& key, CsvNodeRows<CoreTreeChange> rows) = 0;
};

// Reads the save in `path`: the structure file into `structure`, each node entry of a known type
// into `sink`. Only regular files directly inside the save's folder are read, a structure file of
// at most 64 MiB and lines of at most 16 MiB; a node's chunk sizes may list no chunk of 0 rows and
// no more chunks than its files hold rows. A data file is read once however often node entries
// name it, and each mention gives its node a copy of the rows of its own (entries of two types
// naming one file are refused); one that does not exist is an error. What the load holds (the
// structure file's tree, the rows and each copy of them, the buffers it reads through) is charged
// to one LoadBudget before it is taken. Every error is an Exception that names the file it comes
// from (and the line, for rows) or the node.
void readCsvLayout(const std::string& path, boost::property_tree::ptree& structure, CsvNodeSink& sink);

// The same into nodes of `tree`; paths the tree holds keep their node.
void loadCsvLayout(const std::string& path, CoreNodeTree& tree, boost::property_tree::ptree& structure);

}  // namespace vornak::detail
