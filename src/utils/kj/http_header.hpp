#pragma once

#include <kj/compat/http.h>

namespace vornak::kj_asio {

// The HTTP header names of the broker's protocol upgrade, in one process-wide table that is
// built on first use and read-only afterwards.
class HttpHeader {
public:
  static const kj::HttpHeaderTable& defaultTable();
  static kj::HttpHeaderId accept();
  static kj::HttpHeaderId kernelUid();
  static kj::HttpHeaderId kernelVersion();
  // An empty header set on the table.
  static kj::HttpHeaders make();
};

}  // namespace vornak::kj_asio
