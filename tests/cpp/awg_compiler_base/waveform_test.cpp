#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"

namespace vornak {
namespace {

TEST(WaveSignal, appends_keep_length_and_marker_masks_per_channel) {
  Signal growing(5);
  EXPECT_EQ(growing.length, 5u);
  growing.append(0.1, 0);
  EXPECT_EQ(growing.length, 1u);

  Signal two(4, MarkerBitsPerChannel{0, 0});
  two.append(0.5, 1);
  two.append(0.5, 2);
  two.append(0.5, 0);
  EXPECT_EQ(two.markerBits, (MarkerBitsPerChannel{1, 2}));
  EXPECT_EQ(two.length, 1u);

  Signal constant(7, 0.25, 3, 1);
  EXPECT_EQ(constant.length, 7u);
  EXPECT_EQ(constant.markerBits, (MarkerBitsPerChannel{3}));

  Signal empty(std::vector<double>{}, 2);
  Signal target(std::vector<double>{1, 2}, 2);
  target.append(empty);
  EXPECT_EQ(target.samples.size(), 2u);
}

TEST(WaveSignal, a_placeholder_reads_as_zeros_once_materialised) {
  Signal placeholder(Signal::ReserveOnly{}, 3, MarkerBitsPerChannel{1, 0});
  EXPECT_TRUE(placeholder.samples.empty());
  const Signal copy = placeholder;
  EXPECT_TRUE(copy.placeholder);
  EXPECT_TRUE(copy.samples.empty());

  Signal target(std::vector<double>{0.5, 0.5}, std::vector<std::uint8_t>{2, 0},
                MarkerBitsPerChannel{2, 0});
  target.append(placeholder);
  EXPECT_EQ(target.samples.size(), 8u);
  EXPECT_EQ(target.length, 4u);
  EXPECT_EQ(target.markerBits, (MarkerBitsPerChannel{3, 0}));
  // The appended signal keeps its form.
  EXPECT_TRUE(placeholder.samples.empty());
  EXPECT_TRUE(placeholder.placeholder);
}

TEST(WaveRecord, sizes_follow_granularity_minimum_and_block) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  Waveform wave("w", Waveform::GEN, constants);
  EXPECT_EQ(wave.alignedLength(), 0u);
  EXPECT_EQ(wave.byteSize(), 0u);
  EXPECT_EQ(wave.requiredAllocationSize(), 0u);
  EXPECT_EQ(wave.alignment, 64u);
  EXPECT_EQ(wave.minLength, 32u);
  EXPECT_EQ(wave.index, -1);

  wave.signal = Signal(std::vector<double>(33, 0.0), 1);
  EXPECT_EQ(wave.alignedLength(), 48u);
  EXPECT_EQ(wave.byteSize(), 96u);
  EXPECT_EQ(wave.requiredAllocationSize(), 128u);
  wave.signal = Signal(std::vector<double>(1, 0.0), 1);
  EXPECT_EQ(wave.alignedLength(), 32u);

  const DeviceConstants ostrel = getDeviceConstants(AWG_DEVICE_OSTREL);
  Waveform small("s", Waveform::GEN, ostrel);
  small.signal = Signal(std::vector<double>(2 * 17, 0.0), 2);
  EXPECT_EQ(small.alignedLength(), 24u);
  EXPECT_EQ(small.byteSize(), 96u);
}

TEST(WaveRecord, a_renamed_copy_starts_afresh_but_keeps_its_place) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_MORSK_SG);
  Waveform source("a", Waveform::CSV, constants);
  source.useCount = 5;
  source.modified = true;
  source.playConfig = 7;
  source.index = 4;
  source.minLength = 128;
  source.file = std::make_shared<Waveform::File>();
  const Waveform copy(source, "b");
  EXPECT_EQ(copy.name, "b");
  EXPECT_EQ(copy.useCount, 1);
  EXPECT_FALSE(copy.modified);
  EXPECT_EQ(copy.playConfig, 0u);
  EXPECT_EQ(copy.index, 4);
  EXPECT_EQ(copy.minLength, 32u);
  EXPECT_EQ(copy.file, source.file);
}

TEST(WaveRecord, json_element_and_text) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  Waveform wave("w1", Waveform::GEN, constants);
  wave.description = "sine(64)";
  wave.playConfig = 12;
  wave.signal = Signal(std::vector<double>(4, 0.0), std::vector<std::uint8_t>(4, 0),
                       MarkerBitsPerChannel{2, 0});
  std::ostringstream json;
  boost::property_tree::write_json(json, wave.toJsonElement(SAMPLE_FORMAT_PALLUN16), false);
  EXPECT_EQ(json.str(),
            "{\"name\":\"w1\",\"filename\":\"\",\"function\":\"sine(64)\",\"channels\":\"2\","
            "\"marker_bits\":\"2;2\",\"length\":\"2\",\"timestamp\":\"0000000000000000\","
            "\"play_config\":\"12\"}\n");
  EXPECT_EQ(wave.toString(), "Name: w1 (GEN) 2 samples & 2 channels");

  Waveform three("t", Waveform::RAW, constants);
  three.signal = Signal(std::vector<double>(3, 0.0), std::vector<std::uint8_t>(3, 0),
                        MarkerBitsPerChannel{0, 1, 4});
  EXPECT_EQ(three.toJsonElement(SAMPLE_FORMAT_OSTREL).get<std::string>("marker_bits"), "1;1;1");
  Waveform none("n", Waveform::GEN, constants);
  EXPECT_EQ(none.toJsonElement(SAMPLE_FORMAT_OSTREL).get<std::string>("marker_bits"), "");
  EXPECT_EQ(Waveform::typeName(Waveform::Type(9)), "UNDEF");
}

}  // namespace
}  // namespace vornak
