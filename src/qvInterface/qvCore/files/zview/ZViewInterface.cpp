/*
 * Writes frequency sweeps and impedance samples as ZView text tables, a header followed by one row
 * per point. ZViewInterface::save keeps a ZViewFile per node path and sends the node through a
 * WriteNodeToZView, whose visit overload selects the value type. A sweep gets a header of its own
 * with its number of points; single samples share one header per file and move on to a new file
 * when a line or byte limit is met. Both kinds end in writeRow, which fills the row template and
 * advances the counters that the limit check and the header test rely on.
 */
#include "qvInterface/qvCore/files/zview/ZViewInterface.hpp"

#include <langinfo.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/scope_exit.hpp"
#include "utils/timestamp.hpp"

namespace vornak {

// Built-in template: the last line is the pattern of a data row, the lines before it form the
// header. Columns are parted by tabs, and Aux, Err and Range are constants. The order of the row's
// placeholders has to follow the column titles in the "Freq(Hz)" line.
const char* const kZViewTemplate =
    "ZPLOT2 ASCII\r\n"
    "  Saved Data, ZView:          3\r\n"
    "  Experiment Type:            Sweep Frequency, Control Voltage\r\n"
    "  Date:                       ${month}-${day}-${year}\r\n"
    "  Time:                       ${hours}:${minutes}:${seconds}\r\n"
    "  Open Circuit Potential (V): 0\r\n"
    "  Begin User Comments:        0\r\n"
    "  End User Comments:          0\r\n"
    "  Begin Information:          Cell Information\r\n"
    "    Surface Area:             1\r\n"
    "    Density:                  0\r\n"
    "    Weight:                   0\r\n"
    "    Polarity:                 0\r\n"
    "    PolarityI:                0\r\n"
    "    Corrosion Unit Type:      0\r\n"
    "    Reference Type:           0\r\n"
    "    Reference Potential:      0\r\n"
    "    User-Defined Potential:   0\r\n"
    "    Stern-Geary:              26\r\n"
    "  End Information:            Cell Information\r\n"
    "  Null Configuration:         0,2,0,1,0.001,1000000\r\n"
    "  Data Points:                ${numpoints}\r\n"
    "  Freq(Hz)\tAmpl\tBias\tTime(Sec)\tZ'(a)\tZ''(b)\tAux\tErr\tRange\r\n"
    "End Comments\r\n"
    "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n";

namespace detail {

// Converts with localtime_r, which fills the caller's struct instead of a shared static one.
// Throws when the time cannot be expressed as a calendar date, for example when the year does not
// fit.
struct tm localTime(std::uint64_t secondsSinceEpoch) {
  const auto seconds = static_cast<std::time_t>(secondsSinceEpoch);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  return local;
}

}  // namespace detail

namespace {

const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// printf's %.<digits>e, made by std::to_chars where the thread's numbers take a point: it is
// defined to give that same text, without printf's multi-precision conversion, which was most
// of a row's time. A locale with another decimal separator keeps printf's text.
std::string scientific(double value, int digits) {
  // Asks the locale in force for its decimal separator; std::to_chars ignores locales and writes a
  // point, so it may stand in for printf just where both agree.
  if (std::strcmp(::nl_langinfo(RADIXCHAR), ".") != 0) {
    return formatString("%.*e", digits, value);
  }
  // Large enough for the 6 and 12 digits used here: sign, leading digit, point, 12 digits and an
  // exponent such as e-308 take 20 characters. A much larger digit count would need more room.
  char text[48];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits);
  // to_chars writes no terminating zero, so the length comes from the returned end pointer. 1234.5
  // with 6 digits gives "1.234500e+03".
  return std::string(text, written.ptr);
}

std::string e(double value) { return scientific(value, 6); }
std::string integer(std::uint64_t value) { return formatString("%llu", static_cast<unsigned long long>(value)); }

// Element i, or the fallback when the list is too short. This lets a sweep with missing or shorter
// signals still produce its rows.
template <class T>
T at(const std::vector<T>& values, std::size_t i, T fallback) {
  return i < values.size() ? values[i] : fallback;
}

}  // namespace

ZViewFile::ZViewFile(const std::string& fileBaseName, const std::string& directory,
                     const std::string& subDirectoryBaseName)
    : SaveFileBase(fileBaseName, directory, subDirectoryBaseName, "txt"),
      saveFileTemplate(kZViewTemplate, defaultSettingsPath() / "savefile_template.txt", false) {}

// Fills what is known from the chunk header and leaves ${numpoints} to writeFileHeader. The date
// is the header's systemtime, read as seconds; a null header is replaced by a default-constructed
// one. Several placeholders, such as the grid ones, do not occur in the built-in template, and
// replacing them then changes nothing.
std::string ZViewFile::writeFileHeaderCommons(const std::shared_ptr<ChunkHeader>& header) const {
  static const ChunkHeader blank;
  const ChunkHeader& h = header ? *header : blank;
  std::string text = saveFileTemplate.headerTemplate;
  const struct tm local = detail::localTime(h.systemtime);
  replaceAll(text, "${filename}", fullFileName(""));
  replaceAll(text, "${year}", formatString("%d", local.tm_year + 1900));
  replaceAll(text, "${month}", formatString("%02d", local.tm_mon + 1));
  replaceAll(text, "${day}", formatString("%02d", local.tm_mday));
  replaceAll(text, "${hours}", formatString("%02d", local.tm_hour));
  replaceAll(text, "${minutes}", formatString("%02d", local.tm_min));
  replaceAll(text, "${seconds}", formatString("%02d", local.tm_sec));
  replaceAll(text, "${grid_columns}", formatString("%u", h.gridcols));
  replaceAll(text, "${grid_rows}", formatString("%u", h.gridrows));
  replaceAll(text, "${grid_mode}", toString(static_cast<GridMode>(h.gridmode)));
  replaceAll(text, "${grid_operation}", toString(static_cast<GridOperation>(h.gridoperation)));
  replaceAll(text, "${grid_direction}", toString(static_cast<GridDirection>(h.griddirection)));
  replaceAll(text, "${grid_repetitions}", formatString("%u", h.gridrepetitions));
  replaceAll(text, "${grid_col_delta}", e(h.gridcoldelta));
  replaceAll(text, "${grid_col_offset}", e(h.gridcoloffset));
  replaceAll(text, "${grid_row_delta}", e(h.gridrowdelta));
  replaceAll(text, "${grid_row_offset}", e(h.gridrowoffset));
  replaceAll(text, "${fft_bandwidth}", e(h.bandwidth));
  replaceAll(text, "${fft_center}", e(h.center));
  replaceAll(text, "${fft_nenbw}", e(h.nenbw));
  // The closing brace is part of the name searched for, so the earlier replacement of ${month}
  // cannot damage ${month_str}. tm_mon runs from 0 to 11 and indexes the table directly.
  replaceAll(text, "${month_str}", kMonthNames[local.tm_mon]);
  return text;
}

void ZViewFile::writeText(const std::string& text) { stream << text; }

void ZViewFile::writeFileHeader(const std::shared_ptr<ChunkHeader>& header, std::uint64_t numPoints) {
  std::string text = writeFileHeaderCommons(header);
  replaceAll(text, "${numpoints}", integer(numPoints));
  writeText(text);
  // Header lines count towards maxLines like data rows, and a count above zero tells writeData
  // that this file has its header.
  linesWritten += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// A sweep is complete when it arrives, so its header can state the number of points. No limit is
// checked on this path: a sweep is not split, and several sweeps may follow one another in a file,
// each under its own header.
void ZViewFile::writeData(const std::shared_ptr<ChunkHeader>& header, const CoreSweeperWave& wave) {
  writeFileHeader(header, wave.size());
  write(wave);
}

void ZViewFile::writeData(const std::shared_ptr<ChunkHeader>& header, const CoreImpedanceSample& sample) {
  // The limit check comes first, since it may start a new file, which must then get its header
  // before the sample's row.
  incrementStreamOnLimit();
  if (linesWritten == 0) {
    // Samples come one at a time and the header goes out before the first row, so the number of
    // points is given as 0.
    writeFileHeader(header, 0);
    ++linesWritten;
  }
  write(sample);
}

// Turns the sweep's signals, one list per quantity, into rows. The length of the frequency signal
// sets the number of rows; other signals that end earlier are filled with NaN, or with 0 for flags
// and timestamps.
void ZViewFile::write(const CoreSweeperWave& wave) {
  const auto& frequency = wave.doubleSignal("frequency");
  const auto& phase = wave.doubleSignal("phase");
  const auto& realz = wave.doubleSignal("realz");
  const auto& imagz = wave.doubleSignal("imagz");
  const auto& absz = wave.doubleSignal("absz");
  const auto& phasez = wave.doubleSignal("phasez");
  const auto& flags = wave.uint64Signal("flags");
  const auto& param0 = wave.doubleSignal("param0");
  const auto& param1 = wave.doubleSignal("param1");
  const auto& drive = wave.doubleSignal("drive");
  const auto& bias = wave.doubleSignal("bias");
  const auto& next = wave.uint64Signal("nexttimestamp");
  // Zero point of the sweep's time column: the first row has time 0 and later rows count from it.
  const std::uint64_t start = at<std::uint64_t>(next, 0, 0);
  for (std::size_t i = 0; i < frequency.size(); ++i) {
    const std::uint64_t timestamp = at<std::uint64_t>(next, i, 0);
    // The braces fill Row by position, so the order here must follow its fields. Sweeps print the
    // frequency with 12 digits, single samples with 6. The tick difference is read as signed and
    // scaled by timeBase: 2000 ticks at 0.001 s are 2 s. The counter is i, so it restarts with
    // each sweep.
    writeRow({12, frequency[i], at(phase, i, kNaN), at(realz, i, kNaN), at(imagz, i, kNaN),
              at(absz, i, kNaN), at(phasez, i, kNaN), at(param0, i, kNaN), at(param1, i, kNaN),
              at(drive, i, kNaN), at(bias, i, kNaN),
              static_cast<double>(static_cast<std::int64_t>(utils::deltaTimestamp(start, timestamp))) * timeBase,
              at<std::uint64_t>(flags, i, 0), timestamp, i});
  }
}

void ZViewFile::write(const CoreImpedanceSample& sample) {
  // Zero means that no start has been recorded yet. The first sample with a nonzero timestamp sets
  // it, and it stays for later chunks and files, so the time column runs on where the row counter
  // starts again.
  if (firstTimestamp == 0) {
    firstTimestamp = sample.timestamp;
  }
  // rowsWritten is read before writeRow raises it, so the first row of a file has counter 0.
  writeRow({6, sample.frequency, sample.phase, sample.realz, sample.imagz, sample.absz(), sample.phasez(),
            sample.param0, sample.param1, sample.drive, sample.bias,
            static_cast<double>(static_cast<std::int64_t>(utils::deltaTimestamp(firstTimestamp, sample.timestamp))) *
                timeBase,
            sample.flags, sample.timestamp, rowsWritten});
}

// Fills a copy of the row template and sends it to the stream. No line end is added here; it has
// to come with the template.
void ZViewFile::writeRow(const Row& values) {
  std::string row = saveFileTemplate.rowTemplate;
  // Only what the template names is formatted: the built-in row names six of the sixteen, and
  // formatting is most of a row's cost.
  const auto fill = [&row](const std::string& placeholder, auto&& text) {
    // The text comes as a callable, run only after the placeholder is found, so that a value the
    // template does not name costs one search and no formatting.
    if (row.find(placeholder) != std::string::npos) {
      replaceAll(row, placeholder, text());
    }
  };
  fill("${frequency}", [&] { return scientific(values.frequency, values.frequencyDigits); });
  fill("${phase}", [&] { return e(values.phase); });
  fill("${realz}", [&] { return e(values.realz); });
  fill("${imagz}", [&] { return e(values.imagz); });
  fill("${absz}", [&] { return e(values.absz); });
  fill("${phasez}", [&] { return e(values.phasez); });
  fill("${flags}", [&] { return integer(values.flags); });
  fill("${param0}", [&] { return e(values.param0); });
  fill("${param1}", [&] { return e(values.param1); });
  fill("${drive}", [&] { return e(values.drive); });
  fill("${bias}", [&] { return e(values.bias); });
  fill("${timestamp}", [&] { return integer(values.timestamp); });
  fill("${counter}", [&] { return integer(values.counter); });
  fill("${time_sec}", [&] { return e(values.timeSec); });
  // ${real} and ${imag} are second names for the same values as ${realz} and ${imagz}; the closing
  // brace keeps the longer names from matching the shorter ones.
  fill("${real}", [&] { return e(values.realz); });
  fill("${imag}", [&] { return e(values.imagz); });
  writeText(row);
  ++linesWritten;
  ++rowsWritten;
}

// Stores the present values by copy in the callback, so they must be taken before the save writes
// rows. The captures have the members' names, hence this-> on the left. The callback holds a bare
// pointer, so the file has to outlive the transaction.
void ZViewFile::keepForRollBack(SaveTransaction& save) {
  save.onRollBack([this, rowsWritten = rowsWritten, firstTimestamp = firstTimestamp] {
    this->rowsWritten = rowsWritten;
    this->firstTimestamp = firstTimestamp;
  });
}

void ZViewFile::incrementStreamOnLimit() {
  // Checked before a row is written, so the row that crosses the byte limit still belongs to the
  // old file and the next sample opens a new one.
  if (linesWritten >= maxLines || static_cast<std::uint64_t>(bytesWritten) > maxBytes) {
    incrementStream();
    open(false);
    // The row counter numbers the rows within one file; firstTimestamp is left alone so that times
    // continue across the split.
    rowsWritten = 0;
  }
}

WriteNodeToZView::WriteNodeToZView(const std::string& directory, std::shared_ptr<ZViewFile> file)
    : directory_(directory), file_(std::move(file)) {}

void WriteNodeToZView::write(const QvNode& node) {
  file_->timeBase = node.getTimeBase();
  file_->directory = directory_;
  {
    // Closes the file when the inner block ends, also when accept throws, so that the failure
    // check below looks at a closed file.
    utils::ScopeExit closeFile([file = file_] { file->close(); });
    node.accept(*this);
  }
  file_->throwIfWriteFailed();
}

template <class T>
void WriteNodeToZView::writeChunks(const qvData<T>& node) {
  auto& file = *file_;
  file.timeBase = node.getTimeBase();
  file.createSubDirectory();
  for (const auto& chunk : node) {
    if (file.writeFailed()) {
      return;
    }
    // An empty chunk does not open the file, so a node with nothing but empty chunks writes no
    // text.
    if (chunk->data.empty()) {
      continue;
    }
    file.open(false);
    for (const auto& value : chunk->data) {
      // The type of the value picks the overload: a sweep writes header and rows, a sample one row
      // and a header if the file is new.
      file.writeData(chunk->header, value);
      // Done after every value, because incrementStreamOnLimit compares bytesWritten before the
      // next sample.
      file.updateBytesWritten();
    }
  }
}

void WriteNodeToZView::visit(const qvData<CoreSweeperWave>& node) { writeChunks(node); }
void WriteNodeToZView::visit(const qvData<CoreImpedanceSample>& node) { writeChunks(node); }

ZViewInterface::ZViewInterface(std::string directory, std::string subDirectoryBaseName,
                               std::uint64_t directoryCounter, bool overwrite)
    : directory_(std::move(directory)), subDirectoryBaseName_(std::move(subDirectoryBaseName)),
      directoryCounter_(directoryCounter), overwrite_(overwrite) {}

std::uint64_t ZViewInterface::save(const CoreNodeTree& tree) {
  SaveTransaction save;
  std::uint64_t largest = 0;
  for (const auto& [path, node] : savedNodes(tree)) {
    auto found = files_.find(path);
    if (found == files_.end()) {
      auto file = std::make_shared<ZViewFile>(path, directory_, subDirectoryBaseName_);
      // Set once, when the file object is made; later saves find the object in files_ and keep its
      // setting.
      file->overwrite = overwrite_;
      file->setStemTag(stems_.claim(path, file->fileStem()));
      found = files_.emplace(path, std::move(file)).first;
    }
    // Joined before the writer touches the file, so that a failure in this or a later node can be
    // rolled back for it.
    found->second->joinSave(save);
    WriteNodeToZView writer(directory_, found->second);
    found->second->setDirectoryCounter(directoryCounter_);
    writer.write(*node);
    largest = std::max<std::uint64_t>(largest, node->size());
  }
  // An exception from any node skips this line, and the transaction ends uncommitted.
  save.commit();
  return largest;
}

// Sums over the files of all paths met so far, not just those of the last save; 0 before the first
// one.
std::uint64_t ZViewInterface::getBytesSaved() const {
  std::uint64_t total = 0;
  for (const auto& [path, file] : files_) {
    total += file->getBytesSaved();
  }
  return total;
}

}  // namespace vornak
