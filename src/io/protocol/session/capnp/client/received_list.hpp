#pragma once

#include <capnp/any.h>
#include <capnp/list.h>

namespace vornak {

// Whether each element of a received list of structs lies in bytes the message really holds.
// A list whose elements have neither data nor pointers takes no bytes however many elements
// it claims, so its claimed size must not size anything nor be walked; the elements of any
// other list are bounds-checked by the reader against the bytes received.
template <typename T>
bool holdsItsElements(typename capnp::List<T>::Reader list) {
  if (list.size() == 0) {
    return true;
  }
  const capnp::AnyStruct::Reader first(list[0]);
  return first.getDataSection().size() > 0 || first.getPointerSection().size() > 0;
}

}  // namespace vornak
