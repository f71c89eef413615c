#pragma once

#include <utility>

namespace vornak {

// A static that lives until the process is gone. Module threads, a session's I/O threads and
// detached workers may still run while the static destructors run at the program's end (the
// interpreter's exit in Python, a C program that returns from main with a session open), and an
// object they can reach must still be whole then; so such a static is made on the heap once and
// never destroyed:
//
//   static const boost::regex& marker = neverDestroyed<boost::regex>(R"(\$.+?\$)");
//   const std::vector<Row>& rows = neverDestroyed<std::vector<Row>>({{1, 2.0}, {2, 4.0}});
//
// Arguments construct the object as parentheses would, in place, so a type that cannot be moved
// (a mutex) is made too; a braced list makes a temporary of T that is moved into the object.
// A constant that needs no construction at all (a text, a table of literal values) is constexpr
// data instead, which has no destructor to run.
template <class T, class... Args>
T& neverDestroyed(Args&&... args) {
  return *new T(std::forward<Args>(args)...);
}

template <class T>
T& neverDestroyed(T&& value) {
  return *new T(std::move(value));
}

}  // namespace vornak
