/*
 * Wraps the HDF5 C interface in owning handles and exceptions. Library calls that return an
 * identifier or a status go through check(), which hands a failure to fail(); that turns the
 * library's error stack into an HDF5Exception. A File owns one open file and remembers the last
 * group it walked to, so that repeated access to objects of one group skips the walk. Paths are
 * split into parent group and name, and the writing functions create missing groups on the way.
 * Files opened for writing go through a driver that drops further writes once one has failed,
 * where the library version allows it.
 */
#include "qvInterface/qvCore/files/hdf5/H5File.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <limits>

#include <unistd.h>

namespace vornak::h5 {

namespace {

// The library prints its error stack to stderr by default; we collect it into our exceptions.
// The thread-safe library keeps that setting per thread.
void silenceLibrary() {
  // The flag is per thread like the library's setting, so each thread switches the printing off on
  // its first pass through here.
  thread_local bool silenced = false;
  if (!silenced) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    silenced = true;
  }
}

// What collectError() gathers while the library walks its error stack; fail() owns it and passes
// its address through the walk.
struct ErrorStack {
  std::string text;
  int systemError = 0;  // the first "errno = <n>" of the stack
};

// Called once per entry of the error stack. Entries are joined as "function: description" with ";
// " between them, and missing names or descriptions are tolerated.
herr_t collectError(unsigned, const H5E_error2_t* error, void* data) {
  auto& stack = *static_cast<ErrorStack*>(data);
  stack.text += stack.text.empty() ? "" : "; ";
  stack.text += error->func_name ? error->func_name : "?";
  stack.text += ": ";
  const std::string description = error->desc ? error->desc : "";
  stack.text += description;
  // The file drivers put what the system said of a failed call into their description.
  if (const std::size_t at = description.find("errno = "); stack.systemError == 0 && at != std::string::npos) {
    // The search text is 8 characters long, so the number starts right behind it, and atoi stops
    // at the first non-digit: "errno = 28, error" gives 28.
    stack.systemError = std::atoi(description.c_str() + at + 8);
  }
  // Zero tells the library to go on with the next entry.
  return 0;
}

// Gives an empty text when no system error was found; the File constructor relies on that to tell
// system failures from the library's own. A final full stop is dropped.
std::string systemReason(int error) {
  std::string reason = error > 0 ? std::strerror(error) : "";
  if (!reason.empty() && reason.back() == '.') {
    reason.pop_back();
  }
  return reason;
}

// A file of the POSIX driver that stops writing after its first failed write (a full disk, a
// file size limit). The library's close flushes what it still holds; should that fail too, the
// close gives up half-way and leaves the identifier to the clean-up at exit, which then meets the
// half-closed file and crashes. Writes after a failure are dropped instead: the failure has been
// reported, the close completes, and the caller removes the file or keeps what it held before.
struct GuardedFile {
  // Must stay the first member: the library is given the address of this base, and guarded() casts
  // that address back to the whole object.
  H5FD_t base;  // filled by the library
  H5FD_t* inner = nullptr;
  bool failed = false;
};

// The library passes some files as const, and the const is dropped here so that one helper serves
// every callback.
GuardedFile* guarded(const H5FD_t* file) {
  return reinterpret_cast<GuardedFile*>(const_cast<H5FD_t*>(file));
}

// Made once and kept for the life of the process, as each guarded file opens its inner file with
// it.
hid_t posixAccess() {
  static const hid_t access = [] {
    const hid_t properties = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_fapl_sec2(properties);
    return properties;
  }();
  return access;
}

// The access list passed in is left unused because it names this driver; opening the inner file
// with it would lead back here. A null return reports the failure to the library.
H5FD_t* guardedOpen(const char* name, unsigned flags, hid_t, haddr_t maxaddr) {
  H5FD_t* inner = H5FDopen(name, flags, posixAccess(), maxaddr);
  if (inner == nullptr) {
    return nullptr;
  }
  auto* file = new GuardedFile;
  file->inner = inner;
  return &file->base;
}

// The inner file is closed in either case. Its status counts only if no write failed before, since
// that failure was already reported and the close must be seen to succeed. The flag is copied out
// before the object is deleted.
herr_t guardedClose(H5FD_t* file) {
  GuardedFile* g = guarded(file);
  const herr_t status = H5FDclose(g->inner);
  const bool failed = g->failed;
  delete g;
  return failed ? 0 : status;
}

// The library asks this to find out whether two open files are the same one. Only the inner files
// can tell, as the wrappers differ for each open.
int guardedCompare(const H5FD_t* a, const H5FD_t* b) { return H5FDcmp(guarded(a)->inner, guarded(b)->inner); }

// Reports which optimisations the library may use on this driver. An open file passes on the
// answer of its inner file.
herr_t guardedQuery(const H5FD_t* file, unsigned long* flags) {
  if (file == nullptr) {
    // The features of the driver as such, before any file is open: those of the POSIX driver.
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_POSIX_COMPAT_HANDLE | H5FD_FEAT_SUPPORTS_SWMR_IO |
             H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
    return 0;
  }
  return H5FDquery(guarded(file)->inner, flags) < 0 ? -1 : 0;
}

// The end of the allocated addresses is kept by the inner file alone. Both this and the setter go
// there, so there is no second copy that could drift apart.
haddr_t guardedGetEoa(const H5FD_t* file, H5FD_mem_t type) { return H5FDget_eoa(guarded(file)->inner, type); }

herr_t guardedSetEoa(H5FD_t* file, H5FD_mem_t type, haddr_t address) {
  return H5FDset_eoa(guarded(file)->inner, type, address);
}

// The real end of the file, as the inner driver knows it.
haddr_t guardedGetEof(const H5FD_t* file, H5FD_mem_t type) { return H5FDget_eof(guarded(file)->inner, type); }

herr_t guardedGetHandle(H5FD_t* file, hid_t access, void** handle) {
  return H5FDget_vfd_handle(guarded(file)->inner, access, handle);
}

// Reads still reach the disk after a failed write and return what is stored there, without the
// writes dropped since.
herr_t guardedRead(H5FD_t* file, H5FD_mem_t type, hid_t transfer, haddr_t address, size_t size, void* buffer) {
  return H5FDread(guarded(file)->inner, type, transfer, address, size, buffer);
}

// The first failing write returns its error and sets the flag. From then on writes report success
// without touching the disk: if the second of three writes fails, the caller sees success,
// failure, success, and only the first is stored.
herr_t guardedWrite(H5FD_t* file, H5FD_mem_t type, hid_t transfer, haddr_t address, size_t size,
                    const void* buffer) {
  GuardedFile* g = guarded(file);
  if (g->failed) {
    return 0;
  }
  const herr_t status = H5FDwrite(g->inner, type, transfer, address, size, buffer);
  g->failed = status < 0;
  return status;
}

// After a failed write there is nothing worth flushing, and an error here would stop the close
// half-way. A flush that fails by itself is reported but does not set the flag.
herr_t guardedFlush(H5FD_t* file, hid_t transfer, hbool_t closing) {
  GuardedFile* g = guarded(file);
  return g->failed ? 0 : H5FDflush(g->inner, transfer, closing);
}

// Follows the same rule as the flush: skipped once a write has failed, passed on otherwise.
herr_t guardedTruncate(H5FD_t* file, hid_t transfer, hbool_t closing) {
  GuardedFile* g = guarded(file);
  return g->failed ? 0 : H5FDtruncate(g->inner, transfer, closing);
}

herr_t guardedLock(H5FD_t* file, hbool_t readWrite) { return H5FDlock(guarded(file)->inner, readWrite); }

herr_t guardedUnlock(H5FD_t* file) { return H5FDunlock(guarded(file)->inner); }

// File access through the guarded driver where this version of the library has the driver
// interface it is written for; the plain POSIX driver elsewhere. The library's own lock on the
// file is off: the save that opens it holds the lock on its behalf for the whole save
// (SaveTransaction), which a lock the library took on its own descriptor would collide with.
Handle writableAccess() {
  Handle access = check(H5Pcreate(H5P_FILE_ACCESS), "Cannot make file properties");
#if (H5_VERSION_GE(1, 10, 7) && !H5_VERSION_GE(1, 11, 0)) || H5_VERSION_GE(1, 12, 1)
  // The 0 turns locking off. The check of the version is made by the preprocessor, so a library
  // without this function stops the build rather than the program.
  check(H5Pset_file_locking(access.get(), 0, 1), "Cannot make file properties");
#else
#error "Writing HDF5 files needs H5Pset_file_locking (HDF5 1.10.7 or 1.12.1 and later)."
#endif
#if !H5_VERSION_GE(1, 13, 0)
  // Registered once per process, on the first file opened for writing, and reused by every later
  // one.
  static const hid_t driver = [] {
    // The entries are matched by position to the library's driver structure, so their order must
    // not change. The weak close degree lets the file stay open until the last identifier into it
    // is closed.
    static const H5FD_class_t driverClass = {
        "vornak_guarded_posix",
        static_cast<haddr_t>(std::numeric_limits<std::int64_t>::max()),
        H5F_CLOSE_WEAK,
        nullptr,  // terminate
        nullptr,  // sb_size
        nullptr,  // sb_encode
        nullptr,  // sb_decode
        0,        // fapl_size
        nullptr,  // fapl_get
        nullptr,  // fapl_copy
        nullptr,  // fapl_free
        0,        // dxpl_size
        nullptr,  // dxpl_copy
        nullptr,  // dxpl_free
        guardedOpen,
        guardedClose,
        guardedCompare,
        guardedQuery,
        nullptr,  // get_type_map
        nullptr,  // alloc
        nullptr,  // free
        guardedGetEoa,
        guardedSetEoa,
        guardedGetEof,
        guardedGetHandle,
        guardedRead,
        guardedWrite,
        guardedFlush,
        guardedTruncate,
        guardedLock,
        guardedUnlock,
        H5FD_FLMAP_DICHOTOMY,
    };
    return H5FDregister(&driverClass);
  }();
  // The driver takes no settings of its own, hence the null. Should the registration have failed,
  // its negative identifier makes this call fail and the error surfaces here.
  check(H5Pset_driver(access.get(), driver, nullptr), "Cannot make file properties");
#endif
  return access;
}

}  // namespace

// Has to run before any other library call, as most calls clear the error stack on entry. The walk
// goes from the called function inwards, so the first system error found is the outermost one. The
// stack is cleared afterwards so that old entries do not show up in a later message.
void fail(const std::string& what) {
  ErrorStack stack;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collectError, &stack);
  H5Eclear2(H5E_DEFAULT);
  QV_THROW(HDF5Exception(what, stack.text, systemReason(stack.systemError)));
}

// Each kind of identifier has its own close function, so the library is asked for the kind first.
// The results are ignored, as nothing may be thrown here; File::close() closes the file itself in
// order to see a failure.
void Handle::reset() noexcept {
  if (id_ < 0) {
    return;
  }
  switch (H5Iget_type(id_)) {
    case H5I_FILE: H5Fclose(id_); break;
    case H5I_GROUP: H5Gclose(id_); break;
    case H5I_DATASET: H5Dclose(id_); break;
    case H5I_DATASPACE: H5Sclose(id_); break;
    case H5I_DATATYPE: H5Tclose(id_); break;
    case H5I_ATTR: H5Aclose(id_); break;
    case H5I_GENPROP_LST: H5Pclose(id_); break;
    default: break;
  }
  // Marks the handle empty, so a second reset does nothing.
  id_ = H5I_INVALID_HID;
}

// Turns a raw identifier into an owning handle, or throws with the library's errors. An identifier
// is 64 bits wide and a status is an int, which is how the compiler chooses between this and the
// overload below.
Handle check(hid_t id, const std::string& what) {
  if (id < 0) {
    fail(what);
  }
  return Handle(id);
}

// For calls that return only a status. Three-way answers (negative, 0, positive) are tested by
// hand elsewhere, because their value would be lost here.
void check(herr_t status, const std::string& what) {
  if (status < 0) {
    fail(what);
  }
}

// Builds the memory type that matches a C++ element type, chosen at compile time. The caller owns
// the handle, whichever branch made it.
template <class T>
Handle typeOf() {
  silenceLibrary();
  if constexpr (std::is_same_v<T, std::string>) {
    Handle type = check(H5Tcopy(H5T_C_S1), "Cannot make string type");
    // Variable length means that each element in memory is a char pointer, not the characters
    // themselves.
    check(H5Tset_size(type.get(), H5T_VARIABLE), "Cannot make string type");
    check(H5Tset_cset(type.get(), H5T_CSET_UTF8), "Cannot make string type");
    return type;
  } else if constexpr (std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>>) {
    using Part = typename T::value_type;
    // std::complex stores the real part followed by the imaginary part, so the two fields map
    // straight onto it: for complex<float>, 8 bytes with "r" at 0 and "i" at 4.
    Handle type = check(H5Tcreate(H5T_COMPOUND, sizeof(T)), "Cannot make complex type");
    const hid_t part = std::is_same_v<Part, float> ? H5T_NATIVE_FLOAT : H5T_NATIVE_DOUBLE;
    check(H5Tinsert(type.get(), "r", 0, part), "Cannot make complex type");
    check(H5Tinsert(type.get(), "i", sizeof(Part), part), "Cannot make complex type");
    return type;
  } else {
    hid_t native = H5I_INVALID_HID;
    if constexpr (std::is_same_v<T, float>) native = H5T_NATIVE_FLOAT;
    else if constexpr (std::is_same_v<T, double>) native = H5T_NATIVE_DOUBLE;
    else if constexpr (std::is_same_v<T, unsigned char>) native = H5T_NATIVE_UCHAR;
    else if constexpr (std::is_same_v<T, short>) native = H5T_NATIVE_SHORT;
    else if constexpr (std::is_same_v<T, unsigned short>) native = H5T_NATIVE_USHORT;
    else if constexpr (std::is_same_v<T, int>) native = H5T_NATIVE_INT;
    else if constexpr (std::is_same_v<T, unsigned int>) native = H5T_NATIVE_UINT;
    else if constexpr (std::is_same_v<T, unsigned long long> || std::is_same_v<T, unsigned long>) native = H5T_NATIVE_ULLONG;
    else if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, long>) native = H5T_NATIVE_LLONG;
    else static_assert(sizeof(T) == 0, "no HDF5 type for this element type");
    // The native types belong to the library and cannot be closed. A copy gives the Handle
    // something it may close like any other type.
    return check(H5Tcopy(native), "Cannot copy a native type");
  }
}

// The template is defined in this file only, so other files can link just the instantiations
// listed here. A new element type needs a line here and, if it is not covered yet, a branch above.
template Handle typeOf<float>();
template Handle typeOf<double>();
template Handle typeOf<unsigned char>();
template Handle typeOf<short>();
template Handle typeOf<unsigned short>();
template Handle typeOf<int>();
template Handle typeOf<unsigned int>();
template Handle typeOf<unsigned long long>();
template Handle typeOf<unsigned long>();
template Handle typeOf<long long>();
template Handle typeOf<std::string>();
template Handle typeOf<std::complex<float>>();
template Handle typeOf<std::complex<double>>();

// The same variable-length string as typeOf<std::string>(), but without the UTF-8 mark, as
// H5T_C_S1 is ASCII by default.
Handle asciiStringType() {
  silenceLibrary();
  Handle type = check(H5Tcopy(H5T_C_S1), "Cannot make string type");
  check(H5Tset_size(type.get(), H5T_VARIABLE), "Cannot make string type");
  return type;
}

// Read-only files use the library's default access; the other modes go through writableAccess(). A
// failed open throws, so a constructed File has an open file.
File::File(const std::string& path, Mode mode) : path_(path) {
  silenceLibrary();
  if (mode == Mode::readOnly) {
    file_ = check(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), "Cannot open file '" + path + "'");
    return;
  }
  const Handle writable = writableAccess();
  if (mode == Mode::create) {
    // Truncation empties a file that is already there.
    file_ = check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, writable.get()),
                  "Cannot create file '" + path + "'");
    return;
  }
  // Open an existing file, or create it; a file that exists but cannot be opened is a failure,
  // never replaced.
  if (access(path.c_str(), F_OK) == 0) {
    try {
      // The exception is caught below only to give a plainer reason. A file with a system error,
      // one that has the HDF5 signature, or one that could not be examined keeps its original
      // exception.
      file_ = check(H5Fopen(path.c_str(), H5F_ACC_RDWR, writable.get()), "Cannot open file '" + path + "'");
    } catch (const HDF5Exception& e) {
      // A file the system opens but the library does not read is no HDF5 file.
      if (!e.reason().empty() || H5Fis_hdf5(path.c_str()) != 0) {
        throw;
      }
      // Examining the file may have left errors of its own on the stack, which must not end up in
      // a later message.
      H5Eclear2(H5E_DEFAULT);
      QV_THROW(HDF5Exception(e.summary(), e.stack(), "it is no HDF5 file"));
    }
  } else {
    // Exclusive creation fails if another process made the file after the check above, where
    // truncation would destroy it.
    file_ = check(H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, writable.get()),
                  "Cannot create file '" + path + "'");
  }
}

void File::close() {
  // An identifier still open keeps the file open.
  group_.reset();
  // The path goes with the handle, so that no path of the closed file is remembered.
  groupPath_.clear();
  // Closing twice, or closing a File that holds nothing, does nothing.
  if (!file_.valid()) {
    return;
  }
  // The identifier is released from its handle before the call, so the handle does not close it a
  // second time even if this fails and throws.
  if (H5Fclose(file_.release()) < 0) {
    fail("Cannot close file '" + path_ + "'");
  }
}

// Opens a file held in memory, read-only. The name appears in the error messages, as there is no
// path to show.
File File::image(const void* bytes, std::size_t size, const std::string& name) {
  silenceLibrary();
  File file;
  file.path_ = name;
  Handle access = check(H5Pcreate(H5P_FILE_ACCESS), "Cannot make file properties");
  // In memory only, never written back.
  check(H5Pset_fapl_core(access.get(), 1 << 16, 0), "Cannot make file properties");
  // The library copies the buffer, so the caller's bytes are not changed and the const can be cast
  // away for its signature.
  check(H5Pset_file_image(access.get(), const_cast<void*>(bytes), size), "Cannot make file properties");
  file.file_ = check(H5Fopen(name.c_str(), H5F_ACC_RDONLY, access.get()), "Cannot open file '" + name + "'");
  return file;
}

namespace {

// The components of an absolute path, "/a/b" as "a", "b"; empty components dropped.
std::vector<std::string> components(const std::string& path) {
  // Traced for "/a//b": the empty pieces at 0 and 3 are skipped, "a" and "b" are taken. The search
  // for a "/" after "b" finds none, min() turns that into the length 5, and start becomes 6, which
  // ends the loop.
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      names.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return names;
}

// The object linked as `name` in `parent`, opened by its address, and whether it is a group; an
// invalid handle when nothing is linked there. An object opened by its address carries no path,
// nor do the objects opened below it.
std::pair<Handle, bool> objectByAddress(hid_t parent, const std::string& name) {
#if H5_VERSION_GE(1, 12, 0)
  H5O_info2_t info;
  if (H5Oget_info_by_name3(parent, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
    // A missing object is an ordinary answer here, so its errors are cleared and the caller gets
    // an empty handle and false.
    H5Eclear2(H5E_DEFAULT);
    return {};
  }
  const hid_t object = H5Oopen_by_token(parent, info.token);
#else
  H5O_info_t info;
  if (H5Oget_info_by_name2(parent, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
    H5Eclear2(H5E_DEFAULT);
    return {};
  }
  const hid_t object = H5Oopen_by_addr(parent, info.addr);
#endif
  if (object < 0) {
    H5Eclear2(H5E_DEFAULT);
    return {};
  }
  // The kind comes from the information already read; a soft link has been followed by then, so it
  // describes the target.
  return {Handle(object), info.type == H5O_TYPE_GROUP};
}

// Whether `name` is linked in `parent`; a failed look-up counts as no.
bool linked(hid_t parent, const std::string& name) {
  // This call looks at the last component only and fails if an earlier one is missing. That is why
  // callers walk to the parent first and ask for a single name. A soft link counts even if its
  // target does not exist.
  const htri_t found = H5Lexists(parent, name.c_str(), H5P_DEFAULT);
  if (found < 0) {
    H5Eclear2(H5E_DEFAULT);
    return false;
  }
  return found > 0;
}

}  // namespace

// The root exists in any file. For other paths the parent is looked up without creating it, so
// asking changes nothing in the file.
bool File::exist(const std::string& path) const {
  if (path.empty() || path == "/") {
    return true;
  }
  const auto [parent, name] = parentOf(path, false);
  return parent >= 0 && linked(parent, name);
}

// Walks from the root one component at a time and returns the last group. The identifier belongs
// to the File and holds only until this is called for another path or the file is closed, so
// callers use it at once and must not close it. Without `create`, a missing group or another kind
// of object in the way gives an invalid identifier instead of an exception.
hid_t File::group(const std::string& groupPath, bool create) const {
  // "/" and "" both mean the root and share one cached entry.
  const std::string wanted = groupPath == "/" ? std::string() : groupPath;
  // The path alone is not enough: it is empty both for the cached root and when nothing is cached.
  if (group_.valid() && wanted == groupPath_) {
    return group_.get();
  }
  Handle current = check(H5Gopen2(file_.get(), "/", H5P_DEFAULT), "Cannot open the root group of '" + path_ + "'");
  std::string walked;
  for (const auto& name : components(wanted)) {
    walked += "/" + name;
    const bool found = linked(current.get(), name);
    if (!found && !create) {
      return H5I_INVALID_HID;
    }
    if (!found) {
      // The handle of the new group is closed right away; the group is opened again below by its
      // address, just like one that existed before.
      check(H5Gcreate2(current.get(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
            "Cannot create group '" + wanted + "'");
    }
    auto [next, isGroup] = objectByAddress(current.get(), name);
    if (!next.valid() || !isGroup) {
      if (!create) {
        return H5I_INVALID_HID;
      }
      if (!next.valid()) {
        fail("Cannot create group '" + wanted + "'");
      }
      // The place is named only if it is not the wanted path itself: for "/a/b/c" with a dataset
      // at "/a/b" the message ends in "(at /a/b)".
      QV_THROW(HDF5Exception("Cannot create group '" + wanted + "': another object is there" +
                             (walked == wanted ? std::string() : " (at " + walked + ")")));
    }
    current = std::move(next);
  }
  // The cache changes only after the whole walk has succeeded, so a failed look-up leaves the
  // earlier group in place.
  group_ = std::move(current);
  groupPath_ = wanted;
  return group_.get();
}

// Splits at the last slash: "/a/b/x" gives the group "/a/b" and "x", while "/x" and "x" both give
// the root and "x". The identifier is the cached one of group(), with the same short life.
std::pair<hid_t, std::string> File::parentOf(const std::string& path, bool create) const {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {group("", create), path};
  }
  return {group(path.substr(0, slash), create), path.substr(slash + 1)};
}

// Returns a handle the caller owns, unlike group(). A missing parent or object gives an invalid
// handle, and the caller decides whether that is an error.
Handle File::object(const std::string& path) const {
  if (path.empty() || path == "/") {
    return check(H5Gopen2(file_.get(), "/", H5P_DEFAULT), "Cannot open the root group of '" + path_ + "'");
  }
  const auto [parent, name] = parentOf(path, false);
  if (parent < 0) {
    return Handle();
  }
  return objectByAddress(parent, name).first;
}

// A path that cannot be resolved counts as no group and leaves no errors behind. Soft links are
// followed.
bool File::isGroup(const std::string& path) const {
  H5O_info_t info;
  if (H5Oget_info_by_name2(file_.get(), path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
    H5Eclear2(H5E_DEFAULT);
    return false;
  }
  return info.type == H5O_TYPE_GROUP;
}

// Tells the kind of the link itself, not of the object it leads to, so a soft link can be
// recognised without following it. A missing link throws.
H5L_type_t File::linkType(const std::string& path) const {
  H5L_info_t info;
  check(H5Lget_info(file_.get(), path.c_str(), &info, H5P_DEFAULT), "Cannot read link '" + path + "'");
  return info.type;
}

// Two paths that lead to one object, such as two hard links, give equal results. An address is
// unique only within its file, so the file number is needed too, for example when an external link
// leads elsewhere.
ObjectIdentity File::identity(const std::string& path) const {
  ObjectIdentity result;
#if H5_VERSION_GE(1, 12, 0)
  H5O_info2_t info;
  check(H5Oget_info_by_name3(file_.get(), path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT),
        "Cannot read object '" + path + "'");
  result.address.assign(reinterpret_cast<const char*>(&info.token), sizeof info.token);
#else
  H5O_info_t info;
  check(H5Oget_info_by_name2(file_.get(), path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT),
        "Cannot read object '" + path + "'");
  result.address.assign(reinterpret_cast<const char*>(&info.addr), sizeof info.addr);
#endif
  result.fileNumber = info.fileno;
  return result;
}

hsize_t File::size() const {
  hsize_t bytes = 0;
  check(H5Fget_filesize(file_.get(), &bytes), "Cannot read the size of file '" + path_ + "'");
  return bytes;
}

// The last group stays cached, so writing objects into it next needs no new walk.
void File::createGroups(const std::string& path) { group(path, true); }

// Gives the names of the direct members in increasing order, without the group's path and without
// going into sub-groups.
std::vector<std::string> File::list(const std::string& groupPath) const {
  Handle group = check(H5Gopen2(file_.get(), groupPath.c_str(), H5P_DEFAULT), "Cannot open group '" + groupPath + "'");
  std::vector<std::string> names;
  auto collect = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
    static_cast<std::vector<std::string>*>(data)->emplace_back(name);
    return 0;
  };
  // The null position starts at the first member, and the callback's zero keeps the iteration
  // going to the last.
  check(H5Literate(group.get(), H5_INDEX_NAME, H5_ITER_INC, nullptr, collect, &names),
        "Cannot list group '" + groupPath + "'");
  return names;
}

// A missing object is an error here, not a "no", so false means that the object exists without
// this attribute.
bool File::hasAttribute(const std::string& objectPath, const std::string& name) const {
  const Handle holder = object(objectPath);
  if (!holder.valid()) {
    fail("Cannot check attribute '" + name + "' of '" + objectPath + "': no object is there");
  }
  const htri_t found = H5Aexists(holder.get(), name.c_str());
  if (found < 0) {
    fail("Cannot check attribute '" + name + "' of '" + objectPath + "'");
  }
  return found > 0;
}

// Shared by the attribute writers, so that a missing object is named in the message before the
// attribute is created.
Handle File::attributeHolder(const std::string& objectPath, const std::string& name) const {
  Handle holder = object(objectPath);
  if (!holder.valid()) {
    QV_THROW(HDF5Exception("Cannot create attribute '" + name + "' of '" + objectPath + "': no object is there"));
  }
  return holder;
}

// Creates the attribute, so one that already exists under this name makes the call fail; nothing
// is overwritten.
void File::writeStringAttribute(const std::string& objectPath, const std::string& name, const std::string& value) {
  Handle type = typeOf<std::string>();
  Handle space = check(H5Screate(H5S_SCALAR), "Cannot make data space");
  const Handle holder = attributeHolder(objectPath, name);
  Handle attribute = check(H5Acreate2(holder.get(), name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                           "Cannot create attribute '" + name + "' of '" + objectPath + "'");
  const char* text = value.c_str();
  // A variable-length string is written through a pointer to its char pointer. The text ends at
  // its first null character.
  check(H5Awrite(attribute.get(), type.get(), &text), "Cannot write attribute '" + name + "'");
}

void File::writeDoubleAttribute(const std::string& objectPath, const std::string& name, double value) {
  Handle space = check(H5Screate(H5S_SCALAR), "Cannot make data space");
  const Handle holder = attributeHolder(objectPath, name);
  Handle attribute = check(H5Acreate2(holder.get(), name.c_str(), H5T_NATIVE_DOUBLE, space.get(), H5P_DEFAULT,
                                      H5P_DEFAULT),
                           "Cannot create attribute '" + name + "' of '" + objectPath + "'");
  check(H5Awrite(attribute.get(), H5T_NATIVE_DOUBLE, &value), "Cannot write attribute '" + name + "'");
}

// Reads both ways of storing a text, variable and fixed length. The class and the number of
// elements are checked first, because the buffers below hold exactly one string.
std::string File::readStringAttribute(const std::string& objectPath, const std::string& name) const {
  Handle attribute = check(H5Aopen_by_name(file_.get(), objectPath.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT),
                           "Cannot open attribute '" + name + "' of '" + objectPath + "'");
  Handle stored = check(H5Aget_type(attribute.get()), "Cannot read attribute '" + name + "'");
  if (H5Tget_class(stored.get()) != H5T_STRING) {
    QV_THROW(HDF5Exception("Attribute '" + name + "' of '" + objectPath + "' is no string"));
  }
  Handle space = check(H5Aget_space(attribute.get()), "Cannot read attribute '" + name + "'");
  if (H5Sget_simple_extent_npoints(space.get()) != 1) {
    QV_THROW(HDF5Exception("Attribute '" + name + "' of '" + objectPath + "' is no single string"));
  }
  if (H5Tis_variable_str(stored.get()) > 0) {
    Handle type = typeOf<std::string>();
    char* text = nullptr;
    check(H5Aread(attribute.get(), type.get(), &text), "Cannot read attribute '" + name + "'");
    std::string value = text ? text : "";
    // The library allocated the text, so it must be freed by the library's own function and only
    // after the copy.
    H5free_memory(text);
    return value;
  }
  // A fixed-length text can claim any length; its characters lie in the file.
  const std::size_t size = H5Tget_size(stored.get());
  // Compared before the buffer is made: a claim of 4 GB in a file of 2 KB is refused without
  // allocating anything.
  if (size > this->size()) {
    QV_THROW(HDF5Exception("Attribute '" + name + "' of '" + objectPath + "' claims " + std::to_string(size) +
                           " characters, more than the file '" + path_ + "' holds"));
  }
  std::string value(size, '\0');
  Handle type = check(H5Tcopy(H5T_C_S1), "Cannot make string type");
  check(H5Tset_size(type.get(), size), "Cannot make string type");
  check(H5Aread(attribute.get(), type.get(), value.data()), "Cannot read attribute '" + name + "'");
  // The buffer has the full stored length; the text is cut at the first null character, so "abc"
  // stored in 8 characters becomes 3 long.
  value.resize(value.find('\0') == std::string::npos ? size : value.find('\0'));
  return value;
}

// The library converts while reading, so an attribute stored as a float or an integer arrives as a
// double too.
double File::readDoubleAttribute(const std::string& objectPath, const std::string& name) const {
  Handle attribute = check(H5Aopen_by_name(file_.get(), objectPath.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT),
                           "Cannot open attribute '" + name + "' of '" + objectPath + "'");
  Handle space = check(H5Aget_space(attribute.get()), "Cannot read attribute '" + name + "'");
  // More than one element would overrun the single double below. An empty attribute or a failed
  // query is refused by the same test.
  if (H5Sget_simple_extent_npoints(space.get()) != 1) {
    QV_THROW(HDF5Exception("Attribute '" + name + "' of '" + objectPath + "' is no single number"));
  }
  double value = 0.0;
  check(H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, &value), "Cannot read attribute '" + name + "'");
  return value;
}

// Creates missing groups on the way and fails if the name is taken. Empty `maxDims` fixes the size
// at `dims`; a `chunk` of 0 leaves the library's default layout.
Handle File::createDataset(const std::string& path, hid_t type, const std::vector<hsize_t>& dims,
                           const std::vector<hsize_t>& maxDims, hsize_t chunk) {
  Handle space = check(H5Screate_simple(static_cast<int>(dims.size()), dims.data(),
                                        maxDims.empty() ? nullptr : maxDims.data()),
                       "Cannot make data space");
  Handle create;
  if (chunk > 0) {
    create = check(H5Pcreate(H5P_DATASET_CREATE), "Cannot make dataset properties");
    // The chunk has one dimension, so chunking works here for one-dimensional datasets only.
    check(H5Pset_chunk(create.get(), 1, &chunk), "Cannot set chunking");
  }
  const auto [parent, name] = parentOf(path, true);
  return check(H5Dcreate2(parent, name.c_str(), type, space.get(), H5P_DEFAULT,
                          create.valid() ? create.get() : H5P_DEFAULT, H5P_DEFAULT),
               "Cannot create dataset '" + path + "'");
}

Handle File::openDataset(const std::string& path) const {
  const auto [parent, name] = parentOf(path, false);
  if (parent < 0) {
    QV_THROW(HDF5Exception("Cannot open dataset '" + path + "': no group holds it"));
  }
  return check(H5Dopen2(parent, name.c_str(), H5P_DEFAULT), "Cannot open dataset '" + path + "'");
}

// Returns a dataset of exactly n elements, new or existing. An existing one keeps its own element
// type, to which the library converts on writing; only its shape is compared.
Handle File::overwritable(const std::string& path, hid_t type, hsize_t n) {
  if (!exist(path)) {
    return createDataset(path, type, {n});
  }
  Handle dataset = openDataset(path);
  Handle space = check(H5Dget_space(dataset.get()), "Cannot read dataset '" + path + "'");
  // Sized for the highest rank the library allows, as it fills in one entry per dimension before
  // the rank is known here.
  hsize_t dims[H5S_MAX_RANK];
  const int rank = H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  // The rank is tested first: with rank 0 the library fills in no dimension, and dims[0] would be
  // read uninitialised.
  if (rank != 1 || dims[0] != n) {
    QV_THROW(HDF5Exception("Cannot overwrite dataset '" + path + "': its dimensions differ from {" +
                           std::to_string(n) + "}"));
  }
  return dataset;
}

// Returns the length before the extension, which is where the new elements belong: 100 elements
// extended by 20 give a length of 120 and return 100.
hsize_t File::extend(const Handle& dataset, const std::string& path, hsize_t n) {
  Handle space = check(H5Dget_space(dataset.get()), "Cannot read dataset '" + path + "'");
  if (H5Sget_simple_extent_ndims(space.get()) != 1) {
    QV_THROW(HDF5Exception("Cannot append to dataset '" + path + "': it is not one-dimensional"));
  }
  // Room for one dimension is enough only because the rank was checked above.
  hsize_t old = 0;
  H5Sget_simple_extent_dims(space.get(), &old, nullptr);
  const hsize_t size = old + n;
  check(H5Dset_extent(dataset.get(), &size), "Cannot extend dataset '" + path + "'");
  return old;
}

// Writes `count` elements from the row-major position `first`; `data` points to the first of them,
// not to the start of the dataset. With two dimensions, `dims` supplies the row length.
void writeRange(const Handle& dataset, const std::string& path, hid_t memType, const std::vector<hsize_t>& dims,
                hsize_t first, hsize_t count, const void* data) {
  if (count == 0) {
    return;
  }
  Handle fileSpace = check(H5Dget_space(dataset.get()), "Cannot read dataset '" + path + "'");
  if (dims.size() <= 1) {
    check(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &first, nullptr, &count, nullptr),
          "Cannot select elements");
  } else {
    // A run of row-major elements of a matrix: the rest of a row, whole rows, the start of a
    // row; each part one hyperslab.
    const hsize_t cols = dims[1];
    // A new data space has everything selected, so the first part must replace that selection;
    // select() then switches to adding.
    H5S_seloper_t operation = H5S_SELECT_SET;
    auto select = [&](hsize_t row, hsize_t col, hsize_t rows, hsize_t width) {
      const hsize_t start[2] = {row, col};
      const hsize_t size[2] = {rows, width};
      check(H5Sselect_hyperslab(fileSpace.get(), operation, start, nullptr, size, nullptr), "Cannot select elements");
      operation = H5S_SELECT_OR;
    };
    // With rows of 4, first 2 and count 9: 2 elements finish row 0, leaving position 4 and 7 to
    // go; one whole row 1 leaves 3, which start row 2.
    hsize_t position = first;
    hsize_t left = count;
    if (position % cols != 0) {
      // The run may end within its first row: from position 1 with 2 elements and rows of 4, part
      // is 2 and not 3.
      const hsize_t part = std::min(left, cols - position % cols);
      select(position / cols, position % cols, 1, part);
      position += part;
      left -= part;
    }
    if (left >= cols) {
      select(position / cols, 0, left / cols, cols);
      position += left / cols * cols;
      left %= cols;
    }
    if (left > 0) {
      select(position / cols, 0, 1, left);
    }
  }
  // The memory side is one flat run. The library visits the selected file elements in row-major
  // order, so the three parts take consecutive values.
  Handle memorySpace = check(H5Screate_simple(1, &count, nullptr), "Cannot make data space");
  check(H5Dwrite(dataset.get(), memType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, data),
        "Cannot write dataset '" + path + "'");
}

// Hands one finished chunk to the file without conversion or filters. The bytes must therefore be
// a whole chunk in the file's element type, and `first` must lie on a chunk boundary of a
// one-dimensional dataset. The mask 0 means that no filter was skipped.
void writeChunk(const Handle& dataset, const std::string& path, hsize_t first, std::size_t bytes, const void* data) {
  check(H5Dwrite_chunk(dataset.get(), H5P_DEFAULT, 0, &first, bytes, data), "Cannot write dataset '" + path + "'");
}

void File::createAndWrite(const std::string& path, hid_t type, const std::vector<hsize_t>& dims, const void* data) {
  Handle dataset = createDataset(path, type, dims);
  // The product of the dimensions: {3, 4} gives 12, {3, 0} gives 0, and the dataset is then
  // created but not written.
  hsize_t count = 1;
  for (auto d : dims) count *= d;
  if (count > 0) {
    check(H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), "Cannot write dataset '" + path + "'");
  }
}

// Writes a whole one-dimensional dataset, again and again under the same path if its length stays
// the same.
void File::dump(const std::string& path, hid_t type, hsize_t n, const void* data) {
  Handle dataset = overwritable(path, type, n);
  if (n > 0) {
    check(H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), "Cannot write dataset '" + path + "'");
  }
  // Hands the data on to the file now instead of at the close, so a failure shows up in this call.
  flush();
}

// The library allows an unlimited dimension only in a chunked dataset, so `chunk` must be greater
// than 0. With n of 0 the dataset starts empty and grows by append().
void File::createExtensible(const std::string& path, hid_t type, hsize_t n, hsize_t chunk, const void* data) {
  Handle dataset = createDataset(path, type, {n}, {H5S_UNLIMITED}, chunk);
  if (n > 0) {
    check(H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), "Cannot write dataset '" + path + "'");
  }
}

void File::append(const std::string& path, hid_t type, hsize_t n, const void* data) {
  Handle dataset = openDataset(path);
  const hsize_t old = extend(dataset, path, n);
  // Comes after the extension, so that the data space read in writeRange() already includes the
  // new elements. The dimension list has one entry, which selects the one-dimensional branch.
  writeRange(dataset, path, type, {old + n}, old, n, data);
}

// Collects shape, storage and element type without reading any element. A scalar dataset has rank
// 0 and gives empty dimension lists.
DatasetInfo File::info(const std::string& path) const {
  Handle dataset = openDataset(path);
  Handle space = check(H5Dget_space(dataset.get()), "Cannot read dataset '" + path + "'");
  DatasetInfo result;
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) {
    fail("Cannot read dataset '" + path + "'");
  }
  result.dims.resize(static_cast<std::size_t>(rank));
  result.maxDims.resize(static_cast<std::size_t>(rank));
  H5Sget_simple_extent_dims(space.get(), result.dims.data(), result.maxDims.data());
  Handle create = check(H5Dget_create_plist(dataset.get()), "Cannot read dataset '" + path + "'");
  result.layout = H5Pget_layout(create.get());
  // Chunk dimensions exist only in this layout, so the list stays empty for the others.
  if (result.layout == H5D_CHUNKED) {
    result.chunkDims.resize(static_cast<std::size_t>(rank));
    H5Pget_chunk(create.get(), rank, result.chunkDims.data());
  }
  result.filters = H5Pget_nfilters(create.get());
  result.externalFiles = H5Pget_external_count(create.get());
  result.storageBytes = H5Dget_storage_size(dataset.get());
  result.type = check(H5Dget_type(dataset.get()), "Cannot read dataset '" + path + "'");
  return result;
}

// Reads just element 0 of a one-dimensional dataset, so `buffer` needs room for one element of
// `memType`. An empty dataset has no such element, and the read throws.
void File::readFirst(const std::string& path, hid_t memType, void* buffer) const {
  Handle dataset = check(H5Dopen2(file_.get(), path.c_str(), H5P_DEFAULT), "Cannot open dataset '" + path + "'");
  Handle fileSpace = check(H5Dget_space(dataset.get()), "Cannot read dataset '" + path + "'");
  const hsize_t start = 0;
  const hsize_t count = 1;
  check(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr),
        "Cannot select elements of '" + path + "'");
  Handle memorySpace = check(H5Screate_simple(1, &count, nullptr), "Cannot make data space");
  check(H5Dread(dataset.get(), memType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, buffer),
        "Cannot read dataset '" + path + "'");
}

// Reads everything at once, so `buffer` must hold all elements in `memType`; info() gives the
// dimensions to size it by. For variable-length strings the library allocates the texts, and the
// caller has to free them.
void File::read(const std::string& path, hid_t memType, void* buffer) const {
  Handle dataset = check(H5Dopen2(file_.get(), path.c_str(), H5P_DEFAULT), "Cannot open dataset '" + path + "'");
  check(H5Dread(dataset.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer), "Cannot read dataset '" + path + "'");
}

void File::flush() { check(H5Fflush(file_.get(), H5F_SCOPE_GLOBAL), "Cannot flush file '" + path_ + "'"); }

}  // namespace vornak::h5
