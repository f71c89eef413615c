/*
 * Registers three header names in one kj header table on the first call of any accessor, then
 * serves the table, its ids and empty header sets from it.
 */
#include "utils/kj/http_header.hpp"

#include "foundation/never_destroyed.hpp"

namespace vornak::kj_asio {
namespace {

struct Table {
  Table()
      : accept(builder.add("Accept")),
        kernelUid(builder.add("Vornak-Kernel-Uid")),
        kernelVersion(builder.add("Vornak-Kernel-Version")),
        table(builder.build()) {}

  // Members are initialised in declaration order: the ids must stay above table, or build() would
  // run before the names are added.
  kj::HttpHeaderTable::Builder builder;
  kj::HttpHeaderId accept;
  kj::HttpHeaderId kernelUid;
  kj::HttpHeaderId kernelVersion;
  kj::Own<kj::HttpHeaderTable> table;
};

const Table& table() {
  static const auto& instance = neverDestroyed<Table>();
  return instance;
}

}  // namespace

const kj::HttpHeaderTable& HttpHeader::defaultTable() { return *table().table; }
kj::HttpHeaderId HttpHeader::accept() { return table().accept; }
kj::HttpHeaderId HttpHeader::kernelUid() { return table().kernelUid; }
kj::HttpHeaderId HttpHeader::kernelVersion() { return table().kernelVersion; }
kj::HttpHeaders HttpHeader::make() { return kj::HttpHeaders(defaultTable()); }

}  // namespace vornak::kj_asio
