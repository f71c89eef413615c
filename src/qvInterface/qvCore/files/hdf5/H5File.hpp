#pragma once

// A thin layer over the HDF5 C library for the writer and loader of HDF5 files: owned
// identifiers, paths checked component by component, groups with their parents, contiguous and
// extensible datasets, and scalar attributes. The library's own error printing is off; every
// failure throws HDF5Exception carrying the library's error stack.

#include <complex>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <hdf5.h>

#include "foundation/Exception.hpp"

namespace vornak::h5 {

class HDF5Exception : public Exception {
public:
  // "<summary>: <stack>", or the summary alone.
  explicit HDF5Exception(std::string summary, const std::string& stack = {}, std::string reason = {})
      : Exception(stack.empty() ? summary : summary + ": " + stack), summary_(std::move(summary)), stack_(stack),
        reason_(std::move(reason)) {}

  // What failed, without the library's error stack.
  const std::string& summary() const noexcept { return summary_; }
  // The library's error stack, "<function>: <description>; ...".
  const std::string& stack() const noexcept { return stack_; }
  // Why, in plain words, where it is known: what the system said of a failed call the stack
  // names ("File too large"), or that a file is no HDF5 file. Empty otherwise.
  const std::string& reason() const noexcept { return reason_; }

private:
  std::string summary_;
  std::string stack_;
  std::string reason_;
};

// Throws HDF5Exception "<what>: <the library's error stack>", its reason what the system said
// of the failed call the stack names, if any.
[[noreturn]] void fail(const std::string& what);

// One HDF5 identifier, closed with the function that fits its kind.
class Handle {
public:
  Handle() = default;
  explicit Handle(hid_t id) : id_(id) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : id_(other.id_) { other.id_ = H5I_INVALID_HID; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = other.id_;
      other.id_ = H5I_INVALID_HID;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  hid_t get() const noexcept { return id_; }
  bool valid() const noexcept { return id_ >= 0; }
  void reset() noexcept;
  // Gives up ownership: the caller closes the identifier.
  hid_t release() noexcept { return std::exchange(id_, H5I_INVALID_HID); }

private:
  hid_t id_ = H5I_INVALID_HID;
};

// Checks an identifier a library call returned; throws with `what` when it is invalid.
Handle check(hid_t id, const std::string& what);
// Checks a status a library call returned.
void check(herr_t status, const std::string& what);

// The HDF5 type stored for an element type: native numbers, variable-length UTF-8 strings and
// compounds "r", "i" for complex numbers.
template <class T>
Handle typeOf();

// Variable-length ASCII C strings (the type of the chunk header's name).
Handle asciiStringType();

// One dataset's shape and element type, as found in a file.
struct DatasetInfo {
  std::vector<hsize_t> dims;
  std::vector<hsize_t> maxDims;
  std::vector<hsize_t> chunkDims;  // empty: not chunked
  Handle type;
  H5D_layout_t layout = H5D_CONTIGUOUS;
  // What the file gives the data: bytes allocated for it, the filters they pass through, and
  // files outside this one that hold them.
  hsize_t storageBytes = 0;
  int filters = 0;
  int externalFiles = 0;
};

// Where an object lies: two links to one object give the same identity.
struct ObjectIdentity {
  unsigned long fileNumber = 0;
  std::string address;  // the library's address or token, as bytes

  bool operator<(const ObjectIdentity& other) const {
    return fileNumber != other.fileNumber ? fileNumber < other.fileNumber : address < other.address;
  }
};

class File {
public:
  // readWriteCreate opens an existing file, or creates a missing one; create makes the file
  // anew over whatever is at the path (the empty temporary file of a save).
  enum class Mode { readOnly, readWriteCreate, create };

  File() = default;
  File(const std::string& path, Mode mode);
  File(File&&) = default;
  File& operator=(File&&) = default;

  // A file image held in memory (the library takes a copy), read only; `name` stands for it in
  // messages.
  static File image(const void* bytes, std::size_t size, const std::string& name);

  bool isOpen() const noexcept { return file_.valid(); }
  // Closes the file, writing what the library still holds; HDF5Exception when that fails. The
  // identifier is given up in any case.
  void close();
  const std::string& path() const noexcept { return path_; }
  hid_t id() const noexcept { return file_.get(); }

  // True when an object is linked at the absolute path; a missing component on the way gives
  // false, never an error.
  bool exist(const std::string& path) const;
  bool isGroup(const std::string& path) const;
  // The kind of the link at the path (hard, soft, external); the path's parent must exist.
  H5L_type_t linkType(const std::string& path) const;
  ObjectIdentity identity(const std::string& path) const;
  // The file's size in bytes.
  hsize_t size() const;
  // Creates the group and every missing parent; an existing group is kept.
  void createGroups(const std::string& path);
  // The names of the objects of a group, in increasing name order.
  std::vector<std::string> list(const std::string& groupPath) const;

  bool hasAttribute(const std::string& objectPath, const std::string& name) const;
  void writeStringAttribute(const std::string& objectPath, const std::string& name, const std::string& value);
  void writeDoubleAttribute(const std::string& objectPath, const std::string& name, double value);
  std::string readStringAttribute(const std::string& objectPath, const std::string& name) const;
  double readDoubleAttribute(const std::string& objectPath, const std::string& name) const;

  // A contiguous dataset of the given dimensions, created with its missing parents; fails when
  // an object is at the path.
  void createAndWrite(const std::string& path, hid_t type, const std::vector<hsize_t>& dims, const void* data);
  // A one-dimensional contiguous dataset of n elements: created when absent, overwritten in
  // place when it has exactly the dimensions {n}, else a failure. Flushes the file afterwards.
  void dump(const std::string& path, hid_t type, hsize_t n, const void* data);
  // An extensible one-dimensional dataset of n elements, maximum unlimited, chunked by `chunk`.
  void createExtensible(const std::string& path, hid_t type, hsize_t n, hsize_t chunk, const void* data);
  // Extends a one-dimensional dataset by n elements and writes them behind the old ones.
  void append(const std::string& path, hid_t type, hsize_t n, const void* data);

  // A dataset created (with its missing parents) and left unwritten: contiguous when `chunk`
  // is 0, else chunked by `chunk` along the first dimension. Fails when an object is at the path.
  Handle createDataset(const std::string& path, hid_t type, const std::vector<hsize_t>& dims,
                       const std::vector<hsize_t>& maxDims = {}, hsize_t chunk = 0);
  Handle openDataset(const std::string& path) const;
  // A one-dimensional dataset of n elements to be overwritten: created contiguous when absent,
  // opened when it has exactly the dimensions {n}, else a failure.
  Handle overwritable(const std::string& path, hid_t type, hsize_t n);
  // Extends a one-dimensional dataset by n elements; returns its old length.
  hsize_t extend(const Handle& dataset, const std::string& path, hsize_t n);

  DatasetInfo info(const std::string& path) const;
  // Reads the whole dataset as `memType` into `buffer`, which must hold every element.
  void read(const std::string& path, hid_t memType, void* buffer) const;
  // Reads the first element of a one-dimensional dataset.
  void readFirst(const std::string& path, hid_t memType, void* buffer) const;
  void flush();

private:
  // The group at the absolute `groupPath` ("" or "/" for the root), walked to component by
  // component and opened by address (groups opened by path carry the path, which the library
  // builds anew for every group below: n^2 / 2 bytes for n levels). The last one walked to is
  // kept for the next call, as a writer works on one node's group at a time. With `create`,
  // missing groups are made (HDF5Exception where another object is in the way); without, an
  // invalid identifier when a component is missing or no group.
  hid_t group(const std::string& groupPath, bool create) const;
  // The object at `path`, opened by address; an invalid handle when there is none.
  Handle object(const std::string& path) const;
  // The object at `objectPath`, which must be there, to create attribute `name` on.
  Handle attributeHolder(const std::string& objectPath, const std::string& name) const;
  // The group holding the object at `path`, and the object's name in it.
  std::pair<hid_t, std::string> parentOf(const std::string& path, bool create) const;

  Handle file_;
  std::string path_;
  mutable std::string groupPath_;
  mutable Handle group_;
};

// Writes `count` elements of `memType` from `data` into the elements first to first + count - 1
// of the dataset in row-major order (of dimensions `dims`), by one write call.
void writeRange(const Handle& dataset, const std::string& path, hid_t memType, const std::vector<hsize_t>& dims,
                hsize_t first, hsize_t count, const void* data);

// Stores `bytes` bytes as the chunk of a one-dimensional chunked dataset without filters that
// starts at element `first`, as they are: the stored type must be the memory type.
void writeChunk(const Handle& dataset, const std::string& path, hsize_t first, std::size_t bytes, const void* data);

// Element values in the form the library writes: strings as pointers to their characters.
template <class T>
struct Buffer {
  explicit Buffer(const std::vector<T>& values) : values_(values) {}
  const void* data() const { return values_.data(); }
  const std::vector<T>& values_;
};

template <>
struct Buffer<std::string> {
  explicit Buffer(const std::vector<std::string>& values) {
    pointers_.reserve(values.size());
    for (const auto& value : values) {
      pointers_.push_back(value.c_str());
    }
  }
  const void* data() const { return pointers_.data(); }
  std::vector<const char*> pointers_;
};

}  // namespace vornak::h5
