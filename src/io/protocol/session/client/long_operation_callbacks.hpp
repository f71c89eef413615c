#pragma once

namespace vornak {

// Asked by a long operation (a vector upload, a program compilation) whether to stop.
class CancelCallback {
public:
  virtual ~CancelCallback() = default;
  virtual bool cancel() const = 0;
};

// Told the fraction (0 to 1) of a long operation that is done.
class ProgressCallback {
public:
  virtual ~ProgressCallback() = default;
  virtual void setProgress(double fraction) = 0;
};

}  // namespace vornak
