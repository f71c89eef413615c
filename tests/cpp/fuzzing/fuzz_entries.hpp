#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornak::test {

// One entry per decoder of outside input: each takes arbitrary bytes, as a server, a network
// peer or a file would give them. Rejecting input with an exception of the library is fine;
// a crash, a sanitizer report, a hang or output without bound is a fault (some entries abort
// on the latter, so that the fuzzer reports it).
void fuzz_binmsg(const uint8_t* data, std::size_t size);     // binary-message stream and payloads
void fuzz_scope(const uint8_t* data, std::size_t size);      // scope packets of one path
void fuzz_vector(const uint8_t* data, std::size_t size);     // vector frames and their reassembly
void fuzz_wqt(const uint8_t* data, std::size_t size);        // WQT vector values
void fuzz_listing(const uint8_t* data, std::size_t size);    // listing and node-help JSON replies
void fuzz_discovery(const uint8_t* data, std::size_t size);  // discovery datagrams
void fuzz_memfile(const uint8_t* data, std::size_t size);    // MEM program files
void fuzz_nodeprops(const uint8_t* data, std::size_t size);  // node-property XML documents
// Value lists as kernels stream them, through the broker's fair queue (broker_fuzz_entries.cpp).
void fuzz_fairqueue(const uint8_t* data, std::size_t size);
// Files from users (file_fuzz_entries.cpp).
void fuzz_calfile(const uint8_t* data, std::size_t size);   // impedance compensation JSON files
void fuzz_calblob(const uint8_t* data, std::size_t size);   // impedance compensation blobs
// A CSV save: the first chunk is its "struct.xml", each further chunk a data file named by its
// position from 0 ("0.csv", "1.csv", ...).
void fuzz_csvload(const uint8_t* data, std::size_t size);
// An HDF5 file, opened from memory, through the HDF5 loader with the module and device type the
// file itself names.
void fuzz_hdf5load(const uint8_t* data, std::size_t size);
// A node tree with declared grids through the SXM writer: nodes of the four kinds it writes,
// their chunks with chunk headers whose grid (columns, rows, direction) the input declares,
// and samples that the input gives (file_fuzz_entries.cpp has the layout).
void fuzz_sxmsave(const uint8_t* data, std::size_t size);

// Silences logging for a fuzzing run: decoders log every rejected input.
void quietFuzzLogging();

// The chunks of a fuzz input: a u16 length (little-endian) before each chunk; a short tail
// is the last chunk.
std::vector<std::vector<uint8_t>> splitChunks(const uint8_t* data, std::size_t size);
// The opposite, for seeds.
std::vector<uint8_t> joinChunks(const std::vector<std::vector<uint8_t>>& chunks);

}  // namespace vornak::test
