#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

namespace vornak::python {

// Applies listing keywords to a flag word: each known keyword sets (true) or clears (false) its
// bit, "all" set true clears the word first. A keyword that is unknown, or whose bit is not in
// `allowed`, raises TypeError "got an unexpected flag '<name>'".
uint32_t handleListNodesFlags(uint32_t flags, const pybind11::dict& kwargs, uint32_t allowed);

// The flag word of a listing call: the single optional positional argument, else `defaults`.
// More positional arguments raise TypeError `tooManyMessage`.
uint32_t positionalListFlags(const pybind11::args& args, uint32_t defaults, const char* tooManyMessage);

// Registers the enumeration qvListEnum on `module`.
void registerListEnum(pybind11::module_& module);

}  // namespace vornak::python
