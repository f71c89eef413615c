/*
 * Turns the grid chunks of a node tree into SXM scan images. SxmInterface::save keeps one SxmFile
 * per node path and hands it, with the node, to a WriteNodeToSxm, whose visit overload fixes the
 * sample type T. The samples of a chunk are first sorted into image lists in memory, a forward and
 * a backward one per channel, and cut to the grid; then the file is opened and receives header,
 * marker bytes and images in that order. The channel table of T sets both the header's channel
 * rows and the number of lists, so table, channelValues and list index have to agree.
 */
#include "qvInterface/qvCore/files/sxm/SxmInterface.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/scope_exit.hpp"

namespace vornak::detail {

// The last line is the pattern for one channel, which makeDataInfoRows fills once per table entry;
// the joined rows replace ${data_info} further up. "FLOAT  MSBFIRST" declares the byte order that
// pixel() produces, so the two must change together.
const char* const kSxmTemplate =
    ":NANONIS_VERSION:\n"
    "2\n"
    ":SCANIT_TYPE:\n"
    "FLOAT  MSBFIRST\n"
    ":REC_DATE:\n"
    "${day}.${month}.${year}\n"
    ":REC_TIME:\n"
    "${hours}:${minutes}:${seconds}\n"
    ":REC_TEMP:\n"
    "0.0\n"
    ":ACQ_TIME:\n"
    "0.0\n"
    ":SCAN_PIXELS:\n"
    "${grid_columns}\t${grid_rows}\n"
    ":SCAN_FILE:\n"
    "${filename}\n"
    ":SCAN_TIME:\n"
    "1.0E-3\t1.0E-3\n"
    ":SCAN_RANGE:\n"
    "1.0E-6\t1.0E-6\n"
    ":SCAN_OFFSET:\n"
    "0.0E+0\t0.0E+0\n"
    ":SCAN_ANGLE:\n"
    "0.0E+0\n"
    ":SCAN_DIR:\n"
    "up\n"
    ":BIAS:\n"
    "0.0E+0\n"
    ":Z-CONTROLLER:\n"
    "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const\n"
    "${zname}\t${zenabled}\t${P}\t${I}\t${TC}\n"
    ":COMMENT:\n"
    ":Grid>Mode:\n"
    "${grid_mode}\n"
    ":Grid>Operation:\n"
    "${grid_operation}\n"
    ":Grid>Columns:\n"
    "${grid_columns}\n"
    ":Grid>Rows:\n"
    "${grid_rows}\n"
    ":Grid>Scan direction:\n"
    "${grid_scan_direction}\n"
    ":Grid>Repetitions:\n"
    "${grid_repetitions}\n"
    ":Grid>Delta:\n"
    "${grid_col_delta}\t${grid_row_delta}\n"
    ":Grid>Delay:\n"
    "0.0E+0\n"
    ":FFT>bandwidth:\n"
    "${fft_bandwidth}\n"
    ":FFT>Center:\n"
    "${fft_center}\n"
    ":FFT>Nenbw:\n"
    "${fft_nenbw}\n"
    "\n"
    ":DATA_INFO:\n"
    "Channel\tName\tUnit\tDirection\tCalibration\tOffset\n"
    "${data_info}\n"
    ":SCANIT_END:\n"
    "${channel}\t${name}\t${unit}\t${direction}\t0.0E+0\t0.0E+0\n";

namespace {

using Channels = std::vector<std::pair<std::string, std::string>>;

// Name and unit of the channels of a sample type, in the order in which their images stand in the
// file. The entry at index k describes lists 2k and 2k + 1, so the order must match channelValues
// for the same type.
template <class T>
const Channels& channelTable();
template <>
const Channels& channelTable<CoreDemodSample>() {
  static const Channels table = {{"auxin0", "V"}, {"auxin1", "V"}, {"freq", "Hz"}, {"phase", "deg"},
                                 {"phi", "deg"},  {"r", "-"},      {"x", "-"},     {"y", "-"}};
  return table;
}
template <>
const Channels& channelTable<CoreDouble>() {
  static const Channels table = {{"val", "-"}};
  return table;
}
// A scope wave has one value per pixel, so it shares the single "val" channel of CoreDouble.
template <>
const Channels& channelTable<CoreScopeWave>() {
  return channelTable<CoreDouble>();
}
template <>
const Channels& channelTable<CoreImpedanceSample>() {
  static const Channels table = {{"freq", "Hz"},  {"phase", "deg"}, {"real", "ohm"}, {"image", "ohm"},
                                 {"abs", "ohm"},  {"phi", "deg"},   {"param0", "-"}, {"param1", "-"},
                                 {"drive", "-"},  {"bias", "-"}};
  return table;
}

// The pixel of a value: single precision, its bytes most significant first.
std::uint32_t pixel(double value) {
  // Values are rounded to single precision here; digits beyond that do not reach the file.
  const float f = static_cast<float>(value);
  std::uint32_t bits = 0;
  // Copying the bytes reads the float's bit pattern without breaking the aliasing rules. On a
  // little-endian host the swap then puts the top byte first in memory: 1.0 is 0x3F800000, becomes
  // 0x0000803F, and is stored as 3F 80 00 00.
  std::memcpy(&bits, &f, sizeof bits);
  return __builtin_bswap32(bits);
}

// For a grid recorded in one direction the same pixel goes to the forward list 2k and the backward
// list 2k + 1; channel 3 fills lists 6 and 7. The lists must exist already, which resetImages sees
// to.
void writeToImage(std::size_t k, std::vector<SxmFile::Image>& images, double value) {
  const std::uint32_t word = pixel(value);
  images[2 * k].push_back(word);
  images[2 * k + 1].push_back(word);
}

// Puts the pixel into one list of the pair: direction 0 is forward, 1 is backward. A larger
// direction would land in the lists of the next channel.
void writeToImageBidirectional(std::size_t k, std::vector<SxmFile::Image>& images, double value,
                               std::uint64_t direction) {
  images[2 * k + direction].push_back(pixel(value));
}

// Same order as channelTable<CoreDemodSample>; a value added here needs its table entry at the
// same position, or it is written under another channel's name.
std::vector<double> channelValues(const CoreDemodSample& s) {
  return {s.auxin0, s.auxin1, s.frequency, s.phase, s.phi(), s.r(), s.x, s.y};
}
std::vector<double> channelValues(const CoreImpedanceSample& s) {
  return {s.frequency, s.phase, s.realz, s.imagz, s.absz(), s.phasez(), s.param0, s.param1, s.drive, s.bias};
}

bool bidirectional(const ChunkHeader& header) {
  return header.griddirection == static_cast<std::uint32_t>(GridDirection::bidirectional);
}

// Number of lines in one image. In a bidirectional grid two successive grid rows, one forward and
// one backward, make one image line, so 10 rows give 5 lines; the division rounds down, so 5 rows
// give 2.
std::uint64_t declaredRows(const ChunkHeader& header) {
  return bidirectional(header) ? header.gridrows / 2 : header.gridrows;
}

}  // namespace

SxmFile::SxmFile(const std::string& fileKey, const std::string& directory, const std::string& baseName)
    : SaveFileBase(fileKey, directory, baseName, "sxm"), template_(kSxmTemplate) {
  std::vector<std::string> parts;
  boost::split(parts, fileKey, boost::is_any_of("/"), boost::token_compress_on);
  // With a leading slash the first part is empty, so "/dev/demods/2/sample" splits into five parts
  // and parts[3] is "2", which becomes the channel. A key with fewer parts, or without a plain
  // number in that place, keeps channel 0; the digit test keeps text such as "-1" away from
  // lexical_cast.
  if (parts.size() > 4 && !parts[3].empty() &&
      std::all_of(parts[3].begin(), parts[3].end(), [](char c) { return c >= '0' && c <= '9'; })) {
    channel_ = boost::lexical_cast<std::uint64_t>(parts[3]);
  }
}

// Fills the placeholders that do not depend on the sample type and leaves ${data_info} for
// writeFileHeader. A null header is replaced by a default-constructed one. Date and time are those
// of writing, not of the chunk.
std::string SxmFile::writeFileHeaderCommons(const std::shared_ptr<ChunkHeader>& header) const {
  static const ChunkHeader blank;
  const ChunkHeader& h = header ? *header : blank;
  std::string text = template_.headerTemplate;
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  replaceAll(text, "${filename}", fullFileName(""));
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets: 124 and 0 become "2024" and
  // "01".
  replaceAll(text, "${year}", formatString("%d", local.tm_year + 1900));
  replaceAll(text, "${month}", formatString("%02d", local.tm_mon + 1));
  replaceAll(text, "${day}", formatString("%02d", local.tm_mday));
  replaceAll(text, "${hours}", formatString("%02d", local.tm_hour));
  replaceAll(text, "${minutes}", formatString("%02d", local.tm_min));
  replaceAll(text, "${seconds}", formatString("%02d", local.tm_sec));
  replaceAll(text, "${grid_columns}", formatString("%u", h.gridcols));
  // The same row count that the images are fitted to, halved for bidirectional grids, so that the
  // declared size matches the pixels that follow.
  replaceAll(text, "${grid_rows}", formatString("%llu", static_cast<unsigned long long>(declaredRows(h))));
  replaceAll(text, "${zname}", "-");
  replaceAll(text, "${zenabled}", formatString("%d", 0));
  replaceAll(text, "${P}", formatString("%1.1E", 0.0));
  replaceAll(text, "${I}", formatString("%1.1E", 0.0));
  replaceAll(text, "${TC}", formatString("%1.1E", 0.0));
  replaceAll(text, "${grid_mode}", toString(static_cast<GridMode>(h.gridmode)));
  replaceAll(text, "${grid_operation}", toString(static_cast<GridOperation>(h.gridoperation)));
  replaceAll(text, "${grid_scan_direction}", toString(static_cast<GridDirection>(h.griddirection)));
  replaceAll(text, "${grid_repetitions}", formatString("%u", h.gridrepetitions));
  replaceAll(text, "${grid_col_delta}", formatString("%E", h.gridcoldelta));
  replaceAll(text, "${grid_row_delta}", formatString("%E", h.gridrowdelta));
  replaceAll(text, "${fft_bandwidth}", formatString("%E", h.bandwidth));
  replaceAll(text, "${fft_center}", formatString("%E", h.center));
  replaceAll(text, "${fft_nenbw}", formatString("%E", h.nenbw));
  return text;
}

// Makes one text row per channel from the row pattern. The rows share the channel number taken
// from the file key and differ in name and unit; "both" stands for the pair of images each channel
// has.
std::string SxmFile::makeDataInfoRows(std::uint64_t channelNumber, const Channels& rows) const {
  std::string text;
  for (const auto& [name, unit] : rows) {
    std::string row = template_.rowTemplate;
    replaceAll(row, "${channel}", formatString("%llu", static_cast<unsigned long long>(channelNumber)));
    replaceAll(row, "${name}", name);
    replaceAll(row, "${unit}", unit);
    replaceAll(row, "${direction}", "both");
    text += row;
  }
  return text;
}

// The empty tag argument lets the caller choose T by overload deduction. T must be the type given
// to resetImages, or the rows listed would not match the images saved.
template <class T>
void SxmFile::writeFileHeader(const std::shared_ptr<ChunkHeader>& header, SxmTypeTag<T>) {
  std::string text = writeFileHeaderCommons(header);
  replaceAll(text, "${data_info}", makeDataInfoRows(channel_, channelTable<T>()));
  stream << text;
}

void SxmFile::write(const CoreDemodSample& sample) {
  const auto values = channelValues(sample);
  for (std::size_t k = 0; k < values.size(); ++k) writeToImage(k, images_, values[k]);
}
void SxmFile::write(const CoreDouble& sample) { writeToImage(0, images_, sample.value); }
void SxmFile::write(const CoreImpedanceSample& sample) {
  const auto values = channelValues(sample);
  for (std::size_t k = 0; k < values.size(); ++k) writeToImage(k, images_, values[k]);
}
// Appends the wave's single-precision samples to the one channel, wave after wave; the line breaks
// of the image follow from the grid columns alone.
void SxmFile::write(const CoreScopeWave& wave) {
  for (float value : sampleSource<float>(wave)) {
    writeToImage(0, images_, value);
  }
}

void SxmFile::writeBidirectional(const CoreDemodSample& sample, std::uint64_t direction) {
  const auto values = channelValues(sample);
  for (std::size_t k = 0; k < values.size(); ++k) writeToImageBidirectional(k, images_, values[k], direction);
}
void SxmFile::writeBidirectional(const CoreDouble& sample, std::uint64_t direction) {
  writeToImageBidirectional(0, images_, sample.value, direction);
}
void SxmFile::writeBidirectional(const CoreImpedanceSample& sample, std::uint64_t direction) {
  const auto values = channelValues(sample);
  for (std::size_t k = 0; k < values.size(); ++k) writeToImageBidirectional(k, images_, values[k], direction);
}
// Here one wave holds a forward line followed by its backward line. The index restarts with each
// wave: with 4 columns, samples 0 to 3 go to the forward image and those from 4 on to the backward
// one.
void SxmFile::writeBidirectional(const qvDataChunk<CoreScopeWave>& chunk, std::uint64_t columns) {
  for (const auto& wave : chunk.data) {
    std::uint64_t i = 0;
    for (float value : sampleSource<float>(wave)) {
      writeToImageBidirectional(0, images_, value, i++ < columns ? 0 : 1);
    }
  }
}

void SxmFile::clearImages() {
  for (auto& image : images_) {
    image.clear();
  }
}

// Sizes the lists for T, two per channel: 16 for demodulator samples, 20 for impedance samples, 2
// for the others. The lists live on in the file object between chunks, so they are emptied too;
// otherwise the pixels of the previous chunk would come first.
template <class T>
void SxmFile::resetImages() {
  images_.resize(2 * channelTable<T>().size());
  clearImages();
}

void SxmFile::fitImages(std::uint64_t columns, std::uint64_t rows) {
  std::uint64_t pixels = 0;
  // The builtin reports a product beyond 64 bits, which would otherwise wrap to a small pixel
  // count that the samples might seem to fill.
  const bool countable = !__builtin_mul_overflow(columns, rows, &pixels);
  std::uint64_t held = std::numeric_limits<std::uint64_t>::max();
  for (const auto& image : images_) {
    // The shortest list decides. For 3 x 4 = 12 pixels, a shortest list of 11 throws, while one of
    // 13 is cut to 12 with a warning.
    held = std::min<std::uint64_t>(held, image.size());
  }
  if (!countable || held < pixels) {
    // The images hold the samples there are: pixels made up for a grid the samples do not fill
    // could take any amount of memory.
    QV_THROW(Exception("The grid of " + fileBaseName + " declares images of " + std::to_string(columns) + " x " +
                       std::to_string(rows) + " pixels; its samples fill " + std::to_string(held) +
                       ". SXM files hold whole grids: none is written."));
  }
  bool surplus = false;
  for (auto& image : images_) {
    // Looked at before the resize, which makes the sizes equal. The check above has ruled out
    // shorter lists, so the resize can cut but never pad.
    surplus = surplus || image.size() > pixels;
    image.resize(pixels);
  }
  if (surplus) {
    logging::warning() << "The grid of " << fileBaseName << " holds more samples than its " << columns << " x "
                       << rows << " pixels; the surplus is not saved in " << fullFileName("") << ".";
  }
}

// Writes the lists one after another, forward then backward for each channel. The words are
// already in file byte order, so their memory goes out unchanged.
void SxmFile::saveImages() {
  for (const auto& image : images_) {
    stream.write(reinterpret_cast<const char*>(image.data()),
                 static_cast<std::streamsize>(image.size() * sizeof(std::uint32_t)));
  }
}

void SxmFile::reverseBackwardImages(std::uint64_t lineLength, std::uint64_t lineCount) {
  if (images_.size() < 2 || lineLength * lineCount == 0) {
    return;
  }
  // Odd indices are the backward lists. Each line is mirrored in place while the order of lines
  // stays: with a line length of 3, pixels 1 2 3 4 5 6 become 3 2 1 6 5 4. An incomplete last line
  // is left as it is.
  for (std::size_t list = 1; list < images_.size(); list += 2) {
    auto& image = images_[list];
    for (std::uint64_t j = 0; j < lineCount && (j + 1) * lineLength <= image.size(); ++j) {
      std::reverse(image.begin() + j * lineLength, image.begin() + (j + 1) * lineLength);
    }
  }
}

// Belongs between writeFileHeader and saveImages, since the pixels start right after the second
// marker byte.
void SxmFile::MarkStartOfBinaryData() {
  // Readers look for two more line feeds after ":SCANIT_END:" before the two marker bytes.
  stream << "\n\n";
  stream.put('\x1A');
  stream.put('\x04');
}

WriteNodeToSxm::WriteNodeToSxm(const std::string& directory, std::shared_ptr<SxmFile> file)
    : directory_(directory), file_(std::move(file)) {}

void WriteNodeToSxm::write(const QvNode& node) {
  file_->directory = directory_;
  {
    // The inner block ends before the failure check, so the file is closed by the time
    // throwIfWriteFailed runs. If accept throws, the close still happens and that exception goes
    // on to the caller.
    utils::ScopeExit closeFile([file = file_] { file->close(); });
    node.accept(*this);
  }
  file_->throwIfWriteFailed();
}

template <class T>
void WriteNodeToSxm::writeChunks(const qvData<T>& node) {
  auto& file = *file_;
  for (const auto& chunk : node) {
    // A failed file ends the loop quietly; write reports it once the file is closed.
    if (file.writeFailed()) {
      return;
    }
    const auto& header = chunk->header;
    // Without samples, or with a grid of zero columns or rows, there is no image to make, so the
    // chunk is passed over without a file.
    if (chunk->data.empty() || !header || header->gridcols == 0 || header->gridrows == 0) {
      continue;
    }
    if constexpr (std::is_same_v<T, CoreScopeWave>) {
      // One wave with float samples is enough to go on; whether they fill the grid is decided
      // later by fitImages.
      const bool anyFloat = std::any_of(chunk->data.begin(), chunk->data.end(),
                                        [](const CoreScopeWave& w) { return !sampleSource<float>(w).empty(); });
      if (!anyFloat) {
        logging::warning() << "A chunk of " << node.getName()
                           << " holds no single-precision scope samples; no SXM file is written for it.";
        continue;
      }
    }
    // The images first: a grid they cannot fill leaves no file begun.
    file.template resetImages<T>();
    if (bidirectional(*header)) {
      writeImagesBidirectional(*chunk);
    } else {
      writeImages(*chunk);
    }
    file.createSubDirectory();
    file.open(true);
    file.writeFileHeader(header, SxmTypeTag<T>{});
    file.MarkStartOfBinaryData();
    file.saveImages();
    // Done once per chunk written, so that the next chunk goes to a file of its own.
    file.incrementStream();
    file.updateBytesWritten();
  }
}

// Grid recorded in one direction: write puts the samples into both lists of a channel, and the
// backward one is then mirrored line by line. After fitImages a list holds exactly gridrows lines,
// so the reversal meets whole lines.
template <class T>
void WriteNodeToSxm::writeImages(const qvDataChunk<T>& chunk) {
  for (const auto& value : chunk.data) {
    file_->write(value);
  }
  const auto& header = *chunk.header;
  file_->fitImages(header.gridcols, header.gridrows);
  file_->reverseBackwardImages(header.gridcols, header.gridrows);
}

template <class T>
void WriteNodeToSxm::writeImagesBidirectional(const qvDataChunk<T>& chunk) {
  const auto& header = *chunk.header;
  if constexpr (std::is_same_v<T, CoreScopeWave>) {
    file_->writeBidirectional(chunk, header.gridcols);
  } else {
    std::uint64_t column = 0;
    std::uint64_t line = 0;
    for (const auto& value : chunk.data) {
      // Even grid lines go forward, odd ones backward. With 3 columns, samples 0 to 2 are
      // direction 0, samples 3 to 5 direction 1, and samples 6 to 8 direction 0 again. Backward
      // lines keep the order of the samples; they are not mirrored here.
      file_->writeBidirectional(value, line % 2);
      if (column + 1 == header.gridcols) {
        column = 0;
        ++line;
      } else {
        ++column;
      }
    }
  }
  // Each list got every second line, so 3 columns by 4 rows leave 6 pixels per list, fitted to 3 x
  // 2. With 5 rows the forward list holds one line more, which is cut off with the warning.
  file_->fitImages(header.gridcols, declaredRows(header));
}

// The overload chosen by accept sets T, and with it the channel table, the number of images and
// the way samples are spread over them.
void WriteNodeToSxm::visit(const qvData<CoreDemodSample>& node) { writeChunks(node); }
void WriteNodeToSxm::visit(const qvData<CoreDouble>& node) { writeChunks(node); }
void WriteNodeToSxm::visit(const qvData<CoreScopeWave>& node) { writeChunks(node); }
void WriteNodeToSxm::visit(const qvData<CoreImpedanceSample>& node) { writeChunks(node); }

SxmInterface::SxmInterface(std::string directory, std::string baseName, std::uint64_t directoryCounter,
                           std::uint64_t fileCounter)
    : directory_(std::move(directory)), baseName_(std::move(baseName)), directoryCounter_(directoryCounter),
      fileCounter_(fileCounter) {}

std::uint64_t SxmInterface::save(const CoreNodeTree& tree) {
  SaveTransaction save;
  std::uint64_t largest = 0;
  for (const auto& [path, node] : savedNodes(tree)) {
    // Files are kept between saves, so a path met before goes on with its own SxmFile and the
    // state in it.
    auto found = files_.find(path);
    if (found == files_.end()) {
      std::string key = path;
      // Dots in the path become underscores in the key, so "a.b" and "a_b" give equal keys; the
      // tag claimed from stems_ by path tells their files apart.
      std::replace(key.begin(), key.end(), '.', '_');
      auto file = std::make_shared<SxmFile>(key, directory_, baseName_);
      file->setStemTag(stems_.claim(path, file->fileStem()));
      found = files_.emplace(path, std::move(file)).first;
    }
    auto& file = found->second;
    // Joined before anything is written, so that a later failure can take this file's part of the
    // save back.
    file->joinSave(save);
    file->setDirectoryCounter(directoryCounter_);
    file->setFileCounter(fileCounter_);
    WriteNodeToSxm(directory_, file).write(*node);
    // Counts the chunks of the node, including those for which no file was written.
    largest = std::max<std::uint64_t>(largest, node->size());
  }
  // Reached only when no node threw; leaving earlier destroys the transaction uncommitted.
  save.commit();
  return largest;
}

std::uint64_t SxmInterface::getBytesSaved() const {
  std::uint64_t total = 0;
  for (const auto& [path, file] : files_) {
    total += file->getBytesSaved();
  }
  return total;
}

}  // namespace vornak::detail
