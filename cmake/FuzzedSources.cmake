# What the fuzzers (tests/fuzz) fuzz: the core's decoders and what they reach, relative to src/.
# A tree that builds the fuzzers compiles these sources of the core, and only these, with the
# fuzzers' coverage instrumentation (src/CMakeLists.txt), and the fuzzers link that core: the
# decoders are compiled once for the tests and the fuzzers. Listed rather than taken as the whole
# core, whose client layer (two thirds of it) no decoder reaches: instrumenting that too would
# slow every sanitized test for nothing the fuzzers learn.
set(VORNAK_FUZZED_GLOBS
  logging/*.cpp
  qvAWG/qvAWGCompilerLib/elf/*.cpp
  qvAWG/qvAWGUtils/*.cpp
  qvAWG/qvAWGCompilerLib/parser/*.cpp)
set(VORNAK_FUZZED_FILES
  foundation/api_error.cpp
  foundation/source_file_name.cpp
  device/common/device_family.cpp
  device/common/device_interface.cpp
  device/common/device_serial.cpp
  device/discovery/discovered_device.cpp
  device/discovery/discovered_server.cpp
  device/discovery/discovery_json.cpp
  device/discovery/discovery_message.cpp
  device/types/device_option.cpp
  device/types/device_type.cpp
  device/types/device_type_lookup.cpp
  io/protocol/device/qvcom/vector_data.cpp
  io/protocol/capnp/session/session_protocol.cpp
  io/protocol/session/capnp/client/api_deserialization.cpp
  io/protocol/session/broker/client/fair_queue.cpp
  io/protocol/session/broker/client/received_records.cpp
  io/protocol/session/client-async/stream_value.cpp
  io/protocol/session/binmsg/error_payload.cpp
  io/protocol/session/binmsg/scope_frames_tracker.cpp
  io/session/session_raw_sequence.cpp
  io/session/state_engine.cpp
  io/session/temporary_buffers.cpp
  io/protocol/session/binmsg/value_payload.cpp
  modules/impedance/calibration_blob.cpp
  modules/impedance/calibration_data.cpp
  modules/impedance/calibration_json.cpp
  modules/impedance/pchip_interpolator.cpp
  nodes/paths_and_props/json_string.cpp
  nodes/paths_and_props/node_help.cpp
  nodes/paths_and_props/node_path_strings.cpp
  nodes/paths_and_props/node_prop_formula.cpp
  nodes/paths_and_props/node_props.cpp
  nodes/paths_and_props/node_props_context.cpp
  nodes/paths_and_props/node_props_data.cpp
  nodes/paths_and_props/node_texts.cpp
  nodes/paths_and_props/path_signal_components.cpp
  nodes/paths_and_props/tokens_vector.cpp
  nodes/paths_and_props/value_preprocessor.cpp
  qvAWG/qvAWGCompilerLib/base/RawWave.cpp
  qvAWG/qvAWGCompilerLib/base/Signal.cpp
  qvAWG/qvAWGCompilerLib/base/Waveform.cpp
  qvAWG/qvAWGCompilerLib/waveform/CachedParser.cpp
  qvAWG/qvAWGCompilerLib/waveform/CsvParser.cpp
  qvAWG/qvAWGDevice/DeviceConstants.cpp
  qvInterface/qvCore/nodes/StreamingTransition.cpp
  qvInterface/qvCore/nodes/ContinuousTime.cpp
  qvInterface/qvCore/nodes/CoreEvent.cpp
  qvInterface/qvCore/nodes/CoreNode.cpp
  qvInterface/qvCore/nodes/CoreNodeFactory.cpp
  qvInterface/qvCore/nodes/CoreTypes.cpp
  qvInterface/qvCore/nodes/QvNode.cpp
  qvInterface/qvCore/nodes/QvNodeNone.cpp
  qvInterface/qvCore/nodes/SampleLossDetector.cpp
  qvInterface/qvCore/poll/CoreVectorDeserializer.cpp
  qvInterface/qvCore/poll/PathIndex.cpp
  qvInterface/qvCore/poll/QvEventProcessor.cpp
  qvInterface/qvCore/waves/CoreAdvisorWave.cpp
  qvInterface/qvCore/waves/CoreMultiSignal.cpp
  qvInterface/qvCore/waves/CoreScopeWave.cpp
  qvInterface/qvCore/waves/CoreSweeperWave.cpp
  qvInterface/qvCore/waves/CoreVectorData.cpp
  qvInterface/qvCore/waves/CoreVectorNode.cpp
  qvInterface/qvCore/waves/CoreWaveNode.cpp
  foundation/Exception.cpp
  foundation/vector_element_types.cpp
  qvInterface/qvCore/waves/VectorAssembler.cpp
  qvInterface/qvCore/waves/WqtVectorData.cpp
  qvInterface/qvCore/files/csv/CSVLoader.cpp
  qvInterface/qvCore/files/common/SaveInterfaceCommons.cpp
  qvInterface/qvCore/files/common/LoadBudget.cpp
  qvInterface/qvCore/files/common/SaveTransaction.cpp
  qvInterface/qvCore/files/hdf5/H5File.cpp
  qvInterface/qvCore/files/hdf5/HDF5Interface.cpp
  qvInterface/qvCore/files/hdf5/HDF5Loader.cpp
  qvInterface/qvCore/files/hdf5/HDF5Records.cpp
  qvInterface/qvCore/files/mat/MATElements.cpp
  qvInterface/qvCore/files/mat/MATReader.cpp
  qvInterface/qvCore/files/sxm/SxmInterface.cpp
  qvInterface/qvCore/poll/QvEventVectorAssembler.cpp
  qvInterface/qvCore/poll/wqt/WqtDeserializer.cpp
  utils/data_folder/qv_folder.cpp
  utils/filesystem/files.cpp
  utils/float_compare.cpp
  utils/text/format_time.cpp
  utils/interval_timer.cpp
  utils/kj/drop_report.cpp
  utils/kj/task_sets.cpp
  utils/kj/timeouts.cpp
  utils/jn_device.cpp
  utils/mapped_pages.cpp
  utils/mem_file/read_mem_file.cpp
  utils/numbers/save_file_names.cpp
  utils/provided_pages.cpp
  utils/recycling_resource.cpp
  utils/scope_exit.cpp
  utils/statistics/statistics.cpp
  utils/text/nesting_depth.cpp
  utils/text/peer_text.cpp
  utils/text/utf8.cpp
  utils/text/xml_escape.cpp
  utils/version/sem_ver.cpp
)

# vornak_fuzzed_sources(<out> <base>): the absolute paths of the sources above under <base>.
function(vornak_fuzzed_sources out base)
  set(result)
  foreach(glob ${VORNAK_FUZZED_GLOBS})
    file(GLOB found CONFIGURE_DEPENDS ${base}/${glob})
    list(APPEND result ${found})
  endforeach()
  foreach(source ${VORNAK_FUZZED_FILES})
    list(APPEND result ${base}/${source})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
