#pragma once

namespace vornak {

// Asked by a long operation (a vector upload, a program compilation) whether to stop. True
// ends the polling step early with the work done so far; an exception thrown here ends the
// whole operation with that exception. Callers keep the object alive and hand out weak
// references.
class CancelCallback {
public:
  virtual ~CancelCallback() = default;
  virtual bool cancel() const = 0;
};

// Told the fraction (0 to 1) of a long operation that is done. Observers override only what
// they watch, so the base ignores the report.
class ProgressCallback {
public:
  virtual ~ProgressCallback() = default;
  virtual void setProgress(double fraction) {}
};

}  // namespace vornak
