// The nodes of a CSV save, from what the loader reads.

#include <memory>

#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "qvInterface/qvCore/files/csv/CSVInterface.hpp"
#include "qvInterface/qvCore/files/csv/CSVLoader.hpp"

namespace vornak {

namespace detail {

namespace {

// Strings and unsigned integers are plain values without time stamps.
template <class T>
constexpr bool timestamped = !std::is_same_v<T, std::string> && !std::is_same_v<T, std::uint64_t>;

// One sink whose overloads differ only in the value type and all end in insert(). It keeps a
// reference to the tree, so the tree must outlive it.
class TreeSink final : public CsvNodeSink {
public:
  explicit TreeSink(CoreNodeTree& tree) : tree_(tree) {}

  void take(const std::string& key, CsvNodeRows<CoreDemodSample> rows) override { insert(key, std::move(rows)); }
  void take(const std::string& key, CsvNodeRows<std::string> rows) override { insert(key, std::move(rows)); }
  void take(const std::string& key, CsvNodeRows<CoreInteger> rows) override { insert(key, std::move(rows)); }
  void take(const std::string& key, CsvNodeRows<std::uint64_t> rows) override { insert(key, std::move(rows)); }
  void take(const std::string& key, CsvNodeRows<CoreAuxInSample> rows) override { insert(key, std::move(rows)); }
  void take(const std::string& key, CsvNodeRows<CoreDioSample> rows) override { insert(key, std::move(rows)); }
  void take(const std::string& key, CsvNodeRows<CoreDouble> rows) override { insert(key, std::move(rows)); }
  void take(const std::string& key, CsvNodeRows<CoreScopeWave> rows) override { insert(key, std::move(rows)); }
  void take(const std::string& key, CsvNodeRows<CoreTreeChange> rows) override { insert(key, std::move(rows)); }

private:
  template <class T>
  void insert(const std::string& key, CsvNodeRows<T> rows) {
    // The value type alone decides whether the node is marked as time-stamped: CoreDouble gives
    // true, std::uint64_t and std::string give false.
    auto node = std::make_shared<qvData<T>>(timestamped<T>);
    // The flag comes from the save and is not worked out from the number of chunks, as an
    // unchunked node has one chunk too.
    node->setChunked(rows.chunked);
    // The values move into their chunks: a load holds them once.
    for (auto& values : rows.chunks) {
      auto chunk = std::make_shared<qvDataChunk<T>>();
      chunk->data = std::move(values);
      node->pushBackChunk(std::move(chunk));
    }
    // Inserted last, so the node enters the tree with its chunks complete.
    tree_.insert(key, node);
  }

  CoreNodeTree& tree_;
};

}  // namespace

// The sink lives only for this call. If the reading throws, the exception passes straight through,
// and nothing here takes back nodes inserted before it.
void loadCsvLayout(const std::string& path, CoreNodeTree& tree, boost::property_tree::ptree& structure) {
  TreeSink sink(tree);
  readCsvLayout(path, structure, sink);
}

}  // namespace detail

// The member structureTree_ receives the structure file's tree, so the interface holds it after
// the load.
void CSVInterface::load(const std::string& path, CoreNodeTree& tree) { detail::loadCsvLayout(path, tree, structureTree_); }

}  // namespace vornak
